#include "auth/auth_reply.h"

#include <nlohmann/json.hpp>

#include "support/strict_json.h"
#include "support/utf8.h"

namespace dm {

Result<AuthGrant, AuthError> parse_auth_response(std::string_view id, std::string_view body) {
    const auto bad = Err{AuthError::with_code("bad_response")};
    nlohmann::json ok, otp, remember, error;
    // Other keys (an `id` among them) are skipped; a repeated key counts with its last value.
    auto reply = strict::Record(strict::Forms::object, strict::Repeats::last_wins)
                     .optional("ok", strict::any(ok))
                     .optional("otp", strict::any(otp))
                     .optional("remember", strict::any(remember))
                     .optional("error", strict::any(error));
    if (!strict::read(to_valid_utf8(body), reply)) return bad;

    if (ok.is_boolean() && ok.get<bool>()) {
        if (!otp.is_string()) return bad;
        AuthGrant grant{std::string(id), otp.get<std::string>(), std::nullopt};
        if (remember.is_string()) grant.remember = remember.get<std::string>();
        return grant;
    }
    if (error.is_string()) return Err{AuthError::with_code(error.get<std::string>())};
    return bad;
}

}  // namespace dm
