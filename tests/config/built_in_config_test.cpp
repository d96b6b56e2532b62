/*
 * Checks the configuration compiled into the program: window settings, the content-security header
 * built from it, the updater settings and the form of their public key, the context built from
 * page files, and the version parser. Each test calls built_in_config afresh and compares it with
 * literal values, so changing a built-in setting means changing the matching expectation here.
 */
#include "config/built_in_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

namespace dm {
namespace {

TEST(BuiltInConfig, IdentityAndWindow) {
    auto c = built_in_config();
    EXPECT_EQ(c.product_name, "Dunmarrow");
    EXPECT_EQ(c.version, "0.0.2");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.url, "index.html");
    EXPECT_EQ(c.window.title, "Dunmarrow");
    EXPECT_EQ(c.window.width, 960);
    EXPECT_EQ(c.window.height, 620);
    EXPECT_TRUE(c.window.center);
    EXPECT_FALSE(c.window.resizable);
    EXPECT_FALSE(c.window.decorations);
    EXPECT_EQ(c.window.background.r, 0x14);
    EXPECT_EQ(c.window.background.g, 0x11);
    EXPECT_EQ(c.window.background.b, 0x0f);
    EXPECT_EQ(c.window.background.a, 255);
}

TEST(BuiltInConfig, PolicyHeaderAddsScriptSourcesInOrder) {
    auto c = built_in_config();
    std::string_view global[] = {"'sha256-AAA='", "'sha256-BBB='"};
    // With an empty second list, the header holds only the two given hashes, placed after 'self'
    // in the order given.
    EXPECT_EQ(content_policy_header(c, global, {}),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://dunmarrow.orvane.tr; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(BuiltInConfig, UpdaterSettings) {
    auto c = built_in_config();
    // Keys, order and values as written; the key itself is checked by its form below.
    auto shape = c.updater;
    ASSERT_TRUE(shape.contains("pubkey"));
    // Putting a placeholder in place of the key lets dump() check the other keys and their order
    // without tying the test to the key text.
    shape["pubkey"] = "KEY";
    EXPECT_EQ(shape.dump(),
              R"({"endpoints":["https://dunmarrow.orvane.tr/launcher/latest.json"],"pubkey":"KEY",)"
              R"("windows":{"installMode":"passive"}})");
    // The key is the Base64 text of a two-line minisign public-key file.
    std::string pubkey = c.updater["pubkey"];
    // 152 Base64 characters decode to at most 114 bytes.
    EXPECT_EQ(pubkey.size(), 152u);
    // The buffer is as long as the Base64 text, which is more than the decoded bytes need; len
    // receives the real size and the string is cut to it.
    std::string file(pubkey.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                                pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    file.resize(len);
    // rfind from position 0 can only match at the start, so this checks that the file begins with
    // the comment line.
    EXPECT_EQ(file.rfind("untrusted comment: minisign public key", 0), 0u);
#ifdef DM_DEVELOPMENT_BUILD
    // Development builds trust the committed development key pair, which the development
    // service signs with.
    std::ifstream fixture(DM_SOURCE_DIR "/tools/update_test_key/dev-update-TEST-ONLY.pub", std::ios::binary);
    EXPECT_EQ(file, std::string(std::istreambuf_iterator<char>(fixture), {}));
#endif
    // The key is on the second line, which ends in a newline that must be removed before it is
    // decoded.
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string key_line = file.substr(newline + 1);
    ASSERT_EQ(key_line.back(), '\n');
    key_line.pop_back();
    // With a 64-byte buffer, a key of up to 64 bytes still decodes and then fails the length check
    // below.
    unsigned char key[64];
    ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(len, 42u);  // "Ed", an 8-byte key id, a 32-byte Ed25519 key
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
}

TEST(BuiltInConfig, ContextCarriesThePageFilesAndTheParsedVersion) {
    PageFiles none{};
    auto context = build_context(none);
    ASSERT_TRUE(context.ok()) << context.error();
    // build_context keeps the address of the given PageFiles, not a copy, so the PageFiles must
    // outlive the context.
    EXPECT_EQ(context->page_files, &none);
    // These are the parts of the built-in "0.0.2" that IdentityAndWindow checks.
    EXPECT_EQ(context->version.major, 0u);
    EXPECT_EQ(context->version.minor, 0u);
    EXPECT_EQ(context->version.patch, 2u);
}

TEST(SemVer, Parses) {
    // A number needs exactly three numeric parts. A part may not start with a zero, and neither
    // may a numeric pre-release identifier. No part may be empty, nothing may follow a '-' or '+'
    // that is empty, and no prefix is allowed. "1.2.3-rc.01a" passes because an identifier that
    // holds a letter is not numeric.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0.0.2", true},      {"1.2.3-beta.1+build.5", true}, {"10.20.30", true}, {"1.2", false},
                 {"1.2.3.4", false},   {"01.2.3", false},             {"1.2.3-", false},  {"1.2.3-01", false},
                 {"v1.2.3", false},    {"", false},                   {"1..3", false},    {"1.2.3+", false},
                 {"1.2.3-rc.01a", true}};
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).ok(), c.ok) << c.text;
    auto v = parse_semver("1.2.3-beta.1+build.5");
    ASSERT_TRUE(v.ok());
    // pre and build hold the text after '-' and '+', without those signs.
    EXPECT_EQ(v->pre, "beta.1");
    EXPECT_EQ(v->build, "build.5");
}

}  // namespace
}  // namespace dm
