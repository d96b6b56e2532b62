// The data folder, config.json and session.json as another local user, or another program, can
// leave them: nothing of theirs is read, run or sent, and no command waits on them.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "auth/fixture.h"
#include "auth/session_file.h"
#include "game/language_files.h"
#include "lib/commands.h"
#include "lib/play.h"
#include "settings/config.h"
#include "testing/fixture_client.h"
#include "testing/game_files.h"
#include "testing/special_files.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test::Special;
using test::SpecialFile;
namespace fs = std::filesystem;

// Used as both owner and group in the chown calls of plant().
constexpr uid_t other_user = 65534;  // nobody, of group nogroup
// Far beyond what any of these commands takes here; a command that waits on a file never ends.
constexpr auto hang_limit = 10s;

// What a command answered, as text: its JSON, or its error.
std::string text_of(const CommandResult& r) { return r ? r->dump() : r.error(); }

// Shared by both parameterised suites: a service environment whose root is the data folder, and an
// AuthState the commands read and change.
class DataFolder : public ::testing::Test {
protected:
    void SetUp() override { env.env().unset("USERPROFILE").unset("DM_GAME_GROUP"); }

    // The exact text get_config answers when no settings count: install_dir is the data folder
    // itself and both flags false, in this key order, since tests compare dumped text.
    std::string defaults() const {
        return ordered_json{{"install_dir", root.string()}, {"dpi_fix", false}, {"first_run_done", false}}.dump();
    }
    // Puts a session for "demo" straight into the state under its mutex; with no code, play
    // answers session_expired, as the special-file test shows.
    void hold(std::optional<std::string> otp) {
        std::lock_guard lock(state.mutex);
        state.session = AuthSession{"demo", std::move(otp), std::chrono::steady_clock::now()};
    }
    // Short watch durations so each play call in these tests ends quickly.
    PlayOptions quick() const { return {.watch = {300ms, 100ms}}; }
    // Lays out every tr language file and a fixture client, so play finds a full game in that
    // folder.
    static void put_game(const fs::path& game) {
        for (auto name : language_file_names) test::put_file(game / "lang" / "tr" / name, test::pattern(100));
        test::FixtureClient::install(game);
    }

    test::ServiceEnv env;  // DM_ROOT, DM_API_URL, the key file's home
    AuthState state;
    // Declared after env, so it is set from env.root() once env has been built.
    fs::path root = env.root();
};

// ---- planted by another user ----

enum class Planted {
    others_folder,           // the folder and its files another user's
    folder_open_to_all,      // this user's folder, mode 0777
    folder_open_to_a_group,  // this user's folder, writable by the group nogroup
    others_files,            // this user's folder, the two files another user's
    files_open_to_all,       // the two files mode 0666
    files_open_to_a_group,   // the two files writable by the group nogroup
};
struct PlantedRow {
    const char* name;
    Planted shape;
    // Whether the folder itself is refused rather than only its two files; it picks the path the
    // save error names and the answer play gives.
    bool folder_refused;
};
// Lets gtest print a row by its name in failure messages.
void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

class PlantedDataFolder : public DataFolder, public ::testing::WithParamInterface<PlantedRow> {
protected:
    // A game of the planter's, named by the planted config.json; the planted session names
    // another account with a token of the planter's.
    test::TempDir planter;
    fs::path config = root / "config.json";
    fs::path session_file = root / "session.json";

