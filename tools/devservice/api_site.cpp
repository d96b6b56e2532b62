/*
 * Serves the POST /api endpoints of the development service and keeps its accounts, bans, remember
 * tokens and one-time codes behind a single mutex. Each request is recorded, then checked against
 * any injected fault, then handed to `handle`, which parses the JSON body and dispatches to
 * sign-in, resume, logout or language. A successful reply can be altered afterwards to model a
 * broken server. Passwords are kept as salted PBKDF2 hashes and remember tokens as SHA-256
 * digests. When a state file is set, every change is written to it through a temporary file and a
 * rename.
 */
#include "devservice/api_site.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace dm::dev {
namespace {

// Two lowercase hex digits per byte, high nibble first: a byte of 0xA7 becomes "a7".
std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Produces twice `bytes` hex characters; random_text(8) gives 16 characters.
std::string random_text(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    return hex(raw.data(), raw.size());
}

// Tokens are kept by digest, so the state file never holds one that would still sign in.
std::string token_digest(const std::string& token) {
    // SHA-256 sets `size` to 32, so a digest is 64 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
    return hex(digest, size);
}

// PBKDF2-HMAC-SHA256 with 4096 iterations and a 32-byte output, giving 64 hex characters; the
// salt's hex text itself is used as the salt bytes.
std::string password_hash(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 4096,
                      EVP_sha256(), sizeof out, out);
    return hex(out, sizeof out);
}

// Accepts 1 to 32 ASCII letters, digits, '_', '.' or '-': "kara_1" passes, "a b" and a
// 33-character id fail.
bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > 32) return false;
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

}  // namespace

// A reply before it is sent; `stall_body` has `attach` send the body in two halves with a stall
// between them.
struct ApiSite::Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    bool stall_body = false;

    static Reply ok(nlohmann::ordered_json value) { return {200, value.dump()}; }
    // Error replies share one shape: {"ok":false,"error":code} with the given status.
    static Reply error(int status, const char* code) {
        return {status, nlohmann::ordered_json{{"ok", false}, {"error", code}}.dump()};
    }
};

ApiSite::ApiSite() {
    // The state file is not set yet, so add_account's save_state writes nothing here.
    for (const auto& account : demo_accounts) add_account(account.id, account.password);
    m_banned.insert("banned");
}

ApiSite::~ApiSite() { shutdown(); }

void ApiSite::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock before waking, so a waiter in `pause` cannot check the
        // flag and then miss the notification.
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool ApiSite::pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // True when the whole wait ran out, false when shutdown came first; callers then give up the
    // reply.
    return !m_wake.wait_for(lock, wait, [&] { return m_stopping; });
}

void ApiSite::attach(httplib::Server& server) {
    // The path is the lowercase word after /api/. The request is recorded before any fault
    // applies, so tests also see requests that get no answer.
    server.Post(R"(/api/([a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.matches[1];
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({path, req.body, req.get_header_value("Content-Type")});
        }
        const ApiFault fault = fault_for(path);
        // The stall length is read once per request, and the same value is used for both stall
        // kinds.
        const auto stall = std::chrono::milliseconds(m_stall_ms.load());
        // A silent fault holds the request for the stall and then answers normally, unless
        // shutdown ends the wait, in which case the handler returns without setting content.
        if (fault == ApiFault::silent && !pause(stall)) return;
        Reply reply = handle(path, req.body);
        res.status = reply.status;
        if (!reply.stall_body) {
            res.set_content(reply.body, reply.type);
            return;
        }
        // The body is moved into a shared pointer because the content provider lambda is stored
        // and runs after this handler returns.
        auto text = std::make_shared<std::string>(std::move(reply.body));
        res.set_content_provider(text->size(), reply.type,
                                 [this, text, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // For a 40-byte body the first call writes bytes 0 to 19; the
                                     // call at offset 20 waits out the stall, then writes the
                                     // remaining 20.
                                     const std::size_t half = text->size() / 2;
                                     if (offset == 0) return sink.write(text->data(), half);
                                     if (offset == half && !pause(stall)) return false;
                                     return sink.write(text->data() + offset, text->size() - offset);
                                 });
    });
}

