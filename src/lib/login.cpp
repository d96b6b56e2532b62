#include "auth/remember.h"
#include "auth/service_api.h"
#include "lib/commands.h"
#include "settings/data_root.h"

namespace dm {

// Whether the session is remembered depends on the reply alone: a token is kept even when the
// player did not ask, and a reply without one removes an earlier session.json.
CommandResult login(AuthState& state, const std::string& id, const std::string& password, bool create,
                    bool remember) {
    const std::string address = api_base_url();
    auto reply = api_post(address, create ? "register" : "login",
                          nlohmann::ordered_json{{"id", id}, {"password", password}, {"remember", remember}});
    if (!reply) return fail(reply.error().command_code());
    auto grant = parse_auth_response(id, reply->body);
    if (!grant) return fail(grant.error().command_code());
    if (!grant->remember) delete_session(data_root());
    remember_session(state, *grant);
    return session_result(grant->id);
}

}  // namespace dm
