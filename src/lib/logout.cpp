#include "auth/service_api.h"
#include "auth/session_file.h"
#include "lib/logout.h"
#include "settings/data_root.h"

namespace dm {

// The service hears of the sign-out only through the remember token: without session.json no
// request is sent. Whatever the service answers, the session is forgotten here.
CommandResult logout_within(AuthState& state, std::chrono::milliseconds limit) {
    if (auto saved = load_session(data_root())) {
        (void)api_post(api_base_url(), "logout",
                       nlohmann::ordered_json{{"id", saved->id}, {"remember", saved->remember}}, limit);
    }
    delete_session(data_root());
    {
        std::lock_guard lock(state.mutex);
        state.session.reset();
    }
    return nlohmann::ordered_json(nullptr);
}

CommandResult logout(AuthState& state) { return logout_within(state, api_time_limit); }

}  // namespace dm
