// The game client on Windows itself: the ten arguments through the real command line, the
// game-running check through the real process list, Config.ini under the real profile variable.
#include <windows.h>

#include <gtest/gtest.h>

#include "game/client_launch.h"
#include "game/game_client.h"
#include "game/game_settings_file.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testing/fixture_client.h"
#include "testing/named_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using namespace std::chrono_literals;

TEST(WindowsClient, TenArgumentsArriveExactlyFromAFolderOfSpacesQuotesAndTurkishLetters) {
    test::TempDir dir;
    // A double quote cannot stand in a Windows file name; the apostrophe and the letters can.
    const auto game = dir.path() / path_from_utf8("Oyunlar çağrı ünlü") / path_from_utf8("Dev's Game");
    test::FixtureClient client(game);
    // The values the command line must carry as they are: quotes, backslashes before quotes and
    // at the end, spaces, tabs, non-ASCII letters.
    const LaunchCredentials credentials{"oyuncu \"çağrı\" \\\"x\\", "a\\\\b c\t\"d\"\\"};
    const std::string group = "DM PROD ü";
    const ClientCommand command = client_command(game, group, credentials);
    ASSERT_EQ(command.args.size(), 10u);
    auto folder = Folder::open(game);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(start_and_watch(*folder, command, {300ms, 50ms}));
    auto record = client.record();
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["args"].get<std::vector<std::string>>(), command.args);
    EXPECT_EQ(path_from_utf8((*record)["cwd"].get<std::string>()), game / "bin");
}

TEST(WindowsClient, GameRunningFindsTheClientByItsLowerCasedNameWithAndWithoutExe) {
    test::TempDir dir;
    EXPECT_FALSE(is_game_running()) << "the build's own Wine prefix lists no client before the test";
    for (const std::string name : {"TkClient_NoURL.EXE", "tkclient_nourl", "tkclient_nourl.exe"}) {
        test::NamedProcess client(dir / "bin", name);
        EXPECT_TRUE(is_game_running()) << name;
    }
    test::NamedProcess other(dir / "bin", "tkclient_nourl2.exe");
    EXPECT_FALSE(is_game_running()) << "another name is another program";
}

TEST(WindowsClient, ConfigIniLandsUnderTheProfileWithItsDefaultBytes) {
    test::TempDir dir;
    const auto profile = dir.path() / path_from_utf8("Kullanıcı Öz");
    std::filesystem::create_directories(profile);
    test::ScopedEnv env;
    env.set("USERPROFILE", *path_to_utf8(profile));
    write_game_settings_file();
    const auto file = profile / "Documents" / "Quellborn" / "Config" / "Config.ini";
    ASSERT_EQ(game_settings_file(), file);
    EXPECT_EQ(std::filesystem::file_size(file), 324u);
    EXPECT_EQ(test::read_file_text(file), default_game_settings);
}

}  // namespace
}  // namespace dm
