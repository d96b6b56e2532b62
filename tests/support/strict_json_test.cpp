/*
 * Tests strict::read against a schema built from Record, text, count, flag, list and any. A Record
 * binds each key to a member by reference; reading fills those members and refuses any document
 * that breaks a rule. By default a record takes either object or array form, needs every field,
 * rejects repeated keys, exact-case key mismatches and wrong types, and checks UTF-8 and escapes
 * even in skipped members. Options allow optional fields, last-wins repeats, object-only form and
 * replacing lone surrogates. Entry and Doc are the targets; entry_record and doc_record build
 * their schemas.
 */
#include "support/strict_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dm {
namespace {

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

struct Doc {
    std::string name;
    bool on = false;
    std::vector<Entry> entries;
};

// Binds the fields to e by reference, so e must outlive both the record and the read. The order of
// the field calls is the element order the array form expects.
strict::Record entry_record(Entry& e) {
    return strict::Record()
        .field("path", strict::text(e.path))
        .field("size", strict::count(e.size))
        .field("sha256", strict::text(e.sha256));
}

// list calls entry_record for each element of the entries array, so each element has its own Entry
// to fill.
strict::Record doc_record(Doc& d) {
    return strict::Record()
        .field("name", strict::text(d.name))
        .field("on", strict::flag(d.on))
        .field("entries", strict::list(d.entries, entry_record));
}

// The document is returned only when the whole read succeeds; otherwise the reader's error text is
// passed on.
Result<Doc> read_doc(std::string_view text) {
    Doc d;
    auto record = doc_record(d);
    if (auto r = strict::read(text, record); !r) return fail(r.error());
    return d;
}

TEST(StrictJson, ReadsObjectAndArrayFormsMixedAndInAnyOrder) {
    // One document three ways: object form, array form, and forms mixed inside the list, with
    // object members in any order and JSON white space around the value.
    const char* texts[] = {
        R"({"name":"n","on":true,"entries":[{"path":"a","size":1,"sha256":"x"},["b",2,"y"]]})",
        R"(["n",true,[["a",1,"x"],{"sha256":"y","size":2,"path":"b"}]])",
        " \t\r\n{\"entries\":[[\"a\",1,\"x\"],[\"b\",2,\"y\"]],\"on\":true,\"name\":\"n\"} \n\t\r",
    };
    for (const char* text : texts) {
        auto d = read_doc(text);
        ASSERT_TRUE(d) << text << ": " << d.error();
        EXPECT_EQ(d->name, "n");
        EXPECT_TRUE(d->on);
        ASSERT_EQ(d->entries.size(), 2u) << text;
        EXPECT_EQ(d->entries[0].path, "a");
        EXPECT_EQ(d->entries[0].size, 1u);
        EXPECT_EQ(d->entries[0].sha256, "x");
        EXPECT_EQ(d->entries[1].path, "b");
        EXPECT_EQ(d->entries[1].size, 2u);
        EXPECT_EQ(d->entries[1].sha256, "y");
    }
}

TEST(StrictJson, SkipsUnknownMembersWhateverTheyHold) {
    // Unknown members are skipped whatever they hold, and an unknown key may even repeat, as "x"
    // does here. Only known fields count as repeats.
    auto d = read_doc(R"({"x":{"deep":[1,{"name":5},null,"s",-2.5e3]},"name":"n","on":false,)"
                      R"("name2":[],"entries":[{"path":"p","extra":{"size":"no"},"size":0,"sha256":""}],"x":1})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->name, "n");
    ASSERT_EQ(d->entries.size(), 1u);
    EXPECT_EQ(d->entries[0].size, 0u);
}

TEST(StrictJson, SkipsDeeplyNestedValues) {
    // A skipped value nested 100000 deep is still accepted: skipping has no depth limit.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto d = read_doc(R"({"name":"n","on":true,"entries":[],"deep":)" + deep + "}");
    EXPECT_TRUE(d) << d.error();
}

TEST(StrictJson, EmptyListAndEmptyTexts) {
    auto d = read_doc(R"(["",false,[]])");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->name, "");
    EXPECT_TRUE(d->entries.empty());
}

TEST(StrictJson, RefusesDocumentsThatBreakARule) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string ok_entries = R"("entries":[])";
    // Grouped as framing and white space, extra or repeated content, missing or miscased fields,
    // wrong element counts and types, number forms outside a plain unsigned integer, and bad UTF-8
    // or surrogates anywhere, even in keys and skipped members.
    const Case cases[] = {
        {"empty text", ""},
        {"only white space", " \n"},
        {"byte-order mark", "\xEF\xBB\xBF[\"n\",true,[]]"},
        {"form feed is not JSON white space", "\f[\"n\",true,[]]"},
        {"no-break space around the value", "[\"n\",true,[]]\xC2\xA0"},
        {"trailing comma in the object", R"({"name":"n","on":true,)" + ok_entries + ",}"},
        {"trailing comma in the array", R"(["n",true,[],])"},
        {"second value", R"(["n",true,[]] ["n",true,[]])"},
        {"trailing byte", R"(["n",true,[]]x)"},
        {"trailing NUL", std::string(R"(["n",true,[]])") + '\0'},
        {"NUL then more", std::string(R"(["n",true,[]])") + '\0' + "garbage"},
        {"raw NUL in a string", std::string("[\"a") + '\0' + "\",true,[]]"},
        {"comment", R"(["n",true,[]] // c)"},
        {"repeated field", R"({"name":"n","on":true,"on":true,)" + ok_entries + "}"},
        {"repeated field with the same value in a nested record",
         R"(["n",true,[{"path":"a","path":"a","size":1,"sha256":"x"}]])"},
        {"missing field", R"({"name":"n",)" + ok_entries + "}"},
        {"empty object", "{}"},
        {"key in another letter case", R"({"Name":"n","on":true,)" + ok_entries + "}"},
        {"too few elements", R"(["n",true])"},
        {"too many elements", R"(["n",true,[],1])"},
        {"nested record with too many elements", R"(["n",true,[["a",1,"x",""]]])"},
        {"1 for true", R"(["n",1,[]])"},
        {"string for true", R"(["n","true",[]])"},
        {"null flag", R"(["n",null,[]])"},
        {"null text", R"([null,true,[]])"},
        {"number for text", R"([1,true,[]])"},
        {"object for text", R"([{},true,[]])"},
        {"object for the list", R"(["n",true,{}])"},
        {"scalar for a record", R"(["n",true,["a"]])"},
        {"top-level scalar", R"("n")"},
        {"size 12.0", R"(["n",true,[["a",12.0,"x"]]])"},
        {"size 1e3", R"(["n",true,[["a",1e3,"x"]]])"},
        {"size -1", R"(["n",true,[["a",-1,"x"]]])"},
        {"size -0", R"(["n",true,[["a",-0,"x"]]])"},
        {"size 2^64", R"(["n",true,[["a",18446744073709551616,"x"]]])"},
        {"size with a leading zero", R"(["n",true,[["a",01,"x"]]])"},
        {"size as a string", R"(["n",true,[["a","1","x"]]])"},
        {"invalid UTF-8 in a string", "[\"\xFF\",true,[]]"},
        {"invalid UTF-8 in a skipped member", "{\"k\":\"\xC3\",\"name\":\"n\",\"on\":true,\"entries\":[]}"},
        {"invalid UTF-8 in a key", "{\"\xC0\xAF\":1,\"name\":\"n\",\"on\":true,\"entries\":[]}"},
        {"overlong encoding", "[\"\xC0\xAF\",true,[]]"},
        {"surrogate encoded in UTF-8", "[\"\xED\xA0\x80\",true,[]]"},
        {"above U+10FFFF", "[\"\xF4\x90\x80\x80\",true,[]]"},
        {"lone high surrogate escape", R"(["\ud800",true,[]])"},
        {"high surrogate escape before a letter", R"(["\ud800a",true,[]])"},
        {"lone low surrogate escape", R"(["\udc00",true,[]])"},
        {"lone surrogate in a skipped member", R"({"k":"\udfff","name":"n","on":true,"entries":[]})"},
        {"raw control character in a string", "[\"a\tb\",true,[]]"},
        {"single quotes", "['n',true,[]]"},
    };
    // Each case must fail and must say why.
    for (const Case& c : cases) {
        auto d = read_doc(c.text);
        EXPECT_FALSE(d) << c.what;
        if (!d) {
            EXPECT_FALSE(d.error().empty()) << c.what;
        }
    }
}

