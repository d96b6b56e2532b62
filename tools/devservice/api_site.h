// The web-interface half of the development game service: POST /api/login, register, resume,
// logout and language. Accounts live in memory (a few demo accounts to begin with) and, when
// given a state file, in that file too, so that a restarted service still knows the accounts,
// bans and remember tokens of the last one; it issues one-time codes and remember tokens and
// checks them, can revoke tokens and ban accounts, and misbehaves on demand. Every request it
// receives is recorded, so tests can tell that none came.
//
//   ApiSite& api = service.api();
//   api.ban("demo");
//   api.set_fault(ApiFault::silent, "resume");
//   EXPECT_EQ(api.requests().size(), 0u);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace dm::dev {

// The demo accounts every service starts with.
struct DemoAccount {
    const char* id;
    const char* password;
};
inline constexpr DemoAccount demo_accounts[] = {
    {"demo", "dunmarrow"},
    {"kara", "kuzgun123"},
    {"banned", "dunmarrow"},  // banned from the start
};

enum class ApiFault {
    none,
    silent,          // the request is taken and never answered (until the stall ends)
    stalled_body,    // the head and half the body, then the stall, then the rest
    html_500,        // an HTML page with status 500
    ok_without_otp,  // {"ok":true} and nothing else
    wrong_id,        // a success naming another account's id
    invalid_utf8,    // a success whose `otp` holds bytes that are not UTF-8
    rate_limited,    // {"ok":false,"error":"rate_limited"}, status 429
};

// Whether a sign-in's reply carries a remember token.
enum class RememberGrant {
    as_asked,  // when the request's `remember` is true
    always,
    never,
};

struct ApiRequest {
    std::string path;  // "login", "register", ...
    std::string body;  // the bytes as received
    std::string content_type;
};

class ApiSite {
public:
    ApiSite();
    ~ApiSite();

    void attach(httplib::Server& server);
    // Ends every stall at once, so the server can stop.
    void shutdown();

    // Reads the accounts, bans and remember tokens from `file` when it exists (over the demo
    // accounts) and writes them there after every change from now on. The file holds salted
    // password hashes and token digests, never a password or a token; throws when it cannot be
    // read as such a file.
    void keep_state_in(const std::filesystem::path& file);

    void add_account(const std::string& id, const std::string& password);
    void ban(const std::string& id);
    // Every remember token of `id` answers "session_expired" from now on.
    void revoke_tokens(const std::string& id);

    // `path` empty: every path.
    void set_fault(ApiFault fault, const std::string& path = {});
    void clear_faults();
    void set_remember_grant(RememberGrant grant) { m_grant = grant; }
    // How long `silent` and `stalled_body` hold (20 s unless set).
    void set_stall(std::chrono::milliseconds stall) { m_stall_ms = stall.count(); }

    std::vector<ApiRequest> requests() const;
    std::vector<ApiRequest> requests(const std::string& path) const;
    void clear_requests();
    // The remember tokens issued so far, oldest first.
    std::vector<std::string> issued_tokens() const;
    // Whether `otp` was issued for `id` and not yet seen again.
    bool otp_valid(const std::string& id, const std::string& otp) const;

private:
    struct Reply;
    Reply handle(const std::string& path, const std::string& body);
    Reply sign_in(const std::string& path, const std::string& id, const std::string& password, bool remember);
    Reply resume(const std::string& id, const std::string& token);
    Reply grant(const std::string& id, bool remember);
    ApiFault fault_for(const std::string& path) const;
    bool pause(std::chrono::milliseconds wait);
    bool password_matches(const std::string& id, const std::string& password) const;  // under the lock
    void save_state() const;  // under the lock

    struct Account {
        std::string salt, hash;  // hex; the hash is PBKDF2-HMAC-SHA256 of the password
    };

    mutable std::mutex m_mutex;  // guards everything below but the atomics
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, Account> m_accounts;
    std::set<std::string> m_banned;
    std::map<std::string, std::string> m_tokens;  // the remember token's SHA-256 -> account id
    std::set<std::string> m_revoked;              // SHA-256 of revoked tokens
    std::filesystem::path m_state_file;
    std::multimap<std::string, std::string> m_otps;  // account id -> code
    std::vector<std::string> m_issued;
    std::map<std::string, ApiFault> m_faults;  // "" for every path
    std::vector<ApiRequest> m_requests;
    std::atomic<RememberGrant> m_grant{RememberGrant::as_asked};
    std::atomic<long long> m_stall_ms{20000};
};

}  // namespace dm::dev
