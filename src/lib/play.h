// The pieces of `play` that tests drive apart: the launch credentials at a time of the caller's
// choosing, and the whole command with the clock that judges the stored code's age and the
// length of the watch chosen by the caller.
//
//   auto credentials = take_launch_credentials(state, std::chrono::steady_clock::now());
//   CommandResult r = play_with(state, "en", {.now = [] { return fake_now; }});
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "auth/auth_state.h"
#include "auth/service_api.h"
#include "game/client_launch.h"
#include "lib/commands.h"

namespace dm {

// A stored one-time code is reused while it is younger than this.
inline constexpr std::chrono::seconds code_reuse_window{150};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Takes the stored code out of `state` (it is gone whatever follows) and uses it when it is
// younger than 150 s at `now`; otherwise resumes the remembered session of the same id for a
// fresh code, which is not stored. Fails with "login_required", "session_expired", "network" or
// the service's code. `api_limit` bounds the resumption's request.
Result<LaunchCredentials> take_launch_credentials(AuthState& state, std::chrono::steady_clock::time_point now,
                                                  std::chrono::milliseconds api_limit = api_time_limit);

struct PlayOptions {
    MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
    WatchTiming watch;  // 4 s, every 100 ms
    std::chrono::milliseconds api_limit = api_time_limit;  // each request to the service
};

// `play` with these options; `play` itself is play_with(state, language, {}).
CommandResult play_with(AuthState& state, const std::string& language, const PlayOptions& options);

}  // namespace dm
