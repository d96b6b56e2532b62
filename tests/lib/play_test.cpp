// play against the development service, the fixture client and real files.
#include "lib/play.h"

#include <cstdio>
#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "auth/fixture.h"
#include "auth/session_file.h"
#include "game/client_launch.h"
#include "game/game_settings_file.h"
#include "game/language_files.h"
#include "lib/commands.h"
#include "game/game_client.h"
#include "testing/closed_port.h"
#include "testing/fixture_client.h"
#include "testing/game_files.h"
#include "testing/named_process.h"
#include "testing/windows_split.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FixtureClient;
using test::digest_of;
using test::pattern;
using test::put_file;
using test::read_file_text;
namespace fs = std::filesystem;

// Builds the ten arguments the client is expected to receive, in order: publisher, language,
// server group, login id and code. The values sit at odd indexes, so index 3 is the language, 5
// the group, 7 the id and 9 the code, which is how client_args and the tests below index them.
std::vector<std::string> ten(const std::string& group, const std::string& id, const std::string& otp) {
    return {"-Publisher", "QZ", "-Language", "TR", "-ServerGroup", group, "-LoginID", id, "-LoginOTP", otp};
}

// Each test gets its own service environment, a temporary profile folder, a fixture client
// installed in the game folder and a fresh AuthState. The helpers below put a session into that
// state, run play_with and read back what the client was started with.
class Play : public ::testing::Test {
protected:
    test::ServiceEnv env;  // DM_ROOT, DM_API_URL; the install folder is the data folder
    // Becomes USERPROFILE in SetUp, so the game's settings file lands in this temporary folder and
    // tests can check whether it is empty.
    test::TempDir profile;
    fs::path game = env.root() / "game";
    fs::path data = game / "Data";
    std::unique_ptr<FixtureClient> client;
    AuthState state;
    // Every time the tests set or compare is measured from this one instant, so a code's age is
    // exactly the offset given to `at`.
    Clock::time_point t0 = Clock::now();
    // With now at t0 + 1s, a code issued at t0 is one second old, well inside the stored code's
    // lifetime. The watch is short so answers return quickly. The four-second test clears it to
    // get the full wait.
    PlayOptions quick{.now = [this] { return t0 + 1s; }, .watch = {300ms, 100ms}};

    void SetUp() override {
        // Unsetting DM_GAME_GROUP makes the client receive the default group DM_PROD, which
        // `ten("DM_PROD", ...)` expects.
        env.env().set("USERPROFILE", profile.path().string()).unset("DM_GAME_GROUP");
        put_language_files();
        client = std::make_unique<FixtureClient>(game);
    }
    // Writes every language file for "tr" and "en" under game/lang, 10000 bytes each.
    void put_language_files() {
        for (const char* code : {"tr", "en"}) {
            // The seeds step by one per file from 10 for Turkish and 20 for English. Every file
            // then has its own content, and a digest tells which language and which name a copy
            // came from.
            unsigned seed = code[0] == 't' ? 10 : 20;
            for (auto name : language_file_names) put_file(game / "lang" / code / name, pattern(10000, seed++));
        }
    }