TEST(StrictJson, DecodesEscapesAndAcceptsSurrogatePairs) {
    auto d = read_doc(R"(["q\"b\\s\/t\tn\n\u00e7\ud83d\ude00\u0000",true,[]])");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->name, std::string("q\"b\\s/t\tn\n\xC3\xA7\xF0\x9F\x98\x80") + std::string(1, '\0'));
}

// JSON's grammar allows a lone surrogate escape; a caller that asks reads it as U+FFFD, and only
// escapes inside strings change.
TEST(StrictJson, LoneSurrogatesReadAsTheReplacementCharacterWhenTheCallerAsks) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string text;
        std::string name;  // as read with LoneSurrogates::replace; refused by default
    };
    const Case cases[] = {
        {"lone high", R"(["\ud800",true,[]])", fffd},
        {"lone low", R"(["\udc00",true,[]])", fffd},
        {"capital hex digits between letters", R"(["a\uDBFFb",true,[]])", "a" + fffd + "b"},
        {"high before a pair", R"(["\ud800\ud83d\ude00",true,[]])", fffd + "\xF0\x9F\x98\x80"},
        {"low then high", R"(["\udfff\ud800",true,[]])", fffd + fffd},
        {"high before a plain escape", R"(["\ud800\u0041\n",true,[]])", fffd + "A\n"},
        {"in a key and a skipped member", R"({"k\udc00":"\ud800","name":"n","on":true,"entries":[]})", "n"},
        {"in a list element", R"(["n",true,[["\udc00",1,"x"]]])", "n"},
    };
    for (const Case& c : cases) {
        Doc d;
        auto record = doc_record(d);
        // With LoneSurrogates::replace the same text is accepted, and each lone surrogate becomes
        // U+FFFD.
        auto read = strict::read(c.text, record, strict::LoneSurrogates::replace);
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(d.name, c.name) << c.what;
        EXPECT_FALSE(read_doc(c.text)) << c.what << ": refused by default";
    }

    Doc d;
    auto record = doc_record(d);
    // An escaped backslash followed by "ud800" is plain text, so it must come through unchanged.
    ASSERT_TRUE(strict::read(R"(["\\ud800\"",true,[]])", record, strict::LoneSurrogates::replace));
    EXPECT_EQ(d.name, "\\ud800\"") << "an escaped backslash is no escape";
    // Replace mode loosens only lone surrogates: a short escape, an unterminated string, invalid
    // UTF-8, an escape outside a string and a trailing value are still refused.
    for (const char* broken : {R"(["\ud80",true,[]])", R"(["\ud800,true,[]])", "[\"\\ud800\xFF\",true,[]]",
                               R"([\ud800,true,[]])", R"(["\ud800",true,[]]"\ud800")"}) {
        EXPECT_FALSE(strict::read(broken, record, strict::LoneSurrogates::replace)) << broken;
    }
}

