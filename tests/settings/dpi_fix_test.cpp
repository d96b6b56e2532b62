/*
 * Checks the reg command lines that turn the high-DPI compatibility layer on and off for the game
 * client, and how apply_dpi_fix runs the reg found on PATH and maps its outcome. The client is
 * game/bin/tkclient_nourl.exe under the given folder. FakeReg's folder is the whole PATH, so its
 * recorded calls and chosen exit code drive the checks.
 */
#include "settings/dpi_fix.h"

#include <gtest/gtest.h>

#include "testing/fake_reg.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::FakeReg;
using test::ScopedEnv;
using test::TempDir;

const std::string key = "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

TEST(DpiFix, ArgumentLists) {
    // Ties compat_layers_key to the length of the key text above.
    ASSERT_EQ(compat_layers_key.size(), 71u);
    // Adding writes the layer as a REG_SZ, with the client's full path as the value name; /f
    // overwrites without a prompt.
    EXPECT_EQ(dpi_fix_arguments("C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe", true),
              (std::vector<std::string>{"add", key, "/v", "C:\\Program Files\\Dunmarrow\\game\\bin\\tkclient_nourl.exe",
                                        "/t", "REG_SZ", "/d", "~ HIGHDPIAWARE", "/f"}));
    EXPECT_EQ(dpi_fix_arguments("/games/game/bin/tkclient_nourl.exe", false),
              (std::vector<std::string>{"delete", key, "/v", "/games/game/bin/tkclient_nourl.exe", "/f"}));
}

TEST(DpiFix, ExitCodeCountsOnlyWhenAdding) {
    TempDir dir;
    FakeReg reg(dir / "fake");
    ScopedEnv env;
    env.set("PATH", reg.folder().string());
    const auto game = dir / "Oyun Klasörü" / "game";
    const std::string client = (game / "bin/tkclient_nourl.exe").string();

    EXPECT_TRUE(apply_dpi_fix(game, true));
    EXPECT_TRUE(apply_dpi_fix(game, false));
    // From here, every run exits with 1.
    reg.set_exit_code(1);
    auto failed = apply_dpi_fix(game, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "dpi_failed");
    EXPECT_TRUE(apply_dpi_fix(game, false)) << "a value that is not there is no failure";

    auto calls = reg.calls();
    // All four runs are recorded, the failed one included.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], dpi_fix_arguments(client, true));
    EXPECT_EQ(calls[1], dpi_fix_arguments(client, false));
}

TEST(DpiFix, InvalidUnicodeInThePathBecomesReplacementCharacters) {
    TempDir dir;
    FakeReg reg(dir / "fake");
    ScopedEnv env;
    env.set("PATH", reg.folder().string());
    ASSERT_TRUE(apply_dpi_fix("/games/\xFF/game", true));
    ASSERT_EQ(reg.calls().size(), 1u);
    // The 0xFF byte is replaced, not passed on or rejected.
    EXPECT_EQ(reg.calls()[0][3], "/games/\xEF\xBF\xBD/game/bin/tkclient_nourl.exe");
}

TEST(DpiFix, RegThatCannotStartGivesTheSystemsTextBothWays) {
    TempDir dir;
    // An executable file that is not a program. Starting it fails, and that failure is reported
    // for delete too, where a nonzero exit code alone would pass.
    test::write_file(dir / "reg", "\x01\x02 no program");
    std::filesystem::permissions(dir / "reg", std::filesystem::perms::owner_all);
    ScopedEnv env;
    env.set("PATH", dir.path().string());
    for (bool on : {true, false}) {
        auto applied = apply_dpi_fix(dir / "game", on);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), "Exec format error");
    }
}

}  // namespace
}  // namespace dm