    // Signs in through the service, optionally remembered, with the code issued at t0.
    std::string sign_in(bool remember, const std::string& id = "demo", const std::string& password = "dunmarrow") {
        // The account must exist on the development service; a failed login is reported but the
        // test goes on.
        auto r = login(state, id, password, false, remember);
        EXPECT_TRUE(r) << r.error();
        std::lock_guard lock(state.mutex);
        // Backdates the issue time to t0 so that the `now` in the options alone decides the code's
        // age.
        state.session->issued = t0;
        return *state.session->otp;
    }
    // Puts a session straight into the state without the service. A nullopt code forces play to
    // resume the session instead of using a stored code.
    void hold(const std::string& id, std::optional<std::string> otp) {
        std::lock_guard lock(state.mutex);
        state.session = AuthSession{id, std::move(otp), t0};
    }
    std::optional<std::string> stored_code() {
        std::lock_guard lock(state.mutex);
        // Tests expect nullopt after a play that took the code, and the code unchanged when play
        // did nothing.
        return state.session ? state.session->otp : std::nullopt;
    }
    PlayOptions at(Clock::duration age) {
        PlayOptions o = quick;
        // A negative age puts the issue time after now, which play must not treat as an old code.
        o.now = [this, age] { return t0 + age; };
        return o;
    }
    std::string answer(const std::string& language, const PlayOptions& options) {
        // Ends clients left by earlier answers and forgets their record, so record() and
        // client_args describe only this run.
        client->end_all();
        client->clear_record();
        // A success carries a null JSON value and is returned as the text "null", so successes and
        // error codes compare alike.
        auto r = play_with(state, language, options);
        if (r) {
            EXPECT_TRUE(r->is_null());
            // Waits for the client's record, which a loaded machine may write after the short
            // watch, so that the next answer's end_all knows the client and ends it.
            EXPECT_TRUE(client->record());
            return "null";
        }
        return r.error();
    }
    // The client's arguments, after checking its folder and that the Windows command line of the
    // same command splits back into them.
    // Ten empty arguments when no client started, so a failed run reads as a mismatch.
    std::vector<std::string> client_args() {
        auto record = client->record();
        // A missing record yields ten empty strings, which never equals any `ten(...)` result.
        if (!record) return std::vector<std::string>(10);
        // The client must be started from the game's bin folder.
        EXPECT_EQ((*record)["cwd"], (game / "bin").string());
        const auto args = (*record)["args"].get<std::vector<std::string>>();
        if (args.size() == 10) {
            // Rebuilds the command from the same group, id and code, at indexes 5, 7 and 9. A run
            // whose arguments do not round-trip fails here.
            auto line = windows_command_line(client_command(game, args[5], {args[7], args[9]}));
            EXPECT_TRUE(line);
            // The program path is quoted, so the arguments begin two characters after its closing
            // quote and the following space.
            const auto program_end = line->find("\" ");
            EXPECT_EQ(test::split_arguments(std::string_view(*line).substr(program_end + 2)), args);
        }
        return args;
    }
    // Counts the resume requests the development service has received since its requests were last
    // cleared.
    std::size_t resumes() { return env.api().requests("resume").size(); }
};

// Every entry below `root`, links not followed, as "kind mode content": a link's target, a
// file's digest.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to `root`, so snapshots taken of the same folder at different times
    // compare entry by entry.
    std::map<std::string, std::string> all;
    // The iterator does not descend into directory links by default, so a link planted outside is
    // recorded as a link, not walked.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat looks at the entry itself. A link is reported as a link and its target is not
        // opened; a FIFO is reported as "other" and never read.
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        std::string what = S_ISLNK(st.st_mode)   ? "link " + fs::read_symlink(entry.path()).string()
                           : S_ISREG(st.st_mode) ? "file " + digest_of(read_file_text(entry.path()))
                           : S_ISDIR(st.st_mode) ? "folder"
                                                 : "other";
        char mode[8];
        // Keeps the permission and special bits as four octal digits, so a file with mode 0640
        // reads "0640 file <digest>". A change of mode alone also makes snapshots differ.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        all[fs::relative(entry.path(), root).string()] = std::string(mode) + " " + what;
    }
    return all;
}

