/*
 * Checks read_manifest, which turns manifest text into a Manifest holding a version, a base URL
 * and a list of file entries. The whole manifest and each entry may be written as a JSON object
 * with named keys or as a positional array, and the two forms can be mixed in one text. Every text
 * in the first test must equal the two_files fixture. Edge values must still be accepted with
 * their expected result, and every text in the broken list must give an error instead of a
 * Manifest.
 */
#include "manifest/manifest_reader.h"

#include <gtest/gtest.h>

namespace dm {
namespace {

// Entry fields go path, size, sha256, in the same order as the array form's positions. The second
// entry has size 0 and an empty digest, so empty values must come through as they are.
const Manifest two_files{"1.2", "https://cdn/g/", {{"bin/a.dll", 12, "ab"}, {"b", 0, ""}}};

TEST(ManifestReader, ReadsEitherFormInAnyMix) {
    // Each text spells the same manifest. The third and fourth texts mix object and array entries
    // in one list and put object keys in different orders, so neither form nor key order affects
    // the result.
    const std::string texts[] = {
        R"({"version":"1.2","base_url":"https://cdn/g/","files":[{"path":"bin/a.dll","size":12,"sha256":"ab"},{"path":"b","size":0,"sha256":""}]})",
        R"(["1.2","https://cdn/g/",[["bin/a.dll",12,"ab"],["b",0,""]]])",
        R"(["1.2","https://cdn/g/",[{"sha256":"ab","path":"bin/a.dll","size":12},["b",0,""]]])",
        R"({"files":[["bin/a.dll",12,"ab"],{"size":0,"sha256":"","path":"b"}],"base_url":"https://cdn/g/","version":"1.2"})",
        // Keys that name no field are skipped, whatever they hold.
        R"({"x":{"files":1},"version":"1.2","base_url":"https://cdn/g/","notes":[null,-1.5e9,{"a":[]}],)"
        R"("files":[{"path":"bin/a.dll","size":12,"sha256":"ab","mtime":"x"},["b",0,""]]})",
        // White space around and inside.
        " \t\r\n[ \"1.2\" , \"https://cdn/g/\" , [ [\"bin/a.dll\",12,\"ab\"] , [\"b\",0,\"\"] ] ] \n\r\t ",
        // Escapes decode.
        R"(["1.\u0032","https:\/\/cdn/g/",[["bin/a.dll",12,"ab"],["b",0,""]]])",
    };
    for (const auto& text : texts) {
        auto m = read_manifest(text);
        // ASSERT stops at the first text that fails and prints the reader's error, which names the
        // rule that refused it.
        ASSERT_TRUE(m) << text << ": " << m.error();
        EXPECT_EQ(*m, two_files) << text;
    }
}

TEST(ManifestReader, AcceptsEdgeValues) {
    // Values that must pass: empty strings and an empty file list, a size of 2^64-1 (the largest
    // unsigned 64-bit value), a path that climbs out of the folder, and non-ASCII UTF-8 text kept
    // byte for byte.
    const std::pair<std::string, Manifest> rows[] = {
        {R"({"version":"","base_url":"","files":[]})", {"", "", {}}},
        {R"(["v","u",[]])", {"v", "u", {}}},
        {R"(["v","u",[["p",18446744073709551615,"h"]]])", {"v", "u", {{"p", 18446744073709551615ull, "h"}}}},
        // Paths are not judged here; the pending selection refuses unsafe ones.
        {R"(["v","u",[["../../etc/passwd",1,"h"]]])", {"v", "u", {{"../../etc/passwd", 1, "h"}}}},
        {"[\"ş\",\"u\",[[\"Data/dil ğ.pak\",1,\"h\"]]]", {"ş", "u", {{"Data/dil ğ.pak", 1, "h"}}}},
    };
    for (const auto& [text, want] : rows) {
        auto m = read_manifest(text);
        ASSERT_TRUE(m) << text << ": " << m.error();
        EXPECT_EQ(*m, want) << text;
    }
}

TEST(ManifestReader, RefusesEveryBrokenRule) {
    // Each entry case is wrapped in an otherwise valid object, so the entry alone is what fails.
    const std::string entry_prefix = R"({"version":"v","base_url":"u","files":[)";
    auto with_entry = [&](const std::string& e) { return entry_prefix + e + "]}"; };
    // Each text breaks one rule. The cases are empty or blank input, the wrong top-level shape,
    // missing, repeated or wrongly cased keys, and wrong value types. Sizes must be plain
    // non-negative integers, so 12.0, 1e3, -1, -0 and 2^64 all fail. Entries may not have too few
    // or too many fields. Also refused are trailing commas, text after the value, a byte-order
    // mark, a comment, an invalid UTF-8 byte and a lone surrogate escape.
    const std::string texts[] = {
        "",
        " ",
        "{}",
        "[]",
        "null",
        R"(["v","u"])",
        R"(["v","u",[],1])",
        R"({"version":"v","base_url":"u"})",
        R"({"version":"v","version":"v","base_url":"u","files":[]})",
        R"({"version":"v","base_url":"u","files":[],"files":[]})",
        R"({"Version":"v","base_url":"u","files":[]})",
        R"({"version":null,"base_url":"u","files":[]})",
        R"({"version":1,"base_url":"u","files":[]})",
        R"({"version":"v","base_url":["u"],"files":[]})",
        R"({"version":"v","base_url":"u","files":{}})",
        R"({"version":"v","base_url":"u","files":null})",
        with_entry(R"(["p",12.0,"h"])"),
        with_entry(R"(["p",1e3,"h"])"),
        with_entry(R"(["p",-1,"h"])"),
        with_entry(R"(["p",-0,"h"])"),
        with_entry(R"(["p",18446744073709551616,"h"])"),
        with_entry(R"(["p","12","h"])"),
        with_entry(R"(["p",true,"h"])"),
        with_entry(R"(["p",1])"),
        with_entry(R"(["p",1,"h","x"])"),
        with_entry(R"({"path":"p","size":1})"),
        with_entry(R"({"path":"p","size":1,"sha256":"h","size":1})"),
        with_entry(R"({"path":7,"size":1,"sha256":"h"})"),
        with_entry(R"({"path":"p","size":1,"sha256":null})"),
        with_entry(R"("p")"),
        R"(["v","u",[],])",
        R"(["v","u",[]],)",
        R"(["v","u",[]] ["v","u",[]])",
        R"(["v","u",[]]x)",
        "\xEF\xBB\xBF[\"v\",\"u\",[]]",
        R"(["v","u",[]]/**/)",
        "[\"v\xff\",\"u\",[]]",
        R"(["\ud800","u",[]])",
    };
    for (const auto& text : texts) EXPECT_FALSE(read_manifest(text)) << text;
}

}  // namespace
}  // namespace dm
