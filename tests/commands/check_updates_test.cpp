/*
 * Tests the check_updates command. It fetches the manifest named by DM_MANIFEST_URL, compares each
 * listed file with the game folder of the install folder, and answers JSON with the version,
 * pending file and byte counts, exe_missing and fresh_install. The fixture points DM_ROOT at a
 * temporary folder and serves manifests from a development service. publish swaps the manifest,
 * and answer runs the command and fails the test on any error.
 */
#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "lib/commands.h"
#include "settings/config.h"
#include "testing/closed_port.h"
#include "testing/game_files.h"
#include "testing/named_process.h"
#ifndef _WIN32
#include "testing/open_watch.h"
#endif
#include "testing/scoped_env.h"

namespace dm {
namespace {

using test::digest_of;
using test::put_file;

class CheckUpdates : public ::testing::Test {
protected:
    test::TempDir root;     // the data folder, and by default the install folder
    test::TempDir served;   // what the service publishes
    // Members initialize in declaration order, so served already exists when service takes its
    // path.
    dev::DevService service{{served.path()}};
    test::ScopedEnv env;
    std::filesystem::path game = root / "game";

    void SetUp() override {
        env.set("DM_ROOT", root.path().string()).set("DM_MANIFEST_URL", service.manifest_url());
    }
    void publish(const std::string& manifest) { service.content().set_manifest({.body = manifest}); }
    nlohmann::ordered_json answer() {
        auto r = check_updates();
        EXPECT_TRUE(r) << r.error();
        // On error an empty JSON is returned, so the comparisons that follow fail instead of
        // dereferencing nothing.
        return r ? *r : nlohmann::ordered_json();
    }
};

// There are four entries: a 3-byte exe, a 5-byte a.pak, a 0-byte b.pak written with a backslash,
// and a.pak again. That gives 4 files and 3+5+0+5 = 13 bytes.
const std::string four_files = R"({"version":"2.4.1","base_url":"x","files":[
    ["bin/tkclient_nourl.exe",3,")" + digest_of("exe") + R"("],
    ["Data/a.pak",5,")" + digest_of("aaaaa") + R"("],
    ["Data\\b.pak",0,")" + digest_of("") + R"("],
    ["Data/a.pak",5,")" + digest_of("aaaaa") + R"("]]})";

TEST_F(CheckUpdates, EmptyFolderHasEverythingPending) {
    publish(four_files);
    EXPECT_EQ(answer().dump(),
              R"({"game_version":"2.4.1","pending_files":4,"pending_bytes":13,"exe_missing":true,"fresh_install":true})");
}

TEST_F(CheckUpdates, CountsOnlyWhatDiffers) {
    publish(four_files);
    put_file(game / "bin/tkclient_nourl.exe", "exe");
    put_file(game / "Data/a.pak", "aaaaa");
    // The backslash entry is matched by the file at Data/b.pak.
    put_file(game / "Data/b.pak", "");
    EXPECT_EQ(answer().dump(),
              R"({"game_version":"2.4.1","pending_files":0,"pending_bytes":0,"exe_missing":false,"fresh_install":false})");

    put_file(game / "Data/a.pak", "aaaab");  // listed twice: counts twice
    put_file(game / "Data/b.pak.part", "");
    std::filesystem::remove(game / "Data/b.pak");
    // a.pak now differs and is listed twice (5+5), and b.pak is missing because the .part file
    // does not count. That makes 3 files and 10 bytes, since b.pak adds 0.
    EXPECT_EQ(answer()["pending_files"], 3);
    EXPECT_EQ(answer()["pending_bytes"], 10);
}

TEST_F(CheckUpdates, BinWithoutTheClientIsOnlyExeMissing) {
    // This is the array form of the manifest: version, base URL, then the file list.
    publish(R"(["v","x",[["Data/a.pak",1,")" + digest_of("a") + R"("]]])");
    put_file(game / "Data/a.pak", "a");
    std::filesystem::create_directories(game / "bin");
    auto info = answer();
    EXPECT_EQ(info["pending_files"], 0);
    EXPECT_EQ(info["exe_missing"], true);
    // bin exists but the client inside it does not, so only exe_missing is set.
    EXPECT_EQ(info["fresh_install"], false);
}

TEST_F(CheckUpdates, DigestInCapitalsIsAccepted) {
    std::string upper = digest_of("a");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish(R"(["v","x",[["a",1,")" + upper + R"("]]])");
    put_file(game / "a", "a");
    EXPECT_EQ(answer()["pending_files"], 0);
}

TEST_F(CheckUpdates, InstallFolderFromTheSettings) {
    test::TempDir elsewhere;
    // The settings point the install folder elsewhere, and the files must be looked for under its
    // game folder.
    ASSERT_TRUE(save_config(root.path(), {elsewhere.path(), false, true}));
    publish(R"(["v","x",[["a",1,")" + digest_of("a") + R"("]]])");
    put_file(elsewhere / "game/a", "a");
    put_file(elsewhere / "game/bin/tkclient_nourl.exe", "");
    EXPECT_EQ(answer().dump(),
              R"({"game_version":"v","pending_files":0,"pending_bytes":0,"exe_missing":false,"fresh_install":false})");
}

TEST_F(CheckUpdates, UnsafeFifthPathReadsNoFile) {
    std::string files;
    for (int i = 0; i < 4; ++i) {
        put_file(game / ("f" + std::to_string(i)), "abc");
        // Digest "0" never matches, so these four files would have to be read if checking began
        // before the fifth path was rejected.
        files += R"(["f)" + std::to_string(i) + R"(",3,"0"],)";
    }
    publish(R"(["v","x",[)" + files + R"(["a/../../x",1,"0"]]])");
#ifndef _WIN32
    test::OpenWatch watch(game);  // no open notifications on Windows: the answer alone is checked there
#endif
    auto r = check_updates();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unsafe_path");
#ifndef _WIN32
    // No file under the game folder was opened, so every path is validated before any file is
    // hashed.
    EXPECT_EQ(watch.opens(), 0);
#endif
}

TEST_F(CheckUpdates, FetchFailureIsAnsweredUnchanged) {
    // A refused port gives server_unreachable and a 503 gives server_error. The fetch's code is
    // answered as is.
    env.set("DM_MANIFEST_URL", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/m");
    auto r = check_updates();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "server_unreachable");

    env.set("DM_MANIFEST_URL", service.manifest_url());
    service.content().set_manifest({.status = 503});
    EXPECT_EQ(check_updates().error(), "server_error");
}

TEST_F(CheckUpdates, RunsWhileTheClientRuns) {
    // A process named like the client, running from another folder, does not stop the check.
    test::NamedProcess client(root / "elsewhere", "tkclient_nourl.exe");
    publish(R"(["v","x",[]])");
    EXPECT_EQ(answer()["pending_files"], 0);
}

}  // namespace
}  // namespace dm