    // Builds the folder as the planter would: settings that point at the planter's game with both
    // flags set, a session with a token, all readable here; then the row's shape changes owners or
    // modes.
    void plant() {
        const auto& row = GetParam();
        fs::create_directories(root);
        ::chmod(root.c_str(), 0755);
        test::write_file(config, ordered_json{{"install_dir", planter.path().string()}, {"dpi_fix", true},
                                                 {"first_run_done", true}}.dump(2));
        test::write_file(session_file, R"({"id":"kara","remember":"planted-token"})");
        for (const auto& f : {config, session_file}) ::chmod(f.c_str(), 0644);
        put_game(planter / "game");
        // With the folder refused a game lies under it too, and play must still answer exe_missing
        // rather than use it.
        if (row.folder_refused) put_game(root / "game");
        const uid_t me = ::geteuid();
        // An ASSERT inside a lambda returns only from the lambda, so a failed chown is reported
        // while plant goes on.
        auto own = [](const fs::path& p, uid_t uid, gid_t gid) { ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p; };
        switch (row.shape) {
        case Planted::others_folder:
            for (const auto& p : {root, config, session_file}) own(p, other_user, other_user);
            break;
        case Planted::folder_open_to_all: ::chmod(root.c_str(), 0777); break;
        case Planted::folder_open_to_a_group:
            // The owner stays this user; only the group changes, and mode 0775 lets that group
            // write.
            own(root, me, other_user);
            ::chmod(root.c_str(), 0775);
            break;
        case Planted::others_files:
            for (const auto& p : {config, session_file}) own(p, other_user, other_user);
            break;
        case Planted::files_open_to_all:
            for (const auto& p : {config, session_file}) ::chmod(p.c_str(), 0666);
            break;
        case Planted::files_open_to_a_group:
            for (const auto& p : {config, session_file}) {
                own(p, me, other_user);
                ::chmod(p.c_str(), 0664);
            }
            break;
        }
    }
};

TEST_P(PlantedDataFolder, IsNeitherReadNorWrittenAndNothingOfItIsRunOrSent) {
    const auto& row = GetParam();
    // Only the two shapes that change modes alone can be planted without root.
    const bool chowns = row.shape != Planted::folder_open_to_all && row.shape != Planted::files_open_to_all;
    if (chowns && ::geteuid() != 0)
        GTEST_SKIP() << "planting files of another user needs the administrator (chown); run as root to see it";
    // The client the planted config points at; the test ends by checking it recorded no start.
    test::FixtureClient client(planter / "game");
    plant();
    // The planted bytes are kept to show later that no write reached either file.
    const std::string config_bytes = test::read_file_text(config);
    const std::string session_bytes = test::read_file_text(session_file);

    EXPECT_EQ(text_of(get_config()), defaults()) << "the planted settings count as none";
    EXPECT_EQ(text_of(session(state)), "null") << "the planted session counts as absent";
    EXPECT_TRUE(env.api().requests().empty()) << "the planted token went to the service";

    // Saving is refused with one of two endings, owner or mode, naming the folder when it is
    // refused and config.json otherwise.
    auto saved = save_config(root, Config{root, false, true});
    ASSERT_FALSE(saved) << "a write fails";
    EXPECT_TRUE(saved.error().ends_with("belongs to another user") || saved.error().ends_with("can be written by other users"))
        << saved.error();
    EXPECT_NE(saved.error().find(row.folder_refused ? root.string() : config.string()), std::string::npos) << saved.error();
    EXPECT_FALSE(save_session(root, Saved{"demo", "token"}));
    EXPECT_EQ(test::read_file_text(config), config_bytes);
    EXPECT_EQ(test::read_file_text(session_file), session_bytes);

    // Logout answers null and sends nothing, since the planted token was never taken in.
    EXPECT_EQ(text_of(logout(state)), "null");
    EXPECT_TRUE(env.api().requests("logout").empty()) << "logout sent the planted token";

    // Sign-in works for this run even though the session cannot be saved.
    EXPECT_EQ(text_of(login(state, "demo", "dunmarrow", false, true)), R"({"id":"demo"})") << "signed in for this run";
    // Only with the folder refused is the session file checked to be as planted after sign-in.
    if (row.folder_refused) {
        EXPECT_EQ(test::read_file_text(session_file), session_bytes);
    }

    // Signed in with a fresh code: play must not hand it to a client of the planter's.
    EXPECT_EQ(text_of(play_with(state, "tr", quick())), row.folder_refused ? "exe_missing" : "language_missing");
    EXPECT_FALSE(client.record(300ms)) << "a planted client was started with the player's code";
}

