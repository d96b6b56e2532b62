// The service's sign-in replies on any bytes, against nlohmann-json's reading of the same text:
// a grant exactly when the reply is an object whose last `ok` is true and whose `otp` is a
// string, the service's code exactly when it says no with an `error` string, "bad_response"
// otherwise; a grant is always for the id that was sent.
#include <nlohmann/json.hpp>

#include "auth/auth_reply.h"
#include "invariant.h"
#include "support/strict_json.h"
#include "support/utf8.h"

namespace {

// Deepest nesting of objects and arrays in a text that is valid JSON.
std::size_t depth(std::string_view text) {
    std::size_t now = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++now);
        } else if (c == ']' || c == '}') {
            --now;
        }
    }
    return deepest;
}

}  // namespace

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
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos || !nlohmann::json::accept(text)) {
        FUZZ_CHECK(!outcome && outcome.error().code == "bad_response");
        return 0;
    }
    if (depth(text) > dm::strict::max_any_depth) return 0;  // refused or not, by which member nests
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
