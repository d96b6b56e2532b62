/*
 * Runs the settings commands — get_config, set_options and set_install_dir — against a temporary
 * data folder named by DM_ROOT, with PATH pointing only at a recording `reg`. get_config answers
 * compact JSON in a fixed key order. set_options saves the config first and then adds or deletes a
 * compatibility-layer value through `reg`. set_install_dir trims its argument, checks it is an
 * absolute usable folder, creates the folder and saves it. SetInstallDir skips its tests when any
 * game client already runs on the machine, since that check covers the whole machine.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "game/game_client.h"
#include "ipc/command_call.h"
#include "lib/commands.h"
#include "settings/config.h"
#include "settings/dpi_fix.h"
#include "testing/fake_reg.h"
#include "testing/named_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::FakeReg;
using test::ScopedEnv;
using test::TempDir;

// A data folder of its own (DM_ROOT) and a recording `reg` first on PATH.
class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.set("DM_ROOT", root().string());
        // PATH is replaced, not extended, so the recording reg is the only reg found.
        m_env.set("PATH", m_reg.folder().string());
    }

    // Lies below the temporary folder and is not created here; get_config must not create it
    // either.
    std::filesystem::path root() const { return m_dir / "data"; }
    std::filesystem::path config_file() const { return root() / "config.json"; }
    std::string config_bytes() const { return test::read_file_text(config_file()); }
    void write_config(const Config& c) { ASSERT_TRUE(save_config(root(), c)); }

    TempDir m_dir;
    // Declared after m_dir because its initialiser uses m_dir, and members are initialised in
    // declaration order.
    FakeReg m_reg{m_dir / "fake-reg"};
    ScopedEnv m_env;
};

TEST_F(SettingsCommands, GetConfigAnswersTheDefaultsInContractOrder) {
    auto answer = get_config();
    ASSERT_TRUE(answer) << answer.error();
    // The folder as a JSON string: Windows paths carry backslashes, which JSON escapes.
    const std::string folder = nlohmann::json(*path_to_utf8(root())).dump();
    EXPECT_EQ(Answer::success(*answer).json, R"({"install_dir":)" + folder + R"(,"dpi_fix":false,"first_run_done":false})");
    EXPECT_FALSE(std::filesystem::exists(root())) << "nothing is written";
}

TEST_F(SettingsCommands, GetConfigAnswersTheStoredSettings) {
    // The fields are the install folder, dpi_fix and first_run_done, in the order of the JSON
    // keys.
    write_config({"/oyun \"yeri\"", true, true});
    auto answer = get_config();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(Answer::success(*answer).json, R"({"install_dir":"/oyun \"yeri\"","dpi_fix":true,"first_run_done":true})");
}

TEST_F(SettingsCommands, GetConfigRefusesADefaultThatIsNotUnicode) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows variables are UTF-16: bytes that are not UTF-8 cannot be put in one";
#endif
    // The byte 0xFF cannot occur in UTF-8, so the default folder has no UTF-8 text.
    m_env.set("DM_ROOT", (m_dir / "bad\xFF").string());
    auto answer = get_config();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "path contains invalid UTF-8 characters");
}

TEST_F(SettingsCommands, SetOptionsCreatesTheFileWithTheDefaultFolder) {
#ifdef _WIN32
    // The system's own reg, in the test's own Wine prefix.
    m_env.set("PATH", *path_to_utf8(std::filesystem::path(_wgetenv(L"SystemRoot")) / L"system32"));
#endif
    auto answer = set_options(true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    // With no file yet, the default folder is saved along with dpi_fix as given and first_run_done
    // set.
    EXPECT_EQ(load_config(root()), (Config{root(), true, true}));
}

TEST_F(SettingsCommands, SetOptionsRunsRegWithExactlyTheArgumentLists) {
#ifdef _WIN32
    GTEST_SKIP() << "the recording reg is a shell script, which Windows cannot run; WindowsRegistry runs the system's reg";
#endif
    const auto install = m_dir / "Program Files" / "Dunmarrow";
    write_config({install, false, false});
    ASSERT_TRUE(set_options(true));
    ASSERT_TRUE(set_options(false));
    // first_run_done stays true after set_options(false), and dpi_fix follows the last call.
    EXPECT_EQ(load_config(root()), (Config{install, false, true})) << "first_run_done never goes back";

    const std::string client = (install / "game/bin/tkclient_nourl.exe").string();
    const std::string key = std::string(compat_layers_key);
    auto calls = m_reg.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The client path inside the install folder is the value name; "/f" overwrites without asking.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"add", key, "/v", client, "/t", "REG_SZ", "/d", "~ HIGHDPIAWARE", "/f"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"delete", key, "/v", client, "/f"}));
}

TEST_F(SettingsCommands, FailingAddAnswersDpiFailedWithTheSettingsSaved) {
#ifdef _WIN32
    GTEST_SKIP() << "the recording reg is a shell script, which Windows cannot run; WindowsRegistry runs the system's reg";
#endif
    // The recording reg exits with status 1, so the add fails after the config was saved.
    m_reg.set_exit_code(1);
    auto answer = set_options(true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "dpi_failed");
    EXPECT_EQ(load_config(root()), (Config{root(), true, true}));
    EXPECT_TRUE(set_options(false)) << "a failed delete is no failure";
}

TEST_F(SettingsCommands, RegThatCannotStartAnswersTheSystemsText) {
#ifdef _WIN32
    GTEST_SKIP() << "the recording reg is a shell script, which Windows cannot run; WindowsRegistry runs the system's reg";
#endif
    std::filesystem::create_directories(m_dir / "broken");
    // Executable but not a program, so starting it fails and the system's own error text is the
    // answer.
    test::write_file(m_dir / "broken/reg", "\x01 not a program");
    std::filesystem::permissions(m_dir / "broken/reg", std::filesystem::perms::owner_all);
    m_env.set("PATH", (m_dir / "broken").string());
    auto answer = set_options(false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Exec format error");
    // The config is saved even though reg could not start, so saving comes before running reg.
    EXPECT_EQ(load_config(root()), (Config{root(), false, true}));
}

TEST_F(SettingsCommands, SetOptionsThatCannotSaveLeavesTheRegistryAlone) {
    test::write_file(m_dir / "file", "x");
    // A path below a regular file, so creating the data folder fails with the system's text.
    m_env.set("DM_ROOT", (m_dir / "file/data").string());
    auto answer = set_options(true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Not a directory");
    // Saving failed, so reg was never called.
    EXPECT_TRUE(m_reg.calls().empty());
}

TEST_F(SettingsCommands, TheRegStandInAddsAndRemovesTheValue) {
#ifdef _WIN32
    GTEST_SKIP() << "no reg stand-in is built for Windows, which has its own reg";
#endif
    // No reg on PATH: the stand-in beside the program (the test's, here the launcher's) is used.
    m_env.set("PATH", (m_dir / "empty").string());
    auto store = m_dir / "registry.json";
    // The JSON file where the reg found beside the program keeps its values.
    m_env.set("DM_REG_FILE", store.string());
    const auto install = m_dir / "Oyun Yeri";
    write_config({install, false, false});

    ASSERT_TRUE(set_options(true));
    auto added = nlohmann::json::parse(test::read_file_text(store));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["key"], std::string(compat_layers_key));
    EXPECT_EQ(added[0]["name"], (install / "game/bin/tkclient_nourl.exe").string());
    EXPECT_EQ(added[0]["type"], "REG_SZ");
    EXPECT_EQ(added[0]["data"], "~ HIGHDPIAWARE");
    // Adding twice replaces the value, so the store still holds exactly one entry.
    ASSERT_TRUE(set_options(true)) << "adding twice leaves one value";
    EXPECT_EQ(nlohmann::json::parse(test::read_file_text(store)).size(), 1u);

    ASSERT_TRUE(set_options(false));
    EXPECT_TRUE(nlohmann::json::parse(test::read_file_text(store)).empty());
    EXPECT_TRUE(set_options(false)) << "deleting twice succeeds";
}

// The check looks at the whole machine, where other programs may run a client of their own.
class SetInstallDir : public SettingsCommands {
protected:
    void SetUp() override {
        SettingsCommands::SetUp();
        // A client started by another program would make every call answer game_running.
        if (is_game_running()) GTEST_SKIP() << "a game client runs on this machine";
    }
};

TEST_F(SetInstallDir, SavesThePathTrimmedAndKeepsTheFlags) {
    write_config({"/old", true, true});
    const std::string target = *path_to_utf8(m_dir / "Oyunlar" / path_from_utf8("Dunmarrow  iç"));
    // Leading and trailing tabs, spaces, no-break spaces (C2 A0) and the ideographic space (E3 80
    // 80) are trimmed. The double space inside the name is kept.
    auto answer = set_install_dir(" \t\xC2\xA0" + target + "\xC2\xA0\t \xE3\x80\x80");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(std::filesystem::is_directory(path_from_utf8(target)));
    EXPECT_EQ(load_config(root()), (Config{path_from_utf8(target), true, true}));
}

TEST_F(SetInstallDir, KeepsThePathAsGiven) {
    // The doubled slash, "./" and trailing slash are saved as given.
    const std::string target = m_dir.path().string() + "//Games/./x/";
    ASSERT_TRUE(set_install_dir(target));
    EXPECT_EQ(path_to_utf8(load_config(root()).install_dir), target) << "no normalisation";
}

TEST_F(SetInstallDir, RefusesPathsThatAreNotUsableFolders) {
    write_config({"/old", true, false});
    const std::string before = config_bytes();
    test::write_file(m_dir / "a file", "x");
    // Absolute on the other system only.
#ifdef _WIN32
    const std::string elsewhere_absolute = "/Games";
#else
    const std::string elsewhere_absolute = "C:\\Games";
#endif
    // Relative, drive-relative, root-relative, blank, a file, a path under a file, and one with an
    // embedded NUL. The length 9 keeps the NUL and "name" after it in the string.
    const std::string refused[] = {
        "relative/games", "C:Games", "\\Games", elsewhere_absolute, "", " \t\xC2\xA0 ", (m_dir / "a file").string(),
        (m_dir / "a file/sub").string(), m_dir.path().string() + std::string("/nul\0name", 9),
    };
    for (const std::string& path : refused) {
        auto answer = set_install_dir(path);
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error(), "bad_path") << path;
        EXPECT_EQ(config_bytes(), before) << path;
    }
    // No folder named "nul" appeared, so the path was not cut short at the NUL and then created.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "nul"));
}

TEST_F(SetInstallDir, SavingFailureAnswersItsTextAfterTheFolderIsMade) {
    test::write_file(m_dir / "file", "x");
    m_env.set("DM_ROOT", (m_dir / "file/data").string());
    auto answer = set_install_dir((m_dir / "new").string());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Not a directory");
    // The folder is created before saving the config, and stays after the save fails.
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "new"));
}

TEST_F(SettingsCommands, SetInstallDirRefusesWhileTheClientRuns) {
    write_config({"/old", false, true});
    const std::string before = config_bytes();
    // Any process named tkclient_nourl.exe counts, even outside the configured install folder.
    test::NamedProcess client(m_dir / "elsewhere/bin", "tkclient_nourl.exe");
    auto answer = set_install_dir((m_dir / "new").string());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "game_running");
    // The running client is checked before the folder is made or the config touched.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "new"));
    EXPECT_EQ(config_bytes(), before);
}

}  // namespace
}  // namespace dm
