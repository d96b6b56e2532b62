// `logout` with the time limit of its request to the service chosen by the caller, for tests
// that cannot wait out the real 15 seconds.
//
//   CommandResult r = logout_within(state, std::chrono::milliseconds(700));
#pragma once

#include <chrono>

#include "auth/auth_state.h"
#include "lib/commands.h"

namespace dm {

// `logout` itself is logout_within(state, api_time_limit).
CommandResult logout_within(AuthState& state, std::chrono::milliseconds limit);

}  // namespace dm