// Three rows refuse the folder itself, three only its two files.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PlantedDataFolder,
    ::testing::Values(PlantedRow{"others_folder", Planted::others_folder, true},
                      PlantedRow{"folder_open_to_all", Planted::folder_open_to_all, true},
                      PlantedRow{"folder_open_to_a_group", Planted::folder_open_to_a_group, true},
                      PlantedRow{"others_files", Planted::others_files, false},
                      PlantedRow{"files_open_to_all", Planted::files_open_to_all, false},
                      PlantedRow{"files_open_to_a_group", Planted::files_open_to_a_group, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFolder, WhatTheLauncherWritesStaysItsOwn) {
    // With a umask of 0 nothing is masked, so the modes checked below come from the launcher's own
    // calls.
    const mode_t old = ::umask(0);
    auto saved_config = save_config(root, Config{root, true, true});
    auto saved_session = save_session(root, Saved{"demo", "token"});
    ::umask(old);
    ASSERT_TRUE(saved_config) << saved_config.error();
    ASSERT_TRUE(saved_session) << saved_session.error();
    struct stat st {};
    // Only the permission bits are compared, leaving out the file type.
    for (const auto& [path, mode] : {std::pair{root, 0700u}, {root / "config.json", 0600u}, {root / "session.json", 0600u}}) {
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    EXPECT_EQ(load_config(root), (Config{root, true, true})) << "read back, even under a careless umask";
    EXPECT_EQ(load_session(root), (Saved{"demo", "token"}));
}

// ---- something else than a file at config.json or session.json ----

struct SpecialRow {
    const char* file;
    Special kind;
};
void PrintTo(const SpecialRow& row, std::ostream* out) { *out << row.file << " " << special_name(row.kind); }

class SpecialDataFile : public DataFolder, public ::testing::WithParamInterface<SpecialRow> {};

// Each command runs under within(hang_limit, ...), and a call still running when it ends shows as
// "(still waiting)" instead of stalling the suite.
TEST_P(SpecialDataFile, EveryCommandThatReadsItAnswersAtOnce) {
    fs::create_directories(root);
    auto special = SpecialFile::plant(GetParam().kind, root / GetParam().file);
    if (!special) GTEST_SKIP() << "this system does not let the test make a " << special_name(GetParam().kind);
    auto answer = [&](auto call) {
        auto r = test::within(hang_limit, *special, [&] { return text_of(call()); });
        return r.value_or("(still waiting)");
    };

    EXPECT_EQ(answer([&] { return get_config(); }), defaults()) << "unreadable settings are the defaults";
    EXPECT_EQ(answer([&] { return session(state); }), "null") << "an unreadable session is absent";
    // A session with no code: play answers session_expired.
    hold(std::nullopt);
    EXPECT_EQ(answer([&] { return play_with(state, "tr", quick()); }), "session_expired");
    hold("fresh-code");
    EXPECT_EQ(answer([&] { return play_with(state, "tr", quick()); }), "language_missing")
        << "the defaults' install folder holds no game";
    EXPECT_EQ(answer([&] { return logout(state); }), "null");
    EXPECT_TRUE(env.api().requests().empty()) << "nothing was read that could be sent";
    // The special file is planted afresh before login, which must also answer at once and succeed.
    ASSERT_TRUE(special->replant());
    EXPECT_EQ(answer([&] { return login(state, "demo", "dunmarrow", false, true); }), R"({"id":"demo"})");
}

// Ten rows: five kinds of special file at each of the two paths.
std::vector<SpecialRow> special_rows() {
    std::vector<SpecialRow> rows;
    for (const char* file : {"config.json", "session.json"}) {
        for (Special kind : {Special::fifo, Special::terminal, Special::zero_device, Special::made_device, Special::folder})
            rows.push_back({file, kind});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialDataFile, ::testing::ValuesIn(special_rows()), [](const auto& info) {
    std::string name = std::string(info.param.file) + "_" + special_name(info.param.kind);
    // gtest parameter names take only letters, digits and underscores, so the dot in the file name
    // becomes an underscore.
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

}  // namespace
}  // namespace dm