ApiSite::Reply ApiSite::handle(const std::string& path, const std::string& body) {
    const ApiFault fault = fault_for(path);
    // These two faults are decided before the body is parsed, so they apply even to malformed
    // requests.
    if (fault == ApiFault::html_500) return {500, "<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html"};
    if (fault == ApiFault::rate_limited) return Reply::error(429, "rate_limited");

    // Parsing does not throw: a malformed body yields a non-object, so every `text` and `flag`
    // lookup returns nullopt and the request is answered with bad_request.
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
        // `remember` must be present and boolean; a missing one is a bad request, not false.
        if (!id || !password || !remember) return Reply::error(400, "bad_request");
        reply = sign_in(path, *id, *password, *remember);
    } else if (path == "resume") {
        auto id = text("id"), token = text("remember");
        if (!id || !token) return Reply::error(400, "bad_request");
        reply = resume(*id, *token);
    } else if (path == "logout") {
        // Logout always succeeds; the state is saved only when a known token was actually removed.
        if (auto token = text("remember")) {
            std::lock_guard lock(m_mutex);
            if (m_tokens.erase(token_digest(*token))) save_state();
        }
        return Reply::ok({{"ok", true}});
    } else if (path == "language") {
        // Only checks that `lang` is a string; nothing is stored.
        auto lang = text("lang");
        if (!lang) return Reply::error(400, "bad_request");
        return Reply::ok({{"ok", true}});
    } else {
        return Reply::error(404, "not_found");
    }

    // Error replies pass through unchanged; the faults below change only successful grants.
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
        // The code is inserted right after the opening quote of the otp value (7 is the length of
        // "otp": plus that quote); every grant carries an otp, so the search always finds it.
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

// Register checks, in order: id shape, a taken id (409), then a password shorter than 6
// characters. Login checks the password before the ban, so a banned account with a wrong password
// gets 401, not 403.
ApiSite::Reply ApiSite::sign_in(const std::string& path, const std::string& id, const std::string& password,
                                bool remember) {
    {
        std::lock_guard lock(m_mutex);
        if (path == "register") {
            if (!valid_id(id)) return Reply::error(400, "invalid_id");
            if (m_accounts.contains(id)) return Reply::error(409, "id_taken");
            if (password.size() < 6) return Reply::error(400, "invalid_password");
            const std::string salt = random_text(16);
            m_accounts[id] = {salt, password_hash(password, salt)};
            save_state();
        } else {
            if (!password_matches(id, password)) return Reply::error(401, "bad_credentials");
            if (m_banned.contains(id)) return Reply::error(403, "banned");
        }
    }
    // The lock is released first because grant takes the same mutex, which does not allow being
    // locked twice.
    return grant(id, remember);
}

ApiSite::Reply ApiSite::resume(const std::string& id, const std::string& token) {
    {
        std::lock_guard lock(m_mutex);
        const std::string digest = token_digest(token);
        auto it = m_tokens.find(digest);
        // The token's digest must be known, belong to this same id and not be revoked; any miss
        // answers session_expired.
        if (it == m_tokens.end() || it->second != id || m_revoked.contains(digest))
            return Reply::error(401, "session_expired");
        if (m_banned.contains(id)) return Reply::error(403, "banned");
    }
    // A resumption keeps its token: the reply carries none.
    return grant(id, false);
}

ApiSite::Reply ApiSite::grant(const std::string& id, bool remember) {
    // A token is issued when the policy is always, or as_asked with remember true; never issues
    // none.
    const RememberGrant policy = m_grant.load();
    const bool with_token = policy == RememberGrant::always || (policy == RememberGrant::as_asked && remember);
    // The code is made before the lock is taken; the multimap keeps every code issued to an id,
    // not just the latest.
    nlohmann::ordered_json reply{{"ok", true}, {"otp", random_text(8)}};
    std::lock_guard lock(m_mutex);
    m_otps.emplace(id, reply["otp"].get<std::string>());
    if (with_token) {
        const std::string token = random_text(24);
        m_tokens[token_digest(token)] = id;
        // The plain token is kept in memory only for tests; only its digest goes into the state
        // that is saved.
        m_issued.push_back(token);
        reply["remember"] = token;
        save_state();
    }
    return Reply::ok(reply);
}