// Each way a link or a second name below the game folder could lead `play` outside it: nothing
// there changes, content or mode, and the answer is what the shape calls for.
TEST_F(Play, NoLinkBelowTheGameFolderLeadsOutsideIt) {
    test::TempDir outside;
    const auto lay_out = [&] {
        // remove_all deletes a link without following it, so a link planted by the previous row
        // goes away and the outside content behind it stays.
        for (const auto& p : {game / "lang", game / "Data", game / "bin", outside.path()}) fs::remove_all(p);
        put_language_files();
        FixtureClient::install(game);
        // Outside language files use seed 70, so a copy taken from outside would not match
        // game/lang/tr in the final check.
        for (auto name : language_file_names) put_file(outside / "lang/tr" / name, pattern(10000, 70));
        fs::create_directories(outside / "Data");
        put_file(outside / "Data/Sound.qel", "the player's own");
        put_file(outside / "file", "the player's own");
        fs::permissions(outside / "file", static_cast<fs::perms>(0640));
        // A FIFO outside, for the row that links a source to it. Opening it for reading would
        // block with no writer.
        ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
        // A program that may not run yet: starting it through a link would have to change its mode.
        for (const auto& exe : {outside / "client", outside / "bin/tkclient_nourl.exe"}) {
            fs::create_directories(exe.parent_path());
            fs::copy_file(test::fixture_client_program(), exe);
            // Mode 0644 makes these copies not executable. Any launch through a link to them must
            // fail with launch_failed and leave the mode as snapshotted.
            fs::permissions(exe, static_cast<fs::perms>(0644));
        }
    };
    const auto exe = game / "bin/tkclient_nourl.exe";
    // Creates Data first, because the per-file rows plant their links inside it before play has
    // made it.
    const auto in_data = [&](std::string_view name) {
        fs::create_directories(data);
        return data / name;
    };
    struct Row {
        std::string what;
        std::function<void()> plant;
        std::string code;
    };
    // Each row names the shape, plants it after the layout is rebuilt, and gives the answer
    // expected. A linked Data folder still succeeds, while linked or FIFO sources and a linked bin
    // or client are refused.
    std::vector<Row> rows = {
        {"Data a link to a folder outside", [&] { fs::create_directory_symlink(outside / "Data", data); }, "null"},
        {"lang a link to a folder outside",
         [&] {
             fs::remove_all(game / "lang");
             fs::create_directory_symlink(outside / "lang", game / "lang");
         },
         "language_missing"},
        {"lang/tr a link to a folder outside",
         [&] {
             fs::remove_all(game / "lang/tr");
             fs::create_directory_symlink(outside / "lang/tr", game / "lang/tr");
         },
         "language_missing"},
        {"bin a link to a folder outside",
         [&] {
             fs::remove_all(game / "bin");
             fs::create_directory_symlink(outside / "bin", game / "bin");
         },
         "exe_missing"},
        {"the client a link to a file outside",
         [&] {
             fs::remove(exe);
             fs::create_symlink(outside / "client", exe);
         },
         "launch_failed"},
        {"the client a second name of a file outside",
         [&] {
             fs::remove(exe);
             fs::create_hard_link(outside / "client", exe);
         },
         "launch_failed"},
        {"a source a FIFO",
         [&] {
             fs::remove(game / "lang/tr/Sound.qel");
             ASSERT_EQ(::mkfifo((game / "lang/tr/Sound.qel").c_str(), 0600), 0);
         },
         "language_missing"},
        {"a source a link to a FIFO outside",
         [&] {
             fs::remove(game / "lang/tr/Sound.qel");
             fs::create_symlink(outside / "fifo", game / "lang/tr/Sound.qel");
         },
         "language_missing"},
    };
    // Two rows per language file: a link and a hard link at its place in Data. Play must end with
    // a file of its own there, so both expect success.
    for (auto name : language_file_names) {
        rows.push_back({"Data/" + std::string(name) + " a link to a file outside",
                        [&, name] { fs::create_symlink(outside / "file", in_data(name)); }, "null"});
        rows.push_back({"Data/" + std::string(name) + " a second name of a file outside",
                        [&, name] { fs::create_hard_link(outside / "file", in_data(name)); }, "null"});
    }
    for (const Row& r : rows) {
        lay_out();
        r.plant();
        // Taken after planting, so the comparison after the answer sees only what play itself
        // changed outside.
        const auto before = snapshot(outside.path());
        hold("demo", "code");
        EXPECT_EQ(answer("tr", quick), r.code) << r.what;
        EXPECT_EQ(snapshot(outside.path()), before) << r.what;
        // Only a successful run copies files into Data; the failing rows stop before that.
        if (r.code != "null") continue;
        for (auto name : language_file_names) {  // the copies are the game's own files now
            EXPECT_FALSE(fs::is_symlink(data / name)) << r.what;
            // A link count of one shows the hard link was replaced by a new file, not written
            // through.
            EXPECT_EQ(fs::hard_link_count(data / name), 1u) << r.what;
            EXPECT_EQ(read_file_text(data / name), read_file_text(game / "lang/tr" / name)) << r.what;
        }
    }
}

