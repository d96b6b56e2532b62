/*
 * Checks that parse_auth_response turns a reply body into either a grant or an AuthError. A grant
 * needs "ok" to be exactly true and "otp" to be a string; "remember" is kept only when it is a
 * string. Otherwise a string "error" becomes the code, and anything else gives "bad_response". The
 * grant's id is always the one the caller passed in. The table also covers JSON details: key
 * order, repeated keys, escapes, invalid UTF-8, lone surrogates, deep nesting, and bytes before or
 * after the value.
 */
#include "auth/auth_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dm {
namespace {

// One case of the table: when otp is set, a grant with that code and that optional token is
// expected; otherwise the failure with code is expected. remember is compared as an optional, so
// nullopt means no token and "" means an empty one.
struct Row {
    const char* name;
    std::string body;
    std::optional<std::string> otp;       // a grant with this code
    std::optional<std::string> remember;  // ... and this token
    std::string code;                     // otherwise this code
};

// Builds depth opening brackets and then as many closing ones, e.g. nested(2) is "[[]]"; the rows
// use depths of 100000 and 400000, so the parser must cope with deep values it never reads.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The rows show what the parser requires: "ok" must be the JSON literal true, so "true", 1 or an
// object all fail. When it is not true, a string "error" still passes through unchanged, even an
// empty one or one with a trailing space. A success with no string "otp" is "bad_response" even
// when an error is present. A BOM, trailing bytes, a second value, a trailing comma or a raw NUL
// all reject the whole body.
TEST(ParseAuthResponse, ReadsEveryShapeOfReply) {
    const Row rows[] = {
        {"grant", R"({"ok":true,"otp":"123"})", "123", std::nullopt, ""},
        {"grant with token", R"({"ok":true,"otp":"1","remember":"tok"})", "1", "tok", ""},
        {"keys in any order, white space", " \r\n\t{ \"remember\" : \"t\" , \"otp\":\"1\",\"ok\":true }\n", "1", "t",
         ""},
        {"remember null", R"({"ok":true,"otp":"1","remember":null})", "1", std::nullopt, ""},
        {"remember empty", R"({"ok":true,"otp":"1","remember":""})", "1", "", ""},
        {"remember a number", R"({"ok":true,"otp":"1","remember":5})", "1", std::nullopt, ""},
        {"status 500 body with a grant", R"({"ok":true,"otp":"x"})", "x", std::nullopt, ""},
        {"error ignored on success", R"({"ok":true,"otp":"1","error":"banned"})", "1", std::nullopt, ""},
        {"another id in the reply", R"({"ok":true,"otp":"1","id":"mallory"})", "1", std::nullopt, ""},
        {"repeated key: the last counts", R"({"ok":false,"ok":true,"otp":"a","otp":"b"})", "b", std::nullopt, ""},
        {"escapes decoded", R"({"ok":true,"otp":"a\"\\\u00e7\ud83d\ude00"})", "a\"\\\xc3\xa7\xf0\x9f\x98\x80",
         std::nullopt, ""},
        {"invalid UTF-8 in a string", "{\"ok\":true,\"otp\":\"a\xff" "b\"}", "a\xef\xbf\xbd" "b", std::nullopt, ""},
        {"deep nesting under another key", "{\"x\":" + nested(100000) + ",\"ok\":true,\"otp\":\"1\"}", "1",
         std::nullopt, ""},

