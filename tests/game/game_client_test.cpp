#include "game/game_client.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "testing/named_process.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

TEST(GameClient, LiesInBinOfTheGameFolder) {
    EXPECT_EQ(client_path(game_folder("/opt/Dunmarrow")), "/opt/Dunmarrow/game/bin/tkclient_nourl.exe");
    EXPECT_EQ(client_folder(game_folder("")), "game/bin");
}

TEST(GameClient, ProcessNameRule) {
    struct Case {
        std::string name;
        bool client;
    };
    const Case cases[] = {
        {"tkclient_nourl.exe", true},
        {"tkclient_nourl", true},
        {"TKCLIENT_NOURL.EXE", true},
        {"Tkclient_Nourl", true},
        {"tkclient_nourl.EXE", true},
        {"t\xE2\x84\xAA" "client_nourl.exe", true},  // KELVIN SIGN lower-cases to k
        {"tkclient_nourl.exe.exe", false},
        {"tkclient_nourl_x.exe", false},
        {"my_tkclient_nourl.exe", false},
        {"tkclient_nourl.com", false},
        {"TKCL\xC4\xB0" "ENT_NOURL.EXE", false},  // İ lower-cases to i and a combining dot
        {"tkclient_nourl.exe ", false},
        {"tkclient_nourl\xFF", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_client_process_name(c.name), c.client) << c.name;
}

std::optional<ProcessEntry> listed(std::int64_t pid) {
    for (ProcessEntry& p : list_processes()) {
        if (p.pid == pid) return std::move(p);
    }
    return std::nullopt;
}

TEST(GameClient, RunningClientIsFoundWhateverItsLetterCase) {
    test::TempDir dir;
    for (const char* name : {"TKCLIENT_NOURL.EXE", "Tkclient_Nourl"}) {
        test::NamedProcess client(dir / name, name);
        EXPECT_TRUE(is_game_running()) << name;
    }
}

TEST(GameClient, ProcessesWithOtherNamesAreNotTheClient) {
    // Other programs on the machine may run a client at the same moment, so this looks at the
    // very processes started here rather than at the whole machine's answer.
    test::TempDir dir;
    for (const char* name : {"tkclient_nourl.exe.exe", "tkclient_nourl_x.exe", "my_tkclient_nourl.exe", "tkclient_nourl.com"}) {
        test::NamedProcess other(dir / name, name);
        auto entry = listed(other.pid());
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->name, name);
        EXPECT_FALSE(is_client_process_name(entry->name)) << name;
    }
}

TEST(GameClient, EachOfTwoClientsIsFound) {
    test::TempDir dir;
    auto first = std::make_unique<test::NamedProcess>(dir / "a", "tkclient_nourl.exe");
    test::NamedProcess second(dir / "b", "tkclient_nourl.exe");
    ASSERT_TRUE(listed(first->pid()) && listed(second.pid()));
    EXPECT_TRUE(is_game_running());
    // The first one gone, the second is still found on its own.
    const auto first_pid = first->pid();
    first.reset();
    ASSERT_FALSE(listed(first_pid));
    EXPECT_TRUE(is_game_running());
}

}  // namespace
}  // namespace dm