TEST(StrictJson, CountTakesTheWholeUnsignedRange) {
    // Both ends of the unsigned 64-bit range are accepted.
    auto d = read_doc(R"(["n",true,[["a",18446744073709551615,"x"],["b",0,"y"]]])");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->entries[0].size, 18446744073709551615u);
    EXPECT_EQ(d->entries[1].size, 0u);
}

TEST(StrictJson, FailureSaysWhere) {
    // The error names the path to the failing value, as in entries[1].size.
    auto d = read_doc(R"({"name":"n","on":true,"entries":[["a",1,"x"],{"path":"b","size":-1,"sha256":"y"}]})");
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("entries[1].size"), std::string::npos) << d.error();

    d = read_doc(R"({"name":"n","on":true,"entries":[{"path":"b","sha256":"y"}]})");
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("entries[0]: missing member `size`"), std::string::npos) << d.error();
}

// An object-only record that keeps the last of repeated keys. Both fields are optional and read
// into plain JSON values.
TEST(StrictJson, LastWinsRecordKeepsTheLastOfRepeatedKeys) {
    nlohmann::json ok, code;
    auto reply = strict::Record(strict::Forms::object, strict::Repeats::last_wins)
                     .optional("ok", strict::any(ok))
                     .optional("code", strict::any(code));
    // The last "ok" wins, and so does the last "a" inside code's own object. The unknown "other"
    // is skipped.
    ASSERT_TRUE(strict::read(R"({"ok":true,"code":{"a":1,"a":[2,{"b":null}]},"ok":1,"other":"x"})", reply));
    EXPECT_EQ(ok, nlohmann::json(1));
    EXPECT_EQ(code, nlohmann::json::parse(R"({"a":[2,{"b":null}]})"));

    ok = nlohmann::json();
    code = "untouched";
    // Fields absent from the text leave their targets untouched.
    ASSERT_TRUE(strict::read("{}", reply));
    EXPECT_TRUE(ok.is_null());
    EXPECT_EQ(code, "untouched");

    EXPECT_FALSE(strict::read("[true,1]", reply)) << "object form only";
    // Last-wins does not loosen string checks; a lone surrogate is still refused.
    EXPECT_FALSE(strict::read(R"({"ok":"\udc00"})", reply));
}

