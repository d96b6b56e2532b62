/*
 * Tests the one-shot http_request and the streaming DownloadClient against local DevService
 * instances and a small httplib server. Recorder is the StreamSink that DownloadClient::get feeds,
 * so the tests can inspect every head, chunk and byte. The checks cover how failures are sorted
 * into a missing head or a broken body, trust in the built-in roots only, the ten-redirect limit,
 * refusal to move from https to plain http, redirects held to one origin, ranged streaming with a
 * reused handle, keeping bytes that arrived before a failure, and cancellation while waiting.
 */
#include "support/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/closed_port.h"
#include "testing/game_files.h"
#include "testing/patience.h"
#include "testing/trusted_roots.h"
#include "devservice/dev_service.h"
#include "support/root_certificates.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using dev::DevService;
using dev::Fault;
using test::closed_port;
using test::TempDir;
using test::pattern;
using test::write_file;

// heads collects each head's status, chunks each chunk's size, and body the concatenated bytes.
// cancel is atomic because another thread sets it while get() polls cancelled() on the
// transferring thread.
struct Recorder : StreamSink {
    std::vector<long> heads;
    std::vector<std::size_t> chunks;
    std::string body;
    std::atomic<bool> cancel{false};
    bool head(const ResponseHead& h) override {
        heads.push_back(h.status);
        return true;
    }
    bool chunk(std::span<const char> bytes) override {
        // The head must arrive exactly once, before any chunk.
        EXPECT_EQ(heads.size(), 1u) << "a chunk before the head";
        chunks.push_back(bytes.size());
        body.append(bytes.data(), bytes.size());
        return true;
    }
    // Once this returns true, get() ends with StreamError::stopped, as
    // CancelledStreamStopsWhileWaiting shows.
    bool cancelled() override { return cancel; }
};

// Each test gets its own temporary folder and a DevService serving it. Members initialise in
// declaration order, and content is a reference into service, which is built on dir's path, so the
// three declarations must stay in this order.
class HttpClient : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<DevService> service = std::make_unique<DevService>(dev::ServiceOptions{dir.path()});
    dev::ContentSite& content = service->content();
    std::string file_url(const std::string& path) { return content.base_url() + path; }
};

// Parses the bundled PEM one certificate at a time until a read fails. The end of the buffer and a
// malformed entry both stop the loop, so a bundle broken partway shows up as too low a count.
TEST(RootCertificates, HoldTheWholeBundle) {
    const std::string_view pem = root_certificates();
    // A read-only memory BIO over the bundle; the unique_ptr frees it with BIO_free.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        ++count;
        X509_free(cert);
    }
    EXPECT_GT(count, 100);
}

TEST_F(HttpClient, ReadsAWholeReply) {
    content.set_manifest({.status = 200, .body = "{\"a\":1}"});
    auto reply = http_request({.url = service->manifest_url(), .limit = 5s});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{\"a\":1}");
}

// With read_failure_body off, a 404 returns its status and an empty body without reading the 1
// MiB. The default reads the whole failure body.
TEST_F(HttpClient, FailureStatusStopsAfterTheHeadWhenAsked) {
    content.set_manifest({.status = 404, .body = std::string(1 << 20, 'x')});
    auto skipped = http_request({.url = service->manifest_url(), .limit = 5s, .read_failure_body = false});
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->status, 404);
    EXPECT_EQ(skipped->body, "");
    auto read = http_request({.url = service->manifest_url(), .limit = 5s});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body.size(), 1u << 20);
}