        {"401 bad_credentials", R"({"ok":false,"error":"bad_credentials"})", {}, {}, "bad_credentials"},
        {"code passed unchanged", R"({"ok":false,"error":"Banned "})", {}, {}, "Banned "},
        {"empty error", R"({"ok":false,"error":""})", {}, {}, ""},
        {"error without ok", R"({"error":"rate_limited"})", {}, {}, "rate_limited"},
        {"ok the string true", R"({"ok":"true","otp":"1"})", {}, {}, "bad_response"},
        {"ok the number 1", R"({"ok":1,"otp":"1"})", {}, {}, "bad_response"},
        {"ok \"true\" with an error", R"({"ok":"true","otp":"1","error":"banned"})", {}, {}, "banned"},
        {"no otp", R"({"ok":true})", {}, {}, "bad_response"},
        {"no otp, an error", R"({"ok":true,"error":"banned"})", {}, {}, "bad_response"},
        {"numeric otp", R"({"ok":true,"otp":123})", {}, {}, "bad_response"},
        {"ok false, no error", R"({"ok":false})", {}, {}, "bad_response"},
        {"error not a string", R"({"ok":false,"error":7})", {}, {}, "bad_response"},
        {"an array", R"([true,"1"])", {}, {}, "bad_response"},
        {"a string", R"("ok")", {}, {}, "bad_response"},
        {"empty body", "", {}, {}, "bad_response"},
        {"HTML page of a 500", "<html><body>Internal Server Error</body></html>", {}, {}, "bad_response"},
        {"byte-order mark", "\xef\xbb\xbf{\"ok\":true,\"otp\":\"1\"}", {}, {}, "bad_response"},
        {"trailing bytes", R"({"ok":true,"otp":"1"}x)", {}, {}, "bad_response"},
        {"a second value", R"({"ok":true,"otp":"1"} {})", {}, {}, "bad_response"},
        {"trailing comma", R"({"ok":true,"otp":"1",})", {}, {}, "bad_response"},
        {"raw NUL", std::string("{\"ok\":true,\"otp\":\"1\"}\0", 22), {}, {}, "bad_response"},
        {"deep nesting, unclosed", std::string(200000, '['), {}, {}, "bad_response"},
        {"deep nesting in ok", "{\"ok\":" + nested(400000) + ",\"error\":\"e\"}", {}, {}, "e"},
        {"deep nesting in otp", "{\"ok\":true,\"otp\":" + nested(400000) + "}", {}, {}, "bad_response"},
        {"an object as ok", R"({"ok":{"ok":true},"otp":"1"})", {}, {}, "bad_response"},
        // JSON allows lone surrogate escapes; where a string is kept they read as U+FFFD.
        {"lone surrogate in a member nothing reads", R"({"ok":false,"error":"bad_credentials","note":"\ud800"})", {},
         {}, "bad_credentials"},
        {"lone surrogate in a key", R"({"ok\udc00":true,"ok":false,"error":"banned"})", {}, {}, "banned"},
        {"lone surrogate in the error code", R"({"ok":false,"error":"x\udc00"})", {}, {}, "x\xef\xbf\xbd"},
        {"lone surrogates in the code and token", R"({"ok":true,"otp":"\ud800","remember":"t\udfff\ud83d\ude00"})",
         "\xef\xbf\xbd", "t\xef\xbf\xbd\xf0\x9f\x98\x80", ""},
    };
    // Every row goes through the same call, so the trace names the row in any failure.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The id is the caller's argument; the body is parsed on its own.
        auto outcome = parse_auth_response("player", row.body);
        if (row.otp) {
            // This is asserted before the grant is read, and the error code is shown so a wrong
            // rejection can be told apart.
            ASSERT_TRUE(outcome) << outcome.error().code;
            EXPECT_EQ(outcome->id, "player");
            EXPECT_EQ(outcome->otp, *row.otp);
            EXPECT_EQ(outcome->remember, row.remember);
        } else {
            ASSERT_FALSE(outcome);
            // The whole AuthError is compared with what with_code builds, so more than the code
            // string must match.
            EXPECT_EQ(outcome.error(), AuthError::with_code(row.code));
        }
    }
}

// The reply's own "id" member is ignored: the grant takes the id that was sent, here one with a
// non-ASCII letter.
TEST(ParseAuthResponse, TheGrantsIdIsTheOneSent) {
    auto outcome = parse_auth_response("Ada Ç", R"({"ok":true,"otp":"1","id":"other"})");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->id, "Ada Ç");
}

}  // namespace
}  // namespace dm
