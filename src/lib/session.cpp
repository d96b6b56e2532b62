#include "auth/remember.h"
#include "auth/service_api.h"
#include "lib/commands.h"
#include "settings/data_root.h"

namespace dm {

// Never fails: every problem is the answer null, nobody signed in.
CommandResult session(AuthState& state) {
    {
        std::lock_guard lock(state.mutex);
        if (state.session) return session_result(state.session->id);
    }
    auto saved = load_session(data_root());
    if (!saved) return nlohmann::ordered_json(nullptr);
    auto grant = resume_session(api_base_url(), *saved);
    if (grant) {
        remember_session(state, *grant);
        return session_result(grant->id);
    }
    // Only these two exact codes give the remembered session up; anything else may pass.
    const AuthError& error = grant.error();
    if (error.kind == AuthError::Kind::Code && (error.code == "banned" || error.code == "session_expired"))
        delete_session(data_root());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace dm