TEST_F(Play, AFreshCodeIsUsedWithoutAskingTheService) {
    const auto code = sign_in(true);
    // Clears the login's requests, so the counts below are play's alone.
    env.api().clear_requests();
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(client_args(), ten("DM_PROD", "demo", code));
    // Using a stored code consumes it: the state keeps the session but no code.
    EXPECT_EQ(stored_code(), std::nullopt);
    EXPECT_EQ(resumes(), 0u);
    const auto reports = env.api().requests("language");
    ASSERT_EQ(reports.size(), 1u);
    // The language report is sent once, as JSON naming the language whose files were copied.
    EXPECT_EQ(reports[0].body, R"({"lang":"tr"})");
    EXPECT_EQ(reports[0].content_type, "application/json");
}

TEST_F(Play, AStoredCodeServesUnder150SecondsThenTheSessionIsResumed) {
    const auto code = sign_in(true);
    // At 149.9 seconds the stored code is still used and the service is not asked.
    EXPECT_EQ(answer("tr", at(149900ms)), "null");
    EXPECT_EQ(client_args(), ten("DM_PROD", "demo", code));
    EXPECT_EQ(resumes(), 0u);

    // Signs in again because the previous answer consumed the code; the new one is also issued at
    // t0.
    sign_in(true);
    // At exactly 150 seconds the code counts as too old, and play resumes the session instead.
    EXPECT_EQ(answer("tr", at(150s)), "null");
    EXPECT_EQ(resumes(), 1u);
    const auto args = client_args();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[7], "demo");
    EXPECT_TRUE(env.api().otp_valid("demo", args[9]));  // a fresh code from the resumption
    EXPECT_EQ(stored_code(), std::nullopt);              // which is not stored

    // An issue time after now is no time at all.
    const auto fresh = sign_in(true);
    EXPECT_EQ(answer("tr", at(-10s)), "null");
    EXPECT_EQ(client_args(), ten("DM_PROD", "demo", fresh));
    EXPECT_EQ(resumes(), 1u);
}

TEST_F(Play, TheSecondPlayResumesAndSavesATokenTheServiceGrants) {
    const auto code = sign_in(true);
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(client_args(), ten("DM_PROD", "demo", code));
    // The session file written by the remembered sign-in, to show that a reply without a token
    // leaves it untouched.
    const auto file_before = read_file_text(env.session_file());

    EXPECT_EQ(answer("tr", quick), "null");  // same moment, no code left
    EXPECT_EQ(resumes(), 1u);
    EXPECT_EQ(read_file_text(env.session_file()), file_before);  // the reply brought no token

    // From here the service grants a token on each resumption, and play must save the newest one
    // for the account.
    env.api().set_remember_grant(dev::RememberGrant::always);
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(resumes(), 2u);
    EXPECT_EQ(load_session(env.root()), (Saved{"demo", env.api().issued_tokens().back()}));
}

