/*
 * Tests parse_feed, which reads an update feed's JSON and takes the entry for one platform, and
 * the two checks it uses: trusted_comment_names and is_rfc3339_date_time. good_feed builds a feed
 * that is accepted for linux-x86_64. Each refusal case changes one thing in a copy of it, so that
 * a failure points at the one rule broken.
 */
#include "updater/feed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dm {
namespace {

// Kept in step with good_feed: its trusted comment names version 0.0.3 and linux-x86_64.
const std::string signature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTJgbwB+ZGFueaQ89nbMSDFqQWe49pvKFDxmwLR1es6ZFvCoTZS2NSvc30tLZNpWziva2Lvl0ariYUzqXh4yDNoc4idPounuQU=\n"
    "trusted comment: dunmarrow 0.0.3 linux-x86_64\n"
    "jI3b0PNSa8mDqtXYHPLmvQBbQ/L2RmliQn0N13VjucrdHlUetiXfoKPt1jWCdeT44bYPaKhgW19YUaO0NOfQBg==\n";

// Only the linux-x86_64 entry holds a real signature. The parse for that platform still succeeds,
// so the entries of other platforms are not checked.
nlohmann::json good_feed() {
    return {{"version", "0.0.3"},
            {"notes", "Faster start."},
            {"pub_date", "2026-12-16T09:00:00Z"},
            {"platforms",
             {{"windows-x86_64", {{"url", "https://example.test/dunmarrow.exe"}, {"signature", "elsewhere"}}},
              {"linux-x86_64", {{"url", "https://example.test/dunmarrow"}, {"signature", signature}}}}}};
}

TEST(UpdateFeed, ReadsThisPlatformsEntry) {
    auto feed = parse_feed(good_feed().dump(), "linux-x86_64");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->version, "0.0.3");
    EXPECT_EQ(feed->semver.patch, 3u);
    EXPECT_EQ(feed->notes, "Faster start.");
    EXPECT_EQ(feed->pub_date, "2026-12-16T09:00:00Z");
    EXPECT_EQ(feed->artifact.url, "https://example.test/dunmarrow");
    EXPECT_EQ(feed->artifact.signature, signature);
    EXPECT_EQ(feed->artifact.parsed.trusted_comment, "dunmarrow 0.0.3 linux-x86_64");

    auto bare = good_feed();
    bare.erase("notes");
    // The notes may be absent, pub_date may be null and unknown keys are ignored; both optional
    // fields then come back empty.
    bare["pub_date"] = nullptr;
    bare["extra"] = {{"anything", {1, 2}}};
    auto minimal = parse_feed(bare.dump(), "linux-x86_64");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->notes);
    EXPECT_FALSE(minimal->pub_date);
}

TEST(UpdateFeed, RefusesMalformedFeeds) {
    auto with = [](auto change) {
        auto f = good_feed();
        change(f);
        return f.dump();
    };
    auto entry = [](nlohmann::json& f) -> nlohmann::json& { return f["platforms"]["linux-x86_64"]; };
    // Each must be refused: empty text, a non-object, no platforms, data after the object, wrong
    // types, a version prefixed with v, a date not in RFC 3339 form, a missing signature, a null,
    // file, ftp or bare-path URL, a bad signature, over-long notes, duplicate keys at either
    // level, and a byte that is not valid UTF-8.
    const std::string cases[] = {
        "",
        "[]",
        "{\"version\":\"0.0.3\"}",
        good_feed().dump() + " {}",
        with([](auto& f) { f["version"] = 3; }),
        with([](auto& f) { f["version"] = "v0.0.3"; }),
        with([](auto& f) { f.erase("version"); }),
        with([](auto& f) { f["notes"] = 5; }),
        with([](auto& f) { f["pub_date"] = "16.12.2026"; }),
        with([](auto& f) { f["platforms"] = nlohmann::json::array(); }),
        with([](auto& f) { f["platforms"].erase("linux-x86_64"); }),
        with([&](auto& f) { entry(f).erase("signature"); }),
        with([&](auto& f) { entry(f)["url"] = nullptr; }),
        with([&](auto& f) { entry(f)["url"] = "file:///etc/passwd"; }),
        with([&](auto& f) { entry(f)["url"] = "ftp://example.test/dunmarrow"; }),
        with([&](auto& f) { entry(f)["url"] = "/launcher/dunmarrow"; }),
        with([&](auto& f) { entry(f)["signature"] = "not a signature"; }),
        with([](auto& f) { f["notes"] = std::string(70000, 'n'); }),
        R"({"version":"0.0.3","version":"0.0.4","platforms":{}})",
        R"({"version":"0.0.3","platforms":{"linux-x86_64":{"url":"https://a.test/","signature":"s"},)"
        R"("linux-x86_64":{"url":"https://b.test/","signature":"s"}}})",
        "{\"version\":\"0.0.3\xff\",\"platforms\":{}}",
    };
    // Only the first 300 characters are printed, because one case is about 70 KB long.
    for (const auto& c : cases) EXPECT_FALSE(parse_feed(c, "linux-x86_64")) << c.substr(0, 300);
}

TEST(UpdateFeed, TrustedCommentNamesVersionAndPlatform) {
    struct Case {
        const char* comment;
        bool ok;
    } cases[] = {
        {"dunmarrow 0.0.3 linux-x86_64", true},
        {"linux-x86_64\tdunmarrow  0.0.3", true},
        {"timestamp:1 file:dunmarrow hashed", false},
        {"dunmarrow 0.0.30 linux-x86_64", false},
        {"dunmarrow 0.0.3 linux-x86_64-old", false},
        {"dunmarrow 0.0.3", false},
        {"dunmarrow 0.0.2 linux-x86_64", false},
        {"dunmarrow 0.0.3 windows-x86_64", false},
    };
    // The version and the platform must appear as whole tokens, in either order and with any blank
    // spacing. 0.0.30 and linux-x86_64-old are refused, so a prefix match is not enough.
    for (const auto& c : cases) EXPECT_EQ(trusted_comment_names(c.comment, "0.0.3", "linux-x86_64"), c.ok) << c.comment;
}

TEST(UpdateFeed, DatesAreRfc3339) {
    // Lower-case t and z, fractional seconds, numeric offsets and a leap second 60 are accepted.
    for (const char* ok : {"2026-12-16T09:00:00Z", "2026-12-16t09:00:00.123z", "2026-12-16T09:00:00+03:00",
                           "2026-12-16T23:59:60-11:30"})
        EXPECT_TRUE(is_rfc3339_date_time(ok)) << ok;
    // Refused: a date alone, a space in place of T, month 13, hour 24, no zone, a dot with no
    // digits, an offset without a colon, and trailing text.
    for (const char* bad : {"", "2026-12-16", "2026-12-16 09:00:00Z", "2026-13-16T09:00:00Z", "2026-12-16T24:00:00Z",
                            "2026-12-16T09:00:00", "2026-12-16T09:00:00.Z", "2026-12-16T09:00:00+0300",
                            "2026-12-16T09:00:00Zjunk"})
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

}  // namespace
}  // namespace dm
