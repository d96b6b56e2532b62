/*
 * Checks parse_page_message, which turns one text message from the page into a command name and
 * its arguments, or refuses it with one of two short error texts. Accepted text is a single JSON
 * object with a string `cmd`; `args` is an empty object when absent, other keys are ignored, and a
 * repeated `cmd` keeps the last. Anything else is "malformed message", as are arguments nested too
 * deep, while text over max_message_bytes is "message too large".
 */
#include "ipc/page_message.h"

#include <gtest/gtest.h>

#include "support/strict_json.h"

namespace dm {
namespace {

TEST(PageMessage, ReadsTheCommandAndItsArguments) {
    // Arguments keep their JSON type: an array or null comes back as given, not turned into an
    // object.
    const std::tuple<std::string, std::string, nlohmann::json> rows[] = {
        {R"({"cmd":"get_config"})", "get_config", nlohmann::json::object()},
        {R"({"args":{"dpiFix":true},"cmd":"set_options","callback":1,"error":2})", "set_options", {{"dpiFix", true}}},
        {R"({"cmd":"a","args":[1,"x",null],"cmd":"plugin:event|listen"})", "plugin:event|listen", {1, "x", nullptr}},
        {R"( {"cmd":"","args":null} )", "", nullptr},
        {R"({"cmd":"\u00e7","args":{"k":{"k":{"k":-0.5}}}})", "ç", {{"k", {{"k", {{"k", -0.5}}}}}}},
    };
    for (const auto& [text, cmd, args] : rows) {
        auto message = parse_page_message(text);
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->cmd, cmd);
        EXPECT_EQ(message->args, args) << text;
    }
}

TEST(PageMessage, RefusesWhatIsNoCall) {
    const std::string texts[] = {
        "", "null", "[]", R"(["get_config"])", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":null})",
        R"({"cmd":"a",})", R"({"cmd":"a"} {})", "{\"cmd\":\"\xff\"}", R"({"cmd":"\ud800"})", "\xEF\xBB\xBF{\"cmd\":\"a\"}",
    };
    for (const auto& text : texts) {
        auto message = parse_page_message(text);
        ASSERT_FALSE(message) << text;
        EXPECT_EQ(message.error(), "malformed message") << text;
    }
    // The string alone holds max_message_bytes bytes, so the whole text passes the limit by the
    // length of the wrapper.
    auto huge = parse_page_message(R"({"cmd":"a","args":")" + std::string(max_message_bytes, 'x') + R"("})");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "message too large");
}

// The arguments are copied and written out recursively later (an event's payload, say): a
// message nested a million deep once passed and then overflowed the stack there.
TEST(PageMessage, RefusesArgumentsNestedPastTheLimit) {
    auto nested = [](std::size_t levels) {
        return R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}}";
    };
    // One level under strict::max_any_depth still parses, and its args write out and parse back to
    // the same value.
    auto deepest = parse_page_message(nested(strict::max_any_depth - 1));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(nlohmann::json::parse(deepest->args.dump()), deepest->args);
    // At the limit and at a million levels the refusal is the same "malformed message".
    for (std::size_t levels : {strict::max_any_depth, std::size_t{1} << 20}) {
        auto message = parse_page_message(nested(levels));
        ASSERT_FALSE(message) << levels;
        EXPECT_EQ(message.error(), "malformed message");
    }
}

}  // namespace
}  // namespace dm