TEST_F(Play, WithoutAUsableRememberedSessionItIsExpired) {
    // A sign-in that is not remembered writes no session file.
    sign_in(false);
    EXPECT_FALSE(fs::exists(env.session_file()));
    EXPECT_EQ(answer("tr", quick), "null");
    env.api().clear_requests();
    // With neither a code nor a remembered session, play answers session_expired without any
    // request to the service.
    EXPECT_EQ(answer("tr", quick), "session_expired");
    EXPECT_TRUE(env.api().requests().empty());

    // Remembered for another account: the file stays as it is.
    sign_in(true, "kara", "kuzgun123");
    const auto file = read_file_text(env.session_file());
    hold("demo", std::nullopt);
    env.api().clear_requests();
    EXPECT_EQ(answer("tr", quick), "session_expired");
    EXPECT_TRUE(env.api().requests().empty());
    EXPECT_EQ(read_file_text(env.session_file()), file);
    hold("Kara", std::nullopt);  // case counts
    EXPECT_EQ(answer("tr", quick), "session_expired");

    // An unreadable file counts as none.
    hold("kara", std::nullopt);
    // A truncated JSON object, which cannot be read as a saved session.
    test::write_file(env.session_file(), "{\"id\":\"kara\",");
    EXPECT_EQ(answer("tr", quick), "session_expired");

    // With no session at all, the answer is login_required rather than session_expired.
    state.session.reset();
    EXPECT_EQ(answer("tr", quick), "login_required");
}

