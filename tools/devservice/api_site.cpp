#include "devservice/api_site.h"

#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

namespace dm::dev {
namespace {

std::string random_text(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > 32) return false;
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

}  // namespace

struct ApiSite::Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    bool stall_body = false;

    static Reply ok(nlohmann::ordered_json value) { return {200, value.dump()}; }
    static Reply error(int status, const char* code) {
        return {status, nlohmann::ordered_json{{"ok", false}, {"error", code}}.dump()};
    }
};

ApiSite::ApiSite() {
    for (const auto& account : demo_accounts) m_passwords[account.id] = account.password;
    m_banned.insert("banned");
}

ApiSite::~ApiSite() { shutdown(); }

void ApiSite::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool ApiSite::pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, wait, [&] { return m_stopping; });
}

void ApiSite::attach(httplib::Server& server) {
    server.Post(R"(/api/([a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.matches[1];
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({path, req.body, req.get_header_value("Content-Type")});
        }
        const ApiFault fault = fault_for(path);
        const auto stall = std::chrono::milliseconds(m_stall_ms.load());
        if (fault == ApiFault::silent && !pause(stall)) return;
        Reply reply = handle(path, req.body);
        res.status = reply.status;
        if (!reply.stall_body) {
            res.set_content(reply.body, reply.type);
            return;
        }
        auto text = std::make_shared<std::string>(std::move(reply.body));
        res.set_content_provider(text->size(), reply.type,
                                 [this, text, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t half = text->size() / 2;
                                     if (offset == 0) return sink.write(text->data(), half);
                                     if (offset == half && !pause(stall)) return false;
                                     return sink.write(text->data() + offset, text->size() - offset);
                                 });
    });
}

ApiSite::Reply ApiSite::handle(const std::string& path, const std::string& body) {
    const ApiFault fault = fault_for(path);
    if (fault == ApiFault::html_500) return {500, "<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html"};
    if (fault == ApiFault::rate_limited) return Reply::error(429, "rate_limited");

    nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!request.is_object() || !request.contains(key) || !request[key].is_string()) return std::nullopt;
        return request[key].get<std::string>();
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        if (!request.is_object() || !request.contains(key) || !request[key].is_boolean()) return std::nullopt;
        return request[key].get<bool>();
    };

    Reply reply;
    if (path == "login" || path == "register") {
        auto id = text("id"), password = text("password");
        auto remember = flag("remember");
        if (!id || !password || !remember) return Reply::error(400, "bad_request");
        reply = sign_in(path, *id, *password, *remember);
    } else if (path == "resume") {
        auto id = text("id"), token = text("remember");
        if (!id || !token) return Reply::error(400, "bad_request");
        reply = resume(*id, *token);
    } else if (path == "logout") {
        if (auto token = text("remember")) {
            std::lock_guard lock(m_mutex);
            m_tokens.erase(*token);
        }
        return Reply::ok({{"ok", true}});
    } else if (path == "language") {
        auto lang = text("lang");
        if (!lang) return Reply::error(400, "bad_request");
        return Reply::ok({{"ok", true}});
    } else {
        return Reply::error(404, "not_found");
    }

    if (reply.status != 200) return reply;
    auto granted = nlohmann::json::parse(reply.body);
    switch (fault) {
    case ApiFault::ok_without_otp:
        return Reply::ok({{"ok", true}});
    case ApiFault::wrong_id:
        granted["id"] = "someone_else";
        return {200, granted.dump()};
    case ApiFault::invalid_utf8: {
        std::string broken = granted.dump();
        const auto at = broken.find("\"otp\":\"") + 7;
        broken.insert(at, "\xff\xfe");
        return {200, broken};
    }
    case ApiFault::stalled_body:
        reply.stall_body = true;
        return reply;
    default:
        return reply;
    }
}

ApiSite::Reply ApiSite::sign_in(const std::string& path, const std::string& id, const std::string& password,
                                bool remember) {
    {
        std::lock_guard lock(m_mutex);
        if (path == "register") {
            if (!valid_id(id)) return Reply::error(400, "invalid_id");
            if (m_passwords.contains(id)) return Reply::error(409, "id_taken");
            if (password.size() < 6) return Reply::error(400, "invalid_password");
            m_passwords[id] = password;
        } else {
            auto it = m_passwords.find(id);
            if (it == m_passwords.end() || it->second != password) return Reply::error(401, "bad_credentials");
            if (m_banned.contains(id)) return Reply::error(403, "banned");
        }
    }
    return grant(id, remember);
}

ApiSite::Reply ApiSite::resume(const std::string& id, const std::string& token) {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_tokens.find(token);
        if (it == m_tokens.end() || it->second != id || m_revoked.contains(token))
            return Reply::error(401, "session_expired");
        if (m_banned.contains(id)) return Reply::error(403, "banned");
    }
    // A resumption keeps its token: the reply carries none.
    return grant(id, false);
}

ApiSite::Reply ApiSite::grant(const std::string& id, bool remember) {
    const RememberGrant policy = m_grant.load();
    const bool with_token = policy == RememberGrant::always || (policy == RememberGrant::as_asked && remember);
    nlohmann::ordered_json reply{{"ok", true}, {"otp", random_text(8)}};
    std::lock_guard lock(m_mutex);
    m_otps.emplace(id, reply["otp"].get<std::string>());
    if (with_token) {
        const std::string token = random_text(24);
        m_tokens[token] = id;
        m_issued.push_back(token);
        reply["remember"] = token;
    }
    return Reply::ok(reply);
}

ApiFault ApiSite::fault_for(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_faults.find(path); it != m_faults.end()) return it->second;
    if (auto it = m_faults.find(""); it != m_faults.end()) return it->second;
    return ApiFault::none;
}

void ApiSite::add_account(const std::string& id, const std::string& password) {
    std::lock_guard lock(m_mutex);
    m_passwords[id] = password;
}

void ApiSite::ban(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_banned.insert(id);
}

void ApiSite::revoke_tokens(const std::string& id) {
    std::lock_guard lock(m_mutex);
    for (const auto& [token, owner] : m_tokens) {
        if (owner == id) m_revoked.insert(token);
    }
}

void ApiSite::set_fault(ApiFault fault, const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_faults[path] = fault;
}

void ApiSite::clear_faults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<ApiRequest> ApiSite::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<ApiRequest> ApiSite::requests(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<ApiRequest> out;
    for (const auto& r : m_requests) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void ApiSite::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::vector<std::string> ApiSite::issued_tokens() const {
    std::lock_guard lock(m_mutex);
    return m_issued;
}

bool ApiSite::otp_valid(const std::string& id, const std::string& otp) const {
    std::lock_guard lock(m_mutex);
    auto [from, to] = m_otps.equal_range(id);
    for (auto it = from; it != to; ++it) {
        if (it->second == otp) return true;
    }
    return false;
}

}  // namespace dm::dev