TEST_F(HttpClient, TellsAMissingHeadFromABrokenBody) {
    struct Row {
        std::string url;
        dev::ManifestReply reply;
        HttpError::Kind kind;
    };
    // no_response covers a refused connection, an unparsable URL, an unsupported scheme and a head
    // later than the limit. body is kept for a stream that stalls after its head.
    const Row rows[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/m", {}, HttpError::no_response},
        {"not a url", {}, HttpError::no_response},
        {"ftp://127.0.0.1/m", {}, HttpError::no_response},
        {service->manifest_url(), {.body = "x", .head_delay = 3s}, HttpError::no_response},
        {service->manifest_url(), {.body = std::string(1000, 'x'), .body_stall = 3s}, HttpError::body},
    };
    for (const auto& row : rows) {
        content.set_manifest(row.reply);
        // 700 ms scaled by test::patience. The three-second delays and stalls in the rows stay far
        // past it.
        auto reply = http_request({.url = row.url, .limit = 700ms * test::patience});
        ASSERT_FALSE(reply) << row.url;
        EXPECT_EQ(reply.error().kind, row.kind) << row.url << ": " << reply.error().text;
        // Every error must carry text as well as its kind.
        EXPECT_FALSE(reply.error().text.empty());
    }
}

// The self-signed server's certificate is written to a file that SSL_CERT_FILE and CURL_CA_BUNDLE
// both name. The request must still fail with no_response, so neither variable widens what the
// client trusts.
TEST(HttpClientTls, TrustsOnlyTheBuiltInRoots) {
    TempDir dir;
    DevService service({.content_folder = dir.path(), .self_signed_tls = true});
    // Even a host store that trusts the server's certificate is not consulted.
    write_file(dir.path() / "trusted.pem", service.certificate_pem());
    const std::string trusted = (dir.path() / "trusted.pem").string();
    test::setenv_utf8("SSL_CERT_FILE", trusted);
    test::setenv_utf8("CURL_CA_BUNDLE", trusted);
    auto reply = http_request({.url = service.manifest_url(), .limit = 5s});
    // Both variables are cleared before any assertion, so a failing check cannot leave them set
    // for later tests.
    test::unsetenv_utf8("SSL_CERT_FILE");
    test::unsetenv_utf8("CURL_CA_BUNDLE");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpError::no_response) << reply.error().text;
}

TEST(HttpClientRedirects, FollowsUpToTenOverHttpOnly) {
    httplib::Server server;
    // /hop/n redirects to /hop/n-1 until 0 answers "arrived". /hop/10 therefore takes ten
    // redirects and /hop/11 eleven, one past the limit.
    server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            res.status = 302;
            res.set_header("Location", "/hop/" + std::to_string(n - 1));
        }
    });
    // A redirect to a file: URL must end the request rather than read a local file.
    server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "file:///etc/passwd");
    });
    // The port is bound before the listening thread starts, so no request can reach it before it
    // is bound.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread loop([&] { server.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    auto ten = http_request({.url = origin + "/hop/10", .limit = 5s});
    ASSERT_TRUE(ten) << ten.error().text;
    EXPECT_EQ(ten->body, "arrived");
    auto eleven = http_request({.url = origin + "/hop/11", .limit = 5s});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, HttpError::no_response);
    auto file = http_request({.url = origin + "/elsewhere", .limit = 5s});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, HttpError::no_response);

    // stop() makes listen_after_bind return, so the join cannot hang.
    server.stop();
    loop.join();
}

// Services on loopback that redirect to each other: two over https, trusted through test roots,
// and one over plain http.
class HttpClientRedirectScheme : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir.path() / "f.bin", "the file"); }
    // Counts exact request lines such as "GET /files/f.bin" in a service's log, so each row can
    // see whether a request reached it.
    static std::size_t count(const DevService& s, const std::string& line) {
        const auto seen = s.received();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), line));
    }

    TempDir dir;
    DevService secure{{.content_folder = dir.path(), .self_signed_tls = true}};
    DevService other_secure{{.content_folder = dir.path(), .self_signed_tls = true}};
    DevService plain{{.content_folder = dir.path()}};
    // The test roots trust both https services for the fixture's lifetime; the plain service needs
    // none.
    test::TrustedRoots roots{secure.certificate_pem() + other_secure.certificate_pem()};
};