TEST_F(Play, TheServicesRefusalIsTheAnswerAndTheFileStays) {
    sign_in(true);
    hold("demo", std::nullopt);
    const auto file = read_file_text(env.session_file());
    // Each refusal below comes from the resume request, since the held session has no code.
    env.api().ban("demo");
    EXPECT_EQ(answer("tr", quick), "banned");
    EXPECT_EQ(read_file_text(env.session_file()), file);
    env.api().revoke_tokens("demo");
    EXPECT_EQ(answer("tr", quick), "session_expired");
    EXPECT_EQ(read_file_text(env.session_file()), file);
    env.api().set_fault(dev::ApiFault::html_500, "resume");
    EXPECT_EQ(answer("tr", quick), "bad_response");
    env.api().set_fault(dev::ApiFault::rate_limited, "resume");
    EXPECT_EQ(answer("tr", quick), "rate_limited");
    // A port with nothing listening makes the request fail to connect, which is answered as
    // network.
    env.env().set("DM_API_URL", "http://127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(answer("tr", quick), "network");
    EXPECT_EQ(read_file_text(env.session_file()), file);
    // A zero wait returns at once, so this checks that no client wrote a record during any of
    // these answers.
    EXPECT_EQ(client->record(0ms), std::nullopt);  // never started
}

TEST_F(Play, BrokenResumptionRepliesAreBadResponseOrCarriedAsTheyCame) {
    sign_in(true);
    hold("demo", std::nullopt);
    // A successful reply without a code cannot start the client.
    env.api().set_fault(dev::ApiFault::ok_without_otp, "resume");
    EXPECT_EQ(answer("tr", quick), "bad_response");
    env.api().set_fault(dev::ApiFault::wrong_id, "resume");
    // A reply naming another account is still used: only its code reaches the client.
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(client_args()[7], "demo");  // the id that was sent, never the reply's
    env.api().set_fault(dev::ApiFault::invalid_utf8, "resume");
    EXPECT_EQ(answer("tr", quick), "null");
    // Two replacement characters in a row show each invalid byte was replaced separately, not
    // merged into one.
    EXPECT_TRUE(client_args()[9].starts_with("\xEF\xBF\xBD\xEF\xBF\xBD"));  // each bad byte one U+FFFD
}

TEST_F(Play, LanguageChoosesTheFilesAndTheReportButNeverTheClientsLanguage) {
    struct Row {
        const char* language;
        const char* code;
    };
    // Only a case-insensitive "en" selects English. A region suffix, an empty string and an
    // unknown language all fall back to Turkish.
    for (const Row& r : {Row{"EN", "en"}, Row{"En", "en"}, Row{"en", "en"}, Row{"en-US", "tr"}, Row{"", "tr"},
                         Row{"de", "tr"}}) {
        hold("demo", "code");
        env.api().clear_requests();
        EXPECT_EQ(answer(r.language, quick), "null") << r.language;
        // The client's language argument is always TR, whatever language was asked for.
        EXPECT_EQ(client_args()[3], "TR") << r.language;
        auto record = client->record();
        for (auto name : language_file_names) {
            const auto expected = digest_of(read_file_text(game / "lang" / r.code / name));
            // The fixture client records a digest of each file it found in Data, so these show
            // which language's files were copied for it.
            EXPECT_EQ((*record)["language_files"][std::string(name)], expected) << r.language << " " << name;
        }
        const auto reports = env.api().requests("language");
        ASSERT_EQ(reports.size(), 1u);
        // The report names the language actually used, so "en-US" is reported as "tr".
        EXPECT_EQ(reports[0].body, std::string(R"({"lang":")") + r.code + "\"}");
    }
}

TEST_F(Play, ServerGroupAndCredentialsWithSpacesReachTheClientWhole) {
    // A space in the id, and a space and double quotes in the code. client_args also checks that
    // they survive the Windows command line as single arguments.
    hold("iki kelime", "kod ile \"tırnak\"");
    env.env().set("DM_GAME_GROUP", "DM TEST");
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(client_args(), ten("DM TEST", "iki kelime", "kod ile \"tırnak\""));
    for (bool empty : {true, false}) {
        // An empty group and an unset one both give the default group.
        if (empty)
            env.env().set("DM_GAME_GROUP", "");
        else
            env.env().unset("DM_GAME_GROUP");
        hold("demo", "c");
        EXPECT_EQ(answer("tr", quick), "null");
        EXPECT_EQ(client_args()[5], "DM_PROD");
    }
}

TEST_F(Play, LanguageFilesAreCheckedBeforeAnyIsCopiedAndOnlyChangedOnesCopied) {
    fs::remove(game / "lang/tr/fontconfig.ini");
    // A folder where a source file should be makes the whole set unusable.
    fs::create_directory(game / "lang/tr/fontconfig.ini");
    hold("demo", "code");
    EXPECT_EQ(answer("tr", quick), "language_missing");
    // The check comes before copying, so not even the Data folder is created.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(stored_code(), std::nullopt);  // taken all the same
    fs::remove(game / "lang/tr/fontconfig.ini");
    // Seed 11 restores the original content; this is the second Turkish file written by
    // put_language_files.
    put_file(game / "lang/tr/fontconfig.ini", pattern(10000, 11));

    // Same size and the same first 8192 bytes: left as it is; anything else: copied.
    std::string same_start = read_file_text(game / "lang/tr/YorlDB_Static2.qel");
    // Byte 9000 lies beyond the first 8192 bytes and the size is unchanged, so the comparison does
    // not see the difference.
    same_start[9000] ^= 1;
    put_file(data / "YorlDB_Static2.qel", same_start);
    std::string other_start = read_file_text(game / "lang/tr/Sound.qel");
    // Byte 100 lies within the first 8192 bytes, so this file is replaced.
    other_start[100] ^= 1;
    put_file(data / "Sound.qel", other_start);
    hold("demo", "code");
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(read_file_text(data / "YorlDB_Static2.qel"), same_start);
    // Sound.qel is restored from the source. fontconfig.ini was missing from Data after the failed
    // run, so it is copied too.
    EXPECT_EQ(read_file_text(data / "Sound.qel"), read_file_text(game / "lang/tr/Sound.qel"));
    EXPECT_EQ(read_file_text(data / "fontconfig.ini"), read_file_text(game / "lang/tr/fontconfig.ini"));

    // A copy the system refuses: io, the files before it stay.
    put_file(game / "lang/tr/YorlDB_Static2.qel", pattern(5000, 99));
    fs::remove(data / "fontconfig.ini");
    // A folder at the destination makes that one copy fail.
    fs::create_directory(data / "fontconfig.ini");
    hold("demo", "code");
    EXPECT_EQ(answer("tr", quick), "io");
    // YorlDB_Static2.qel is copied before the failing fontconfig.ini, so its new content stays.
    // The failure is not rolled back.
    EXPECT_EQ(read_file_text(data / "YorlDB_Static2.qel"), pattern(5000, 99));
    // The client is not started after a failed copy.
    EXPECT_EQ(client->record(0ms), std::nullopt);
}

TEST_F(Play, TheClientMustBeThereAndStartAndRunForFourSeconds) {
    fs::remove(game / "bin/tkclient_nourl.exe");
    hold("demo", "code");
    env.api().clear_requests();
    // Files are copied and the language reported before the client is looked for, as the next two
    // checks show.
    EXPECT_EQ(answer("tr", quick), "exe_missing");
    EXPECT_EQ(env.api().requests("language").size(), 1u);  // reported before the client was looked for
    EXPECT_TRUE(fs::exists(data / "Sound.qel"));

    // A folder at the client's path exists but cannot be started.
    fs::create_directory(game / "bin/tkclient_nourl.exe");
    hold("demo", "code");
    EXPECT_EQ(answer("tr", quick), "launch_failed");
    // The settings file is written with the defaults before the launch is attempted, so it exists
    // even when the launch fails.
    EXPECT_EQ(read_file_text(profile / "Documents/Quellborn/Config/Config.ini"), default_game_settings);
    fs::remove(game / "bin/tkclient_nourl.exe");
    FixtureClient::install(game);

    // Ending after two seconds, with status 0, is still too early; running at four is started.
    PlayOptions full = quick;
    // An empty watch gives the full wait in which the client must keep running.
    full.watch = {};
    // Read by the fixture client as how many seconds to live before exiting.
    env.env().set("DM_TEST_CLIENT_LIFETIME", "2");
    hold("demo", "code");
    const auto start = Clock::now();
    EXPECT_EQ(answer("tr", full), "game_exited");
    // The early exit is noticed when it happens, not at the end of the wait.
    EXPECT_LT(Clock::now() - start, 3500ms);
    env.env().set("DM_TEST_CLIENT_LIFETIME", "60");

    hold("demo", "code");
    EXPECT_EQ(answer("tr", full), "null");
    auto record = client->record();
    ASSERT_TRUE(record);
    EXPECT_TRUE(FixtureClient::running((*record)["pid"]));  // and runs on after the answer
    EXPECT_TRUE(is_game_running());

    // While it runs, nothing is done at all.
    hold("demo", "kept");
    env.api().clear_requests();
    client->clear_record();
    // Checked before anything else: the held code stays and no request reaches the service.
    EXPECT_EQ(play_with(state, "tr", quick).error(), "game_running");
    EXPECT_EQ(stored_code(), "kept");
    EXPECT_TRUE(env.api().requests().empty());
}

TEST_F(Play, WithoutAProfileNoSettingsFileIsWrittenAndTheClientStarts) {
    // With no USERPROFILE there is no place for the settings file, and play still starts the
    // client.
    env.env().unset("USERPROFILE");
    hold("demo", "code");
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_TRUE(fs::is_empty(profile.path()));

    env.env().set("USERPROFILE", profile.path().string());
    // An existing settings file belongs to the player and is left as it is.
    test::put_file(profile / "Documents/Quellborn/Config/Config.ini", "mine");
    hold("demo", "code");
    EXPECT_EQ(answer("tr", quick), "null");
    EXPECT_EQ(read_file_text(profile / "Documents/Quellborn/Config/Config.ini"), "mine");
}

TEST_F(Play, ALanguageReportThatNeverAnswersDelaysTheStartByItsLimit) {
    // The service accepts the language report but never replies.
    env.api().set_fault(dev::ApiFault::silent, "language");
    hold("demo", "code");
    PlayOptions o = quick;
    // Caps each call to the service at one second, so the start is delayed by about that much and
    // not more.
    o.api_limit = 1s;
    const auto start = Clock::now();
    EXPECT_EQ(answer("tr", o), "null");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    // The held code still reaches the client after the report times out.
    EXPECT_EQ(client_args()[9], "code");
}

}  // namespace
}  // namespace dm
