/*
 * Checks how CallArgs reads a command's arguments from a parsed JSON value. Each read names a key
 * and what it expects, and the first read that fails fixes the error the call reports, worded with
 * that key and the command name. After a failure every later read gives nothing and the error
 * stays, so a command can make all its reads in a row and check the object once. Optional reads
 * leave the call passing when a key is absent or of another type, except an object_or_empty key
 * that is present but no object. MissingKey decides whether an absent key is worded as missing or
 * as mistyped.
 */
#include "ipc/call_args.h"

#include <gtest/gtest.h>

#include <functional>

namespace dm {
namespace {

using nlohmann::json;

// One call's reads, as a command makes them: the text of its first failure, or empty.
struct ReadCase {
    // The arguments as the page sent them; any JSON value, not only an object.
    json args;
    // Whether an absent key's error carries "missing, " before the expectation or reads just like
    // a mistyped one.
    MissingKey missing;
    // Makes the reads in the command's own order; which read fails first decides the expected
    // error.
    std::function<void(CallArgs&)> read;
    const char* error;
};

TEST(CallArgs, TheFirstMissingOrMistypedKeyIsNamedWithTheCommand) {
    // Reads three keys in order, so a failure on `id` hides anything wrong with `password` or
    // `create`.
    const auto login = [](CallArgs& a) {
        a.text("id");
        a.text("password");
        a.boolean("create");
    };
    // The id's wording follows "expected" in the error; the rows accept 4294967295 and refuse
    // 4294967296, a negative number and a fraction.
    const auto listen = [](CallArgs& a) {
        a.text("event");
        a.id("handler", "a callback id");
    };
    // With MissingKey::said an empty object gives "missing, expected a string" for `id`; with
    // as_mistyped the same object gives just "expected a string".
    const ReadCase cases[] = {
        {{{"id", "a"}, {"password", "b"}, {"create", true}}, MissingKey::said, login, ""},
        {json::object(), MissingKey::said, login, "invalid args `id` for command `c`: missing, expected a string"},
        {json::object(), MissingKey::as_mistyped, login, "invalid args `id` for command `c`: expected a string"},
        // Later keys, right or wrong, do not change the failure the page hears of.
        {{{"id", 1}, {"create", "no"}}, MissingKey::said, login, "invalid args `id` for command `c`: expected a string"},
        {{{"id", "a"}, {"password", nullptr}}, MissingKey::said, login,
         "invalid args `password` for command `c`: expected a string"},
        {{{"id", "a"}, {"password", "b"}, {"create", 0}}, MissingKey::said, login,
         "invalid args `create` for command `c`: expected a boolean"},
        // Arguments that are no object: the first key is mistyped, however missing keys are worded.
        {json::array({"a", "b", true}), MissingKey::said, login, "invalid args `id` for command `c`: expected a string"},
        {json("a"), MissingKey::as_mistyped, login, "invalid args `id` for command `c`: expected a string"},
        {{{"event", "e"}, {"handler", 4294967295u}}, MissingKey::as_mistyped, listen, ""},
        {{{"event", "e"}, {"handler", 4294967296u}}, MissingKey::as_mistyped, listen,
         "invalid args `handler` for command `c`: expected a callback id"},
        {{{"event", "e"}, {"handler", -1}}, MissingKey::as_mistyped, listen,
         "invalid args `handler` for command `c`: expected a callback id"},
        {{{"event", "e"}, {"handler", 1.5}}, MissingKey::as_mistyped, listen,
         "invalid args `handler` for command `c`: expected a callback id"},
        {{{"event", "e"}}, MissingKey::as_mistyped, listen, "invalid args `handler` for command `c`: expected a callback id"},
    };
    for (const auto& c : cases) {
        // A fresh CallArgs for each row, since a failure sticks to the object that saw it.
        CallArgs a("c", c.args, c.missing);
        c.read(a);
        EXPECT_EQ(a.error(), c.error) << c.args.dump();
        // The object tests true exactly when its error text is empty, so a command may check
        // either.
        EXPECT_EQ(bool(a), std::string(c.error).empty()) << c.args.dump();
    }
}

TEST(CallArgs, ValuesComeBackAsGivenAndNothingAfterAFailure) {
    // Numbers as the page's parsed messages hold them: a non-negative one is unsigned.
    const json args = {{"s", "x"}, {"b", false}, {"n", 18446744073709551615u}, {"i", 7u}, {"bad", "1"}};
    CallArgs a("c", args);
    EXPECT_EQ(a.text("s"), "x");
    EXPECT_EQ(a.boolean("b"), false);
    // count takes the whole unsigned 64-bit range; its largest value comes back unchanged.
    EXPECT_EQ(a.count("n", "a count"), 18446744073709551615u);
    EXPECT_EQ(a.id("i", "an id"), 7u);
    // value takes any converter returning an optional; an empty optional is the failure, worded
    // with the expectation given.
    auto digit = [](const json& v) -> std::optional<int> {
        if (!v.is_string() || v.get<std::string>().size() != 1) return std::nullopt;
        return v.get<std::string>()[0] - '0';
    };
    // The converter sees the raw JSON, so the string "1" under `bad` comes back as the number 1.
    EXPECT_EQ(a.value("bad", "a digit", digit), 1);
    // A converter that gives nothing makes value return an empty optional and records this as the
    // first error.
    EXPECT_FALSE(a.value("s", "a number", [](const json& v) -> std::optional<int> {
        return v.is_number() ? std::optional<int>(1) : std::nullopt;
    }));
    EXPECT_EQ(a.error(), "invalid args `s` for command `c`: expected a number");
    // Once failed, even a key that is there reads as nothing.
    EXPECT_FALSE(a.text("s"));
    EXPECT_EQ(a.error(), "invalid args `s` for command `c`: expected a number");
    // refusal carries the same text into a Result, so a command can return it as its failure.
    EXPECT_EQ(Result<int>(a.refusal()).error(), a.error());
}

TEST(CallArgs, OptionalValuesNeverFailTheCall) {
    // Only the first set holds `o`, and only there do the optional reads see values; the others
    // have wrong types, no keys, an array or null.
    for (const json& args : {json{{"f", true}, {"t", "x"}, {"o", {{"k", 1}}}}, json{{"f", "true"}, {"t", 5}},
                             json::object(), json::array(), json(nullptr)}) {
        CallArgs a("c", args);
        const bool given = args.contains("o");
        // flag is true only for a JSON true; the string "true" reads as false without failing.
        EXPECT_EQ(a.flag("f"), given) << args.dump();
        EXPECT_EQ(a.maybe_text("t"), given ? std::optional<std::string>("x") : std::nullopt) << args.dump();
        EXPECT_EQ(a.find("o") != nullptr, given) << args.dump();
        const json expected_object = given ? json{{"k", 1}} : json::object();
        // An absent `o` reads as an empty object rather than null, so a caller can walk it without
        // a check.
        EXPECT_EQ(a.object_or_empty("o"), expected_object) << args.dump();
        // None of these reads fails the call, even when the arguments are an array or null.
        EXPECT_TRUE(a) << args.dump();
    }
    // An object that is there must be one, and arguments that must be an object are refused
    // naming the key the command reads first.
    const json three = {{"options", 3}}, array = json::array(), empty = json::object();
    CallArgs options("c", three);
    EXPECT_FALSE(options.object_or_empty("options"));
    EXPECT_EQ(options.error(), "invalid args `options` for command `c`: expected an object");
    CallArgs not_object("c", array);
    EXPECT_FALSE(not_object.require_object("event", "an object of arguments"));
    EXPECT_EQ(not_object.error(), "invalid args `event` for command `c`: expected an object of arguments");
    CallArgs object("c", empty);
    // An empty object passes; require_object looks at the arguments' type, not at their keys.
    EXPECT_TRUE(object.require_object("event", "an object of arguments"));
}

}  // namespace
}  // namespace dm
