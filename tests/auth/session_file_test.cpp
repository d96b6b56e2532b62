/*
 * Tests the session file: parse_session_text turns text into Saved {id, remember} or nullopt, and
 * save_session/load_session write and read session.json in a given folder. The token is sealed
 * under a per-user key kept outside the data folder, and the id stays readable. load_session
 * treats absent, oversized or unparsable files as absent, and returns a token that does not open
 * as plain text. seal_bytes and open_sealed are tested directly with explicit keys and associated
 * data.
 */
#include "auth/session_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "platform/data_protection.h"

namespace dm {
namespace {

using test::read_file_text;
using test::write_file;

// One parsing case: a name for the failure trace, the input text, and the expected result (nullopt
// means rejected).
struct Row {
    const char* name;
    std::string text;
    std::optional<Saved> saved;
};

TEST(ParseSessionText, FollowsTheReadingRules) {
    // Lone surrogate escapes become U+FFFD wherever they occur, and a stray high surrogate before
    // a valid pair yields one replacement and then the pair. Duplicate keys, wrong case, a
    // byte-order mark, trailing data and wrong value types all reject. The 50000-deep array under
    // a skipped key still parses, so skipping a value does not fail on depth.
    const Row rows[] = {
        {"object", R"({"id":"demo","remember":"t"})", Saved{"demo", "t"}},
        {"remember first", R"({"remember":"t","id":"demo"})", Saved{"demo", "t"}},
        {"further keys of any kind skipped", R"({"x":{"id":[1,{"a":null}]},"id":"d","y":1e5,"remember":"t","z":null})",
         Saved{"d", "t"}},
        {"array form", R"(["demo","t"])", Saved{"demo", "t"}},
        {"empty strings", R"({"id":"","remember":""})", Saved{"", ""}},
        {"escapes decoded", R"({"id":"\u00c7a\"\\","remember":"\n"})", Saved{"Ça\"\\", "\n"}},
        {"white space around, a trailing line break", " \t\r\n{\"id\":\"d\",\"remember\":\"t\"}\n", Saved{"d", "t"}},
        {"lone surrogate escape in the id", R"({"id":"a\ud800","remember":"t"})", Saved{"a\xef\xbf\xbd", "t"}},
        {"lone surrogate escape in a further key", R"({"x":["\udc00"],"id":"a","remember":"t"})", Saved{"a", "t"}},
        {"lone surrogate escape before a pair", R"(["\udbff\ud83d\ude00","\udc00"])",
         Saved{"\xef\xbf\xbd\xf0\x9f\x98\x80", "\xef\xbf\xbd"}},
        {"id twice", R"({"id":"a","id":"b","remember":"t"})", std::nullopt},
        {"remember twice", R"({"id":"a","remember":"t","remember":"u"})", std::nullopt},
        {"no remember", R"({"id":"a"})", std::nullopt},
        {"no id", R"({"remember":"t"})", std::nullopt},
        {"keys in another case", R"({"Id":"a","remember":"t"})", std::nullopt},
        {"three elements", R"(["a","t","x"])", std::nullopt},
        {"one element", R"(["a"])", std::nullopt},
        {"id null", R"({"id":null,"remember":"t"})", std::nullopt},
        {"remember a number", R"({"id":"a","remember":5})", std::nullopt},
        {"remember an object", R"({"id":"a","remember":{}})", std::nullopt},
        {"id a boolean", R"([true,"t"])", std::nullopt},
        {"byte-order mark", "\xef\xbb\xbf{\"id\":\"a\",\"remember\":\"t\"}", std::nullopt},
        {"trailing comma", R"({"id":"a","remember":"t",})", std::nullopt},
        {"a second value", R"({"id":"a","remember":"t"}{})", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8", "{\"id\":\"a\xff\",\"remember\":\"t\"}", std::nullopt},
        {"binary", std::string("\x00\x01\x02\xff", 4), std::nullopt},
        {"not closed", R"({"id":"a","remember":"t")", std::nullopt},
        {"deeply nested skipped value", "{\"x\":" + std::string(50000, '[') + std::string(50000, ']') +
                                            ",\"id\":\"a\",\"remember\":\"t\"}",
         Saved{"a", "t"}},
    };
    for (const auto& row : rows) {
        // The trace names the row, since the loop alone would not show which case failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_session_text(row.text), row.saved);
    }
}

class SessionFile : public ::testing::Test {
protected:
    test::AuthEnv env;
};