TEST(StrictJson, AnyKeepsEveryKindOfValue) {
    nlohmann::json v;
    auto root = strict::any(v);
    // any keeps each number's kind: 7 unsigned, -7 signed, 0.5 floating point.
    ASSERT_TRUE(strict::read(R"([null,true,7,-7,0.5,"s",{},[[]]])", *root));
    EXPECT_EQ(v, nlohmann::json::parse(R"([null,true,7,-7,0.5,"s",{},[[]]])"));
    EXPECT_TRUE(v[2].is_number_unsigned());
    EXPECT_TRUE(v[3].is_number_integer());
    EXPECT_TRUE(v[4].is_number_float());
}

// A deep `any` once overflowed the stack as its chain of per-level readers was destroyed.
TEST(StrictJson, AnyRefusesNestingPastItsLimitWithBoundedStack) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Exactly max_any_depth levels are accepted. One more level, or about a million, is refused
    // with a message about depth.
    for (std::size_t levels : {std::size_t{1}, strict::max_any_depth}) {
        nlohmann::json v;
        auto root = strict::any(v);
        EXPECT_TRUE(strict::read(nested(levels), *root)) << levels;
    }
    for (std::size_t levels : {strict::max_any_depth + 1, std::size_t{1} << 20}) {
        nlohmann::json v;
        auto root = strict::any(v);
        auto read = strict::read(nested(levels), *root);
        ASSERT_FALSE(read) << levels;
        EXPECT_NE(read.error().find("nested deeper than"), std::string::npos) << read.error();
    }
    // The limit counts from the `any` itself, and skipped values still have none.
    nlohmann::json rest;
    auto reply = strict::Record(strict::Forms::object).optional("rest", strict::any(rest));
    // The skipped member is far deeper than the limit yet accepted, while "rest" at the full limit
    // is too, so depth counts only from the any.
    EXPECT_TRUE(strict::read(R"({"skipped":)" + nested(100000) + R"(,"rest":)" + nested(strict::max_any_depth) + "}",
                             reply));
}

TEST(StrictJson, RepeatedListUnderLastWinsStartsAfresh) {
    std::vector<Entry> entries;
    auto rec = strict::Record(strict::Forms::object, strict::Repeats::last_wins)
                   .field("entries", strict::list(entries, entry_record));
    // Under last-wins, the second "entries" replaces the first list rather than adding to it.
    ASSERT_TRUE(strict::read(R"({"entries":[["a",1,"x"],["b",2,"y"]],"entries":[["c",3,"z"]]})", rec));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "c");
}

// Every element is read by one reader: nothing of one element may stay for the next.
TEST(StrictJson, ListElementsStartEmptyWithNestedListsAndAbsentFields) {
    struct Group {
        std::string name = "unset";
        std::vector<Entry> entries;
    };
    std::vector<Group> groups;
    // Each group is read by a fresh reader. An absent name keeps the "unset" default, and no
    // entries carry over from the group before.
    auto rec = strict::Record().field("groups", strict::list(groups, [](Group& g) {
        return strict::Record(strict::Forms::object)
            .optional("name", strict::text(g.name))
            .field("entries", strict::list(g.entries, entry_record));
    }));
    ASSERT_TRUE(strict::read(
        R"({"groups":[{"name":"a","entries":[["p",1,"x"],["q",2,"y"]]},{"entries":[]},{"entries":[["r",3,"z"]]}]})",
        rec));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "a");
    ASSERT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[0].entries[1].path, "q");
    EXPECT_EQ(groups[1].name, "unset");
    EXPECT_TRUE(groups[1].entries.empty());
    EXPECT_EQ(groups[2].name, "unset");
    ASSERT_EQ(groups[2].entries.size(), 1u);
    EXPECT_EQ(groups[2].entries[0].path, "r");
}

TEST(StrictJson, ManyElementsGrowTheVectorSafely) {
    // 5000 elements alternate array and object forms. Each size must equal its index, so no
    // element is lost, duplicated or overwritten as the vector grows.
    std::string text = R"(["n",true,[)";
    for (int i = 0; i < 5000; ++i) {
        if (i) text += ',';
        text += i % 2 ? R"({"size":)" + std::to_string(i) + R"(,"path":"p","sha256":"h"})"
                      : R"(["p",)" + std::to_string(i) + R"(,"h"])";
    }
    text += "]]";
    auto d = read_doc(text);
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->entries.size(), 5000u);
    for (std::size_t i = 0; i < d->entries.size(); ++i) ASSERT_EQ(d->entries[i].size, i);
}

}  // namespace
}  // namespace dm
