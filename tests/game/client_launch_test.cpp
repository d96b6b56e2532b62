/*
 * Tests how a client launch is built and started: client_command turns a game folder, a server
 * group and credentials into a program path, a working folder and ten arguments, and
 * windows_command_line renders that command as one quoted line, which split_arguments reads back.
 * The ClientStart fixture puts a fixture client in a temporary game folder, starts it through
 * start_and_watch with a short watch, and reads the client's own record of its arguments, working
 * folder and process id. The failure tests check which error start_and_watch gives for a client
 * that ends during the watch and for one that cannot start at all.
 */
#include "game/client_launch.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/fixture_client.h"
#include "testing/patience.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/windows_split.h"

namespace dm {
namespace {

using std::chrono::milliseconds;
using test::FixtureClient;
namespace fs = std::filesystem;

// Publisher and language are fixed; group, login id and one-time password are passed through as
// given, so an empty or quoted value still holds its own place in the list.
std::vector<std::string> ten(const std::string& group, const std::string& id, const std::string& otp) {
    return {"-Publisher", "QZ", "-Language", "TR", "-ServerGroup", group, "-LoginID", id, "-LoginOTP", otp};
}

TEST(ClientLaunch, CommandAndItsWindowsLineCarryTenArguments) {
    struct Row {
        std::string group, id, otp;
    };
    // The rows hold what a Windows line must escape: spaces and tabs, embedded quotes, backslashes
    // before a quote and at the end of a value, empty values and non-ASCII letters.
    const Row rows[] = {
        {"DM_PROD", "oyuncu", "123456"},
        {"DM_TEST", "iki kelime", "a b\tc"},
        {"DM_PROD", "", ""},
        {"grup \"q\"", "back\\slash\\", "quote\"d\\\"x"},
        {"DM_PROD", "şğü İ", "C:\\my dir\\"},
    };
    // An absolute game folder of the host's kind, so that nothing is made absolute on the way.
#ifdef _WIN32
    const std::string game = "C:\\Games\\Dunmarrow\\game", folder = game + "\\bin",
                      exe = folder + "\\tkclient_nourl.exe";
#else
    const std::string game = "/opt/Dunmarrow/game", folder = game + "/bin", exe = folder + "/tkclient_nourl.exe";
#endif
    for (const Row& r : rows) {
        const auto command = client_command(path_from_utf8(game), r.group, {r.id, r.otp});
        EXPECT_EQ(path_to_utf8(command.program), exe);
        EXPECT_EQ(path_to_utf8(command.working_folder), folder);
        EXPECT_EQ(command.args, ten(r.group, r.id, r.otp));
        auto line = windows_command_line(command);
        ASSERT_TRUE(line);
        // The line must begin with the quoted program and one space; the rest, split by Windows
        // rules, must give back args exactly, so a trailing backslash such as the one in
        // "back\slash\" may not swallow the closing quote.
        const std::string program = "\"" + exe + "\" ";
        ASSERT_TRUE(line->starts_with(program)) << *line;
        EXPECT_EQ(test::split_arguments(std::string_view(*line).substr(program.size())), command.args) << *line;
    }
}

class ClientStart : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path game = dir / "game";
    // Members initialise in declaration order, so the client has filled the game folder before
    // opened calls Folder::open on it.
    FixtureClient client{game};
    Folder opened = Folder::open(game).value();
    // The watch lasts 600 ms scaled by test::patience; a client still running when it ends counts
    // as started.
    WatchTiming short_watch{milliseconds(600) * test::patience, milliseconds(100)};
};

TEST_F(ClientStart, RunsInItsFolderWithEachArgumentWholeAndRunsOn) {
    const auto command = client_command(game, "DM_PROD", {"iki kelime", "otp with space"});
    ASSERT_TRUE(start_and_watch(opened, command, short_watch));
    auto record = client.record();
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["args"], ten("DM_PROD", "iki kelime", "otp with space"));
    EXPECT_EQ((*record)["cwd"], (game / "bin").string());
    EXPECT_TRUE(FixtureClient::running((*record)["pid"]));  // let go of, not ended
}

TEST_F(ClientStart, AClientThatEndsWithinTheWatchHasExitedWhateverItsStatus) {
    // Exit status 0 and 3 both give game_exited, so the exit code plays no part in the result.
    for (int status : {0, 3}) {
        client.exit_with(status);
        auto started = start_and_watch(opened, client_command(game, "G", {"a", "b"}), short_watch);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "game_exited");
    }
}

TEST_F(ClientStart, WhatCannotStartFailsToLaunch) {
    fs::remove(game / "bin/tkclient_nourl.exe");
    // A folder where the program should be cannot be started.
    fs::create_directory(game / "bin/tkclient_nourl.exe");
    auto folder = start_and_watch(opened, client_command(game, "G", {"a", "b"}), short_watch);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "launch_failed");

    fs::remove(game / "bin/tkclient_nourl.exe");
    test::write_file(game / "bin/tkclient_nourl.exe", "not a program");
    auto garbage = start_and_watch(opened, client_command(game, "G", {"a", "b"}), short_watch);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), "launch_failed");

    // The explicit length keeps the NUL inside the argument, and a command line cannot carry one,
    // so the launch fails before any process runs.
    auto nul = start_and_watch(opened, client_command(game, "G", {std::string("a\0b", 3), "b"}), short_watch);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "launch_failed");
}

// A downloaded client has no execute permission here; Windows needs none.
TEST_F(ClientStart, ADownloadedClientWithoutExecutePermissionStarts) {
    fs::permissions(game / "bin/tkclient_nourl.exe", fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(start_and_watch(opened, client_command(game, "G", {"a", "b"}), short_watch));
    EXPECT_TRUE(client.record());
#ifndef _WIN32  // Windows keeps no permission bits: the library derives them from the read-only flag
    // After the start, all three execute bits are set while group write stays clear.
    const auto perms = fs::status(game / "bin/tkclient_nourl.exe").permissions();
    EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(perms & fs::perms::group_write, fs::perms::none);
#endif
}

}  // namespace
}  // namespace dm
