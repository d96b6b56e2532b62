// The process-wide sign-in state: who is signed in and the one-time login code for the next
// start of the game. Registered once at start-up; every command that signs in, out or plays
// receives this one instance. The lock is held only for a few memory operations, never across
// a request, a file operation or a wait.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace dm {

struct AuthSession {
    std::string id;                  // as sent in the request that signed in or resumed
    std::optional<std::string> otp;  // taken out by the first `play` that finds the session
    std::chrono::steady_clock::time_point issued;
};

struct AuthState {
    std::mutex mutex;
    std::optional<AuthSession> session;  // guarded by `mutex`
};

}  // namespace dm
