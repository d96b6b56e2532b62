#include "devservice/dev_service.h"

#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dm::dev {
namespace {

// A certificate for the address `host` signed by its own key.
std::unique_ptr<httplib::Server> make_tls_server(const std::string& host, std::string& pem) {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // The address as a subject alternative name, so that a test that trusts the certificate
    // gets a verified connection (a CN alone is never checked for an IP address).
    X509_set_version(cert.get(), 2);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string san_text = "IP:" + host;
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san_text.c_str())) {
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    X509_sign(cert.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    pem.assign(data, static_cast<std::size_t>(length));
    auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    if (!server->is_valid()) throw std::runtime_error("cannot start the TLS server");
    return server;
}

}  // namespace

DevService::DevService(ServiceOptions options) : m_options(std::move(options)) {
    m_server = m_options.self_signed_tls ? make_tls_server(m_options.host, m_certificate_pem)
                                         : std::make_unique<httplib::Server>();
    // Recorded before routing, so a test that finds nothing recorded knows nothing came.
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(m_mutex);
        m_received.push_back(req.method + " " + req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto moved = [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        auto found = m_redirects.find(req.path.substr(std::string_view("/moved").size()));
        if (found == m_redirects.end()) return void(res.status = 404);
        res.status = found->second.first;
        res.set_header("Location", found->second.second);
    };
    m_server->Get("/moved/.*", moved);
    m_server->Post("/moved/.*", moved);
    // Idle keep-alive connections each hold a worker: leave room for many.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    m_server->set_keep_alive_max_count(1000);
    m_server->set_write_timeout(60, 0);
    // A body goes out in several small writes (chunk sizes, the closing chunk): without this,
    // the last of them waits for the client's delayed acknowledgement, 40 ms per request.
    m_server->set_tcp_nodelay(true);
    m_content = std::make_unique<ContentSite>(m_options.content_folder);
    m_port = m_options.port ? (m_server->bind_to_port(m_options.host, m_options.port) ? m_options.port : -1)
                            : m_server->bind_to_any_port(m_options.host);
    if (m_port <= 0) throw std::runtime_error("cannot bind the development service");
    m_content->attach(*m_server, origin() + "/files/");
    m_api = std::make_unique<ApiSite>();
    m_api->attach(*m_server);
    m_update_feed = std::make_unique<UpdateFeed>();
    m_update_feed->attach(*m_server, origin());
    // The socket already listens, so requests queue until the loop below takes them.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing to a loop that has not begun yet, so wait for it to begin.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DevService::~DevService() {
    m_content->shutdown();
    m_api->shutdown();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string DevService::origin() const {
    return std::string(m_options.self_signed_tls ? "https" : "http") + "://" + m_options.host + ":" +
           std::to_string(m_port);
}

std::string DevService::redirect(const std::string& path, int status, std::string location) {
    std::lock_guard lock(m_mutex);
    m_redirects[path] = {status, std::move(location)};
    return origin() + "/moved" + path;
}

std::vector<std::string> DevService::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

}  // namespace dm::dev