TEST_F(HttpClientRedirectScheme, AnHttpsRequestNeverGoesOnOverHttp) {
    struct Row {
        DevService* from;
        DevService* to;
        int status;
        bool followed;
    };
    // Every redirect status from https to http is refused. https to another https service and http
    // up to https are followed.
    const Row rows[] = {
        {&secure, &plain, 301, false},       {&secure, &plain, 302, false},  {&secure, &plain, 303, false},
        {&secure, &plain, 307, false},       {&secure, &plain, 308, false},  {&secure, &other_secure, 302, true},
        {&plain, &secure, 302, true},        {&plain, &secure, 308, true},
    };
    // The same URL goes through both clients, so one row checks http_request and DownloadClient
    // alike.
    auto client = DownloadClient::create();
    ASSERT_TRUE(client);
    for (const auto& row : rows) {
        const std::string what = row.from->origin() + " " + std::to_string(row.status) + " to " + row.to->origin();
        // redirect() returns a URL on the source service that answers with the given status,
        // pointing at the file on the target.
        const std::string url = row.from->redirect("/f", row.status, row.to->content().base_url() + "f.bin");
        const std::size_t before = count(*row.to, "GET /files/f.bin");

        auto reply = http_request({.url = url, .limit = 5s});
        Recorder streamed;
        auto got = (*client)->get(url, 0, streamed);
        if (row.followed) {
            ASSERT_TRUE(reply) << what << ": " << reply.error().text;
            EXPECT_EQ(reply->body, "the file") << what;
            ASSERT_TRUE(got) << what << ": " << got.error().text;
            EXPECT_EQ(streamed.body, "the file") << what;
            // Two more hits on the target: one from each client.
            EXPECT_EQ(count(*row.to, "GET /files/f.bin"), before + 2) << what;
        } else {
            ASSERT_FALSE(reply) << what;
            EXPECT_EQ(reply.error().kind, HttpError::no_response) << what;
            ASSERT_FALSE(got) << what;
            EXPECT_EQ(got.error().kind, StreamError::no_response) << what;
            EXPECT_TRUE(streamed.heads.empty()) << what;
            // An unchanged count proves neither client even asked the plain service.
            EXPECT_EQ(count(*row.to, "GET /files/f.bin"), before) << what << ": plain http was asked";
        }
    }
}

TEST_F(HttpClientRedirectScheme, ARequestHeldToItsOriginFollowsOnlyWithinIt) {
    // The same scheme and port on another loopback address: another host.
    DevService other_host{{.content_folder = dir.path(), .self_signed_tls = true, .port = secure.port(),
                           .host = "127.0.0.2"}};
    test::TrustedRoots all(secure.certificate_pem() + other_secure.certificate_pem() +
                              other_host.certificate_pem());
    const std::string port = std::to_string(secure.port());
    struct Row {
        std::string location;
        DevService* lands;  // where the request arrives when it is followed
        bool followed;
    };
    // A relative location, the full origin and the origin with an upper-case scheme stay in scope.
    // Another port, another host on the same port, and plain http do not.
    const Row rows[] = {
        {"/api/language", &secure, true},
        {secure.origin() + "/api/language", &secure, true},
        {"HTTPS://127.0.0.1:" + port + "/api/language", &secure, true},
        {other_secure.origin() + "/api/language", &other_secure, false},
        {other_host.origin() + "/api/language", &other_host, false},
        {plain.origin() + "/api/language", &plain, false},
    };
    // Only 307 and 308 are tried, since these keep the method and the POST body, so the body must
    // arrive intact where the redirect is followed.
    for (int status : {307, 308}) {
        for (const auto& row : rows) {
            const std::string what = std::to_string(status) + " to " + row.location;
            // Clearing first means arrived holds only the request from this row.
            row.lands->api().clear_requests();
            const std::size_t before = row.lands->received().size();
            auto reply = http_request({.url = secure.redirect("/secret", status, row.location),
                                       .limit = 5s,
                                       .post_body = std::string(R"({"lang":"tr"})"),
                                       .content_type = "application/json",
                                       .redirects = RedirectScope::same_origin});
            const auto arrived = row.lands->api().requests("language");
            if (row.followed) {
                ASSERT_TRUE(reply) << what << ": " << reply.error().text;
                ASSERT_EQ(arrived.size(), 1u) << what;
                EXPECT_EQ(arrived[0].body, R"({"lang":"tr"})") << what;
            } else {
                ASSERT_FALSE(reply) << what;
                EXPECT_EQ(reply.error().kind, HttpError::no_response) << what;
                EXPECT_TRUE(arrived.empty()) << what;
                EXPECT_EQ(row.lands->received().size(), before) << what << ": a request went there";
            }
        }
    }
}

