/*
 * Renews a grant from a saved session and records grants: resume_session only posts and parses,
 * and its grant then goes to remember_session, which saves any token before locking so that file
 * work stays outside the lock.
 */
#include "auth/remember.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "auth/service_api.h"
#include "settings/data_root.h"

namespace dm {

void remember_session(AuthState& state, const AuthGrant& grant) {
    if (grant.remember) (void)save_session(data_root(), Saved{grant.id, *grant.remember});
    const auto issued = std::chrono::steady_clock::now();
    std::lock_guard lock(state.mutex);
    state.session = AuthSession{grant.id, grant.otp, issued};
}

Result<AuthGrant, AuthError> resume_session(const std::string& address, const Saved& saved,
                                            std::chrono::milliseconds limit) {
    auto reply = api_post(address, "resume", nlohmann::ordered_json{{"id", saved.id}, {"remember", saved.remember}},
                          limit);
    if (!reply) return Err{reply.error()};
    // A transport failure arrives as Network; the grant takes saved.id, not the reply's.
    return parse_auth_response(saved.id, reply->body);
}

nlohmann::ordered_json session_result(const std::string& id) { return nlohmann::ordered_json{{"id", id}}; }

}  // namespace dm
