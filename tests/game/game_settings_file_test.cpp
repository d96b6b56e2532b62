/*
 * write_game_settings_file puts a default Config.ini under the folder that USERPROFILE names;
 * these tests pin its exact bytes, show that anything already at that path is left as it is, and
 * cover an unset, empty or blocked profile. The fixture points USERPROFILE at a fresh temporary
 * folder before each test.
 */
#include "game/game_settings_file.h"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/game_files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::read_file_text;
namespace fs = std::filesystem;

class GameSettingsFile : public ::testing::Test {
protected:
    test::TempDir profile;
    test::ScopedEnv env;
    fs::path file = profile / "Documents/Quellborn/Config/Config.ini";

    void SetUp() override { env.set("USERPROFILE", profile.path().string()); }
};

TEST_F(GameSettingsFile, WritesTheDefaultByteForByteIntoNewFolders) {
    write_game_settings_file();
    const std::string text = read_file_text(file);
    // Size, newline count, LF-only endings and the final newline are checked before the full text;
    // the literal below meets each of them.
    EXPECT_EQ(text.size(), 324u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text,
              "[ScreenConfig]\nCurrentScreenResolution=4\nCurrentScreenMode=0\n[GraphicQualityConfig]\n"
              "CurrentGraphicQuality=4\nCurrentAlienFX=0\n[MouseSensitivityConfig]\nCurrentMouseSensitivity=0.4\n"
              "[ReverseMouseConfig]\nCurrentReverseMouse=0\n[SoundVolumeConfig]\nCurrentBGMVolume=1.000000\n"
              "CurrentEffectVolue=1.000000\nCurrentMasterVolume=1.000000\n");
}

TEST_F(GameSettingsFile, AnythingOfThatNameIsLeftAlone) {
    // What may already be at the path: an empty file, a user's file with CRLF, a folder and a link
    // to a file that does not exist.
    const std::function<void()> present[] = {
        [&] { test::put_file(file, ""); },
        [&] { test::put_file(file, "[Mine]\nkeep=1\r\n"); },
        [&] { fs::create_directories(file); },
        [&] {
            fs::create_directories(file.parent_path());
            fs::create_symlink(profile / "elsewhere.ini", file);  // leads nowhere: not written through
        },
    };
    for (const auto& make : present) {
        fs::remove_all(profile / "Documents");
        make();
        // A folder or a dangling link has no text to compare, so for those only the link target's
        // absence is checked.
        const auto before = fs::is_regular_file(file) ? read_file_text(file) : "";
        write_game_settings_file();
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(read_file_text(file), before);
        }
        // Following the dangling link while writing would create elsewhere.ini.
        EXPECT_FALSE(fs::exists(profile / "elsewhere.ini"));
    }
    // The parent folders remain after the last case, though the file itself was never written.
    EXPECT_TRUE(fs::is_directory(profile / "Documents/Quellborn/Config"));
}

TEST_F(GameSettingsFile, UnsetProfileWritesNothingAndEmptyIsRelative) {
    test::TempDir cwd;
    const auto old = fs::current_path();
    fs::current_path(cwd.path());
    // Unset, game_settings_file gives no path and nothing is written anywhere, not even relative
    // to the current folder.
    env.unset("USERPROFILE");
    EXPECT_FALSE(game_settings_file());
    write_game_settings_file();
    EXPECT_TRUE(fs::is_empty(cwd.path()));

    // An empty profile yields a relative path, resolved against the current folder, which is why
    // the test moved into cwd first.
    env.set("USERPROFILE", "");
    EXPECT_EQ(game_settings_file(), fs::path("Documents/Quellborn/Config/Config.ini"));
    write_game_settings_file();
    EXPECT_EQ(read_file_text(cwd / "Documents/Quellborn/Config/Config.ini"), default_game_settings);
    fs::current_path(old);
}

TEST_F(GameSettingsFile, FolderThatCannotBeCreatedEndsTheStepSilently) {
    // A file named Documents blocks the folders; the call reports nothing and the file stays
    // unchanged.
    test::put_file(profile / "Documents", "a file where the folder should be");
    write_game_settings_file();
    EXPECT_EQ(read_file_text(profile / "Documents"), "a file where the folder should be");
}

}  // namespace
}  // namespace dm
