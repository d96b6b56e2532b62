// The service's sign-in replies on any bytes, against nlohmann-json's reading of the same text:
// a grant exactly when the reply is an object whose last `ok` is true and whose `otp` is a
// string, the service's code exactly when it says no with an `error` string, "bad_response"
// otherwise; a grant is always for the id that was sent. (A lone surrogate escape, which
// nlohmann-json refuses, reads as U+FFFD: those texts are checked for the invariants alone.)
#include <nlohmann/json.hpp>

#include "auth/auth_reply.h"
#include "invariant.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz_text(data, size);
    const std::string id = "player";
    auto outcome = dm::parse_auth_response(id, body);
    if (outcome) {
        FUZZ_CHECK(outcome->id == id);
        FUZZ_CHECK(dm::is_valid_utf8(outcome->otp));
        FUZZ_CHECK(!outcome->remember || dm::is_valid_utf8(*outcome->remember));
    } else {
        FUZZ_CHECK(outcome.error().kind == dm::AuthError::Kind::Code);
    }

    const std::string text = dm::to_valid_utf8(body);
    if (!nlohmann::json::accept(text) && has_surrogate_escape(text)) return 0;  // lone ones read as U+FFFD
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos || !nlohmann::json::accept(text)) {
        FUZZ_CHECK(!outcome && outcome.error().code == "bad_response");
        return 0;
    }
    const auto reply = nlohmann::json::parse(text);
    const auto member = [&](const char* key) { return reply.is_object() && reply.contains(key) ? reply[key] : nullptr; };
    const auto ok = member("ok"), otp = member("otp"), remember = member("remember"), error = member("error");
    if (!reply.is_object()) {
        FUZZ_CHECK(!outcome && outcome.error().code == "bad_response");
    } else if (ok == true && otp.is_string()) {
        FUZZ_CHECK(outcome && outcome->otp == otp.get<std::string>());
        FUZZ_CHECK(remember.is_string() ? outcome->remember == remember.get<std::string>() : !outcome->remember);
    } else if (ok != true && error.is_string()) {
        FUZZ_CHECK(!outcome && outcome.error().code == error.get<std::string>());
    } else {
        FUZZ_CHECK(!outcome && outcome.error().code == "bad_response");
    }
    return 0;
}
