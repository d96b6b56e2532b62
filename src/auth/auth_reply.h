// The service's reply to "login", "register" and "resume", and its two outcomes. Pure: callable
// on any bytes.
//
//   auto outcome = parse_auth_response(id, body);
//   if (!outcome) return fail(outcome.error().command_code());
//   remember_session(state, *outcome);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

// A successful sign-in, registration or resumption.
struct AuthGrant {
    std::string id;                       // the id that was sent, never the reply's
    std::string otp;                      // the one-time login code
    std::optional<std::string> remember;  // the remember token, when the reply carried a string
};

// A failed request to the service: no usable reply (`Network`), or a reply that says no or
// cannot be read (`Code`, with the service's code unchanged or "bad_response").
struct AuthError {
    enum class Kind { Network, Code };
    Kind kind = Kind::Network;
    std::string code;  // for `Code` only

    static AuthError network() { return {Kind::Network, {}}; }
    static AuthError with_code(std::string code) { return {Kind::Code, std::move(code)}; }
    // What `login` and `play` answer: "network", or the code as it came.
    std::string command_code() const { return kind == Kind::Network ? "network" : code; }
    bool operator==(const AuthError&) const = default;
};

// Reads `body` (its bytes; what is not UTF-8 becomes U+FFFD) as one JSON value: an object whose
// `ok` is true and `otp` a string is a grant for `id`; otherwise the `error` string, or
// "bad_response".
Result<AuthGrant, AuthError> parse_auth_response(std::string_view id, std::string_view body);

}  // namespace dm