// A fault set for this path wins over one set for every path (key "").
ApiFault ApiSite::fault_for(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_faults.find(path); it != m_faults.end()) return it->second;
    if (auto it = m_faults.find(""); it != m_faults.end()) return it->second;
    return ApiFault::none;
}

bool ApiSite::password_matches(const std::string& id, const std::string& password) const {
    auto it = m_accounts.find(id);
    // Hashes the given password with the account's stored salt and compares; an unknown id never
    // matches.
    return it != m_accounts.end() && it->second.hash == password_hash(password, it->second.salt);
}

void ApiSite::add_account(const std::string& id, const std::string& password) {
    std::lock_guard lock(m_mutex);
    // Each account gets a fresh salt, so equal passwords give different hashes.
    const std::string salt = random_text(16);
    m_accounts[id] = {salt, password_hash(password, salt)};
    save_state();
}

void ApiSite::ban(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_banned.insert(id);
    save_state();
}

// Revocation only marks digests; they stay in m_tokens, and resume checks m_revoked.
void ApiSite::revoke_tokens(const std::string& id) {
    std::lock_guard lock(m_mutex);
    for (const auto& [digest, owner] : m_tokens) {
        if (owner == id) m_revoked.insert(digest);
    }
    save_state();
}

void ApiSite::keep_state_in(const std::filesystem::path& file) {
    std::lock_guard lock(m_mutex);
    m_state_file = file;
    std::ifstream in(file);
    // A missing file keeps the in-memory state; the file is created by the next change.
    if (!in) return;  // a first run: the demo accounts, written at the first change
    // A parse failure yields a non-object and is reported through the exception below.
    const auto state = nlohmann::json::parse(in, nullptr, false);
    try {
        if (!state.is_object()) throw std::runtime_error("not a JSON object");
        // Accounts are built in a local map, so a bad entry throws before m_accounts is replaced.
        std::map<std::string, Account> accounts;
        for (const auto& [id, account] : state.at("accounts").items())
            accounts[id] = {account.at("salt").get<std::string>(), account.at("hash").get<std::string>()};
        m_accounts = std::move(accounts);
        m_banned = state.at("banned").get<std::set<std::string>>();
        m_tokens = state.at("tokens").get<std::map<std::string, std::string>>();
        m_revoked = state.at("revoked").get<std::set<std::string>>();
    } catch (const std::exception& e) {
        // Any missing key or wrong type becomes one error naming the file.
        throw std::runtime_error("the state file " + file.string() + " cannot be read (" + e.what() +
                                 "); delete it to start afresh");
    }
}

void ApiSite::save_state() const {
    // Without a state file everything stays in memory only.
    if (m_state_file.empty()) return;
    nlohmann::ordered_json state{{"accounts", nlohmann::ordered_json::object()},
                                 {"banned", m_banned},
                                 {"tokens", m_tokens},
                                 {"revoked", m_revoked}};
    for (const auto& [id, account] : m_accounts) state["accounts"][id] = {{"salt", account.salt}, {"hash", account.hash}};
    // Written beside it and renamed, so a service stopped mid-write leaves the last whole state.
    const auto temp = m_state_file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << state.dump(2) << "\n";
        // A failed write leaves the previous state file in place and the current state in memory.
        if (!out.flush()) {
            std::cerr << "dm_devservice: cannot write " << temp << "; the state stays in memory\n";
            return;
        }
    }
    std::error_code error;
    // The temporary file is limited to owner read and write before it takes the state file's name.
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 error);
    // The rename replaces the state file in one step and happens only if setting the permissions
    // worked.
    if (!error) std::filesystem::rename(temp, m_state_file, error);
    if (error) std::cerr << "dm_devservice: cannot keep the state in " << m_state_file << ": " << error.message() << "\n";
}

void ApiSite::set_fault(ApiFault fault, const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_faults[path] = fault;
}

void ApiSite::clear_faults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// Returns a copy, so callers can read it while the server keeps recording.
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

// Checks every code issued to `id`; any exact match counts.
bool ApiSite::otp_valid(const std::string& id, const std::string& otp) const {
    std::lock_guard lock(m_mutex);
    auto [from, to] = m_otps.equal_range(id);
    for (auto it = from; it != to; ++it) {
        if (it->second == otp) return true;
    }
    return false;
}

}  // namespace dm::dev