TEST_F(HttpClient, StreamsInLargeChunksFromARangeStart) {
    // Three full chunks plus an odd tail, so the size rule must split the stream and leave a
    // shorter last chunk.
    const std::string data = pattern(3 * DownloadClient::chunk_size + 12345);
    write_file(dir.path() / "big.bin", data);
    // Only the size rule makes chunks here, however slow the build: the time rule waits a minute.
    auto client = DownloadClient::create({.hand_off = std::chrono::minutes(1)});
    ASSERT_TRUE(client);

    Recorder whole;
    ASSERT_TRUE((*client)->get(file_url("big.bin"), 0, whole));
    EXPECT_EQ(whole.heads, std::vector<long>{200});
    EXPECT_EQ(whole.body, data);
    // An empty last range means offset 0 sent no Range header and got a plain 200.
    EXPECT_EQ(content.last_range("big.bin"), "");
    // Every chunk but the last must reach chunk_size.
    for (std::size_t i = 0; i + 1 < whole.chunks.size(); ++i) EXPECT_GE(whole.chunks[i], DownloadClient::chunk_size);

    Recorder rest;
    ASSERT_TRUE((*client)->get(file_url("big.bin"), 1000, rest));
    // Offset 1000 sends "bytes=1000-" and must come back as 206 with only the rest of the file.
    EXPECT_EQ(rest.heads, std::vector<long>{206});
    EXPECT_EQ(content.last_range("big.bin"), "bytes=1000-");
    EXPECT_EQ(rest.body, data.substr(1000));

    // The thread's handle is reused: nothing of the ranged transfer carries over to the next.
    Recorder again;
    ASSERT_TRUE((*client)->get(file_url("big.bin"), 0, again));
    EXPECT_EQ(again.heads, std::vector<long>{200});
    EXPECT_EQ(content.last_range("big.bin"), "");
    EXPECT_EQ(again.body, data);
}

TEST_F(HttpClient, StreamFailuresKeepWhatArrived) {
    const std::string data = pattern(2 * DownloadClient::chunk_size);
    write_file(dir.path() / "f.bin", data);
    auto client = DownloadClient::create();
    ASSERT_TRUE(client);

    content.set_fault("f.bin", Fault::reset_mid_body);
    Recorder reset;
    auto broken = (*client)->get(file_url("f.bin"), 0, reset);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, StreamError::body);
    // The reset falls halfway through, and the sink keeps exactly the first half that arrived.
    EXPECT_EQ(reset.body, data.substr(0, data.size() / 2));

    Recorder refused;
    auto none = (*client)->get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x", 0, refused);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, StreamError::no_response);
    // A refused connection never reaches the sink's head.
    EXPECT_TRUE(refused.heads.empty());

    content.set_fault("f.bin", Fault::not_found);
    Recorder missing;
    // A 404 is no failure of get itself: the sink receives the head, and the status is left to the
    // caller.
    ASSERT_TRUE((*client)->get(file_url("f.bin"), 0, missing));
    EXPECT_EQ(missing.heads, std::vector<long>{404});
}

TEST_F(HttpClient, CancelledStreamStopsWhileWaiting) {
    write_file(dir.path() / "slow.bin", pattern(1 << 20));
    content.set_fault("slow.bin", Fault::slow_body);
    auto client = DownloadClient::create();
    ASSERT_TRUE(client);
    Recorder sink;
    std::thread cancel([&] {
        // Cancels from another thread after 300 ms, while the slow body is still far from done.
        std::this_thread::sleep_for(300ms);
        sink.cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = (*client)->get(file_url("slow.bin"), 0, sink);
    cancel.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StreamError::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // the body would take 30 s
}

}  // namespace
}  // namespace dm