TEST_F(SessionFile, SavedIntoANewFolderIsCompactProtectedAndReadsBack) {
    // Neither "a" nor "b" exists yet, so save_session must create the missing folders.
    const auto folder = env.root() / "a" / "b";
    const Saved saved{"Çağrı \"q\"", "remember-token-0123456789"};
    ASSERT_TRUE(save_session(folder, saved));

    const std::string text = read_file_text(folder / "session.json");
    // The token must not appear anywhere in the written text.
    EXPECT_EQ(text.find("remember-token"), std::string::npos) << text;
    // The id is written readable with compact_json escaping, and id comes before remember.
    EXPECT_TRUE(text.starts_with("{\"id\":\"Çağrı \\\"q\\\"\",\"remember\":\"")) << text;
    EXPECT_TRUE(text.ends_with("\"}")) << text;
    // No whitespace follows the remember key, so the sealed token is written compactly up to the
    // end.
    EXPECT_EQ(text.find_first_of(" \n\r\t", text.find("remember")), std::string::npos) << text;
    EXPECT_EQ(load_session(folder), saved);

    // Replaced at once: no temporary file is left beside it.
    ASSERT_TRUE(save_session(folder, Saved{"other", "second"}));
    EXPECT_EQ(load_session(folder), (Saved{"other", "second"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(SessionFile, APlainTokenIsUsedAsItStands) {
    std::filesystem::create_directories(env.root());
    // None of these open as sealed data, including the empty token and text that looks encoded, so
    // each comes back exactly as written.
    for (const std::string token : {"plain-token", "", "AAAA", "c2VjcmV0"}) {
        write_file(env.session_file(), "{\"id\":\"demo\",\"remember\":\"" + token + "\"}");
        EXPECT_EQ(load_session(env.root()), (Saved{"demo", token}));
    }
}

TEST_F(SessionFile, AbsentHugeOrBrokenFilesCountAsAbsent) {
    EXPECT_EQ(load_session(env.root()), std::nullopt);
    std::filesystem::create_directories(env.root());
    // The remember value alone is max_session_size bytes, so the whole file is larger than the
    // limit and counts as absent.
    write_file(env.session_file(), "{\"id\":\"a\",\"remember\":\"" + std::string(max_session_size, 'x') + "\"}");
    EXPECT_EQ(load_session(env.root()), std::nullopt);
    // Binary bytes including NULs are not valid session text.
    write_file(env.session_file(), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    EXPECT_EQ(load_session(env.root()), std::nullopt);
    std::filesystem::remove(env.session_file());
    // A folder where the file should be also reads as no session.
    std::filesystem::create_directory(env.session_file());
    EXPECT_EQ(load_session(env.root()), std::nullopt);
}

TEST_F(SessionFile, AFileWrittenUnderOneUsersKeyDoesNotOpenUnderAnother) {
    ASSERT_TRUE(save_session(env.root(), Saved{"demo", "secret-token"}));
    // This keeps the sealed text exactly as it was stored in the file.
    const std::string stored = parse_session_text(read_file_text(env.session_file()))->remember;
    EXPECT_EQ(load_session(env.root())->remember, "secret-token");

    // Another user: another data home, so another key.
    test::TempDir other;
    // Pointing XDG_DATA_HOME elsewhere moves where the key is looked up, so a different key
    // applies.
    env.env().set("XDG_DATA_HOME", other.path().string());
    // This call creates the other home's key before loading.
    ASSERT_TRUE(protect("make the other user's key"));
    auto seen = load_session(env.root());
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->remember, "secret-token");
    // The token fails to open under the new key, so load_session returns the stored sealed text as
    // a plain token rather than nullopt.
    EXPECT_EQ(seen->remember, stored) << "taken as a plain token";
}

TEST_F(SessionFile, TheKeyFileIsPrivateToTheUser) {
    ASSERT_TRUE(save_session(env.root(), Saved{"demo", "t"}));
    struct stat st;
    ASSERT_EQ(::stat(env.key_file().c_str(), &st), 0) << "no bus: the key lives in a file";
    // Only the owner may read and write the key file: exactly mode 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600);
    // The key is stored as 32 raw bytes.
    EXPECT_EQ(st.st_size, 32);
    // The key lives outside the session folder, so copying that folder does not carry the key with
    // it.
    EXPECT_FALSE(env.key_file().string().starts_with(env.root().string()));

    // A key file that others could read is not trusted: the token no longer opens.
    ASSERT_EQ(::chmod(env.key_file().c_str(), 0644), 0);
    // With mode 0644 a session still loads, but its token no longer opens.
    EXPECT_NE(load_session(env.root())->remember, "t");
    // Saving refuses outright rather than sealing under that key.
    EXPECT_FALSE(save_session(env.root(), Saved{"demo", "t"}));
    ASSERT_EQ(::chmod(env.key_file().c_str(), 0600), 0);
    // Restoring 0600 makes the same file open again.
    EXPECT_EQ(load_session(env.root())->remember, "t");
}

TEST_F(SessionFile, AFolderThatCannotBeMadeFailsAndWritesNothing) {
    std::filesystem::create_directories(env.root());
    write_file(env.root() / "file", "x");
    // "file" is a regular file, so no folder can be made under it and the save fails.
    EXPECT_FALSE(save_session(env.root() / "file" / "root", Saved{"demo", "t"}));
    // The root still holds only "file", so the failed save wrote nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.root()), {}), 1);
}

TEST(SealedBytes, OpenOnlyWithTheirKeyAndAssociatedData) {
    DataKey key{}, other{};
    // The two keys differ only in their first byte.
    other[0] = 1;
    const std::string sealed = seal_bytes(key, "machine-a", "token");
    EXPECT_EQ(sealed.find("token"), std::string::npos);
    EXPECT_EQ(open_sealed(key, "machine-a", sealed), "token");
    EXPECT_EQ(open_sealed(other, "machine-a", sealed), std::nullopt);
    EXPECT_EQ(open_sealed(key, "machine-b", sealed), std::nullopt);
    std::string flipped = sealed;
    // Flipping one bit of the last byte must make authentication fail.
    flipped.back() ^= 1;
    EXPECT_EQ(open_sealed(key, "machine-a", flipped), std::nullopt);
    // A sealed value cut to 20 bytes is rejected, not partly opened.
    EXPECT_EQ(open_sealed(key, "machine-a", sealed.substr(0, 20)), std::nullopt);
    // Sealing the same input twice must give different output.
    EXPECT_NE(seal_bytes(key, "machine-a", "token"), sealed) << "a fresh nonce each time";
}

}  // namespace
}  // namespace dm
