// Recording a successful sign-in or resumption, and renewing the one-time code from the
// remembered session.
//
//   auto grant = resume_session(api_base_url(), *load_session(data_root()));
//   if (grant) remember_session(state, *grant);
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth_reply.h"
#include "auth/auth_state.h"
#include "auth/service_api.h"
#include "auth/session_file.h"
#include "support/result.h"

namespace dm {

// When the grant carries a remember token, saves it in session.json in `data_root` (a failure is
// ignored); then replaces `state`'s session by the grant's id and code, issued now.
void remember_session(AuthState& state, const AuthGrant& grant);

// POSTs {id, remember} to "resume" under `address` and reads the reply for `saved`'s id. Changes
// neither `AuthState` nor session.json. Blocks the calling worker up to `limit`.
Result<AuthGrant, AuthError> resume_session(const std::string& address, const Saved& saved,
                                            std::chrono::milliseconds limit = api_time_limit);

// The answer of `login` and of a successful `session`: {"id":..}.
nlohmann::ordered_json session_result(const std::string& id);

}  // namespace dm
