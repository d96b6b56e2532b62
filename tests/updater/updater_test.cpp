/*
 * Exercises the Updater end to end against a development game service that serves an update feed
 * and a fixture program as the update artifact. Each UpdaterTest builds a temporary install folder
 * holding a small shell-script launcher with mode 0751, and `settings()` points an UpdaterSettings
 * at that launcher and at the service's feed. A `check` yields a record whose rid is then handed
 * to `download`, `install` or `download_and_install`, so calls must go in that order. A later
 * check replaces the earlier record, and after an install the rid is used up. Failing paths are
 * expected to leave the folder exactly as SetUp made it.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "devservice/dev_service.h"
#include "testing/child_process.h"
#include "testing/closed_port.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"
#include "testing/trusted_roots.h"
#include "updater/minisign_program.h"
#include "updater/restart.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using dev::FeedFault;

// The artifact the feed offers; after a successful install the launcher's bytes must equal this
// file's.
const fs::path fixture_program = DM_BINARY_DIR "/tools/update_fixture/dm_update_fixture";

// Base64-encodes the raw bytes of the development public key file in the original variant, the
// form UpdaterSettings.pubkey is given in.
std::string dev_pubkey_base64() {
    const std::string file = test::read_file_text(test::dev_public_key);
    std::string out(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so
    // dropping one character leaves only the encoded text.
    out.resize(out.size() - 1);
    return out;
}

// Records download events so a test can compare their order, however the transfer was split.
class RecordingEvents : public DownloadEvents {
public:
    void started(std::optional<std::uint64_t> length) override {
        // An unknown length is logged as "started:?", a known one as, say, "started:1000".
        log.push_back("started:" + (length ? std::to_string(*length) : std::string("?")));
    }
    void chunk(std::size_t bytes) override {
        // Consecutive chunk calls collapse into one "chunk" entry: three chunks of 400, 400 and
        // 200 bytes log a single "chunk" while `received` grows to 1000.
        if (log.empty() || log.back() != "chunk") log.push_back("chunk");
        received += bytes;
    }
    void finished() override { log.push_back("finished"); }

    std::vector<std::string> log;
    std::uint64_t received = 0;
};

class UpdaterTest : public ::testing::Test {
protected:
    // The launcher gets the unusual mode 0751, so a test can tell that an install kept the old
    // mode rather than writing a default one.
    void SetUp() override {
        fs::create_directories(folder);
        test::write_file(launcher, old_bytes);
        ::chmod(launcher.c_str(), 0751);
    }

    // Plain http is allowed because the development service serves the feed over http; a current
    // version of 0.0.2 makes an offered 0.0.3 newer.
    UpdaterSettings settings(std::string current = "0.0.2") const {
        UpdaterSettings s;
        s.endpoint = service.update_feed_url();
        s.pubkey = dev_pubkey_base64();
        s.current_version = std::move(current);
        s.launcher = launcher;
        s.allow_plain_http = true;
        return s;
    }

    void offer(const std::string& version, bool legacy = false) {
        // Publishes the fixture program under `version`; `legacy` has the feed sign it with its
        // legacy signature form.
        service.update_feed().offer({.version = version, .artifact = fixture_program, .legacy_signature = legacy});
    }

    // Checks and returns the update's resource id.
    std::uint32_t found(const UpdaterSettings& s) {
        // Failures are recorded with EXPECT so the test goes on, and 0 is returned when the check
        // errs or finds nothing.
        auto record = updater.check(s);
        EXPECT_TRUE(record) << record.error();
        EXPECT_TRUE(record && *record);
        return record && *record ? (*record)->rid : 0;
    }

    // Lists the install folder, so a test can see that no staged or temporary file was left beside
    // the launcher.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }

    // The state every refused or failed install must leave: old bytes, mode 0751, and the launcher
    // as the folder's only entry.
    void expect_untouched() const {
        EXPECT_EQ(test::read_file_text(launcher), old_bytes);
        EXPECT_EQ(fs::status(launcher).permissions(), static_cast<fs::perms>(0751));
        EXPECT_EQ(entries(), std::set<std::string>{"dunmarrow"});
    }

    // Members initialise in declaration order, and the service and both paths are built from
    // `dir`, so `dir` has to stay first.
    test::TempDir dir;
    dev::DevService service{{.content_folder = dir.path()}};
    fs::path folder = dir / "install";
    fs::path launcher = folder / "dunmarrow";
    const std::string old_bytes = "#!/bin/sh\necho the old launcher\n";
    // One Updater per test; its records carry over from one check to the next within the test.
    Updater updater;
};

// Numeric parts compare as numbers (0.0.9 is older than 0.0.10), a release is newer than its own
// prerelease, and prerelease counters compare numerically (beta.2 is older than beta.11).
TEST_F(UpdaterTest, CheckAnswersAnUpdateOnlyForANewerVersion) {
    struct Case {
        const char* current;
        const char* offered;
        bool newer;
    } cases[] = {
        {"0.0.2", "0.0.3", true},          {"0.0.3", "0.0.3", false},         {"0.0.4", "0.0.3", false},
        {"0.0.9", "0.0.10", true},         {"0.0.10", "0.0.9", false},        {"1.0.0-rc.1", "1.0.0", true},
        {"1.0.0", "1.0.0-rc.2", false},    {"1.0.0-beta.2", "1.0.0-beta.11", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", false},
    };
    // Each check that finds an update must hand out a larger rid than the one before.
    std::uint32_t last_rid = 0;
    for (const auto& c : cases) {
        offer(c.offered);
        auto record = updater.check(settings(c.current));
        ASSERT_TRUE(record) << c.offered << ": " << record.error();
        // An Ok result with no value means "no update", which is different from a failed check.
        ASSERT_EQ(record->has_value(), c.newer) << c.current << " -> " << c.offered;
        if (!c.newer) continue;
        const auto& r = **record;
        EXPECT_GT(r.rid, last_rid);
        last_rid = r.rid;
        // The date and body come from the development feed; the record also echoes the current
        // version it was checked against.
        EXPECT_EQ(to_json(r), nlohmann::json({{"rid", r.rid},
                                               {"version", c.offered},
                                               {"currentVersion", c.current},
                                               {"date", "2026-12-16T09:00:00Z"},
                                               {"body", "A newer launcher."}}));
    }
}

TEST_F(UpdaterTest, CheckFailuresAreErrorsAndAWithdrawnFeedOffersNothing) {
    offer("0.0.3");
    // A withdrawn feed is still a successful check, just one that offers nothing.
    service.update_feed().set_fault(FeedFault::withdrawn);
    auto none = updater.check(settings());
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    // Each of these feed faults must turn the check into an error.
    for (auto fault : {FeedFault::not_found, FeedFault::endless_feed, FeedFault::redirect_to_file}) {
        service.update_feed().set_fault(fault);
        EXPECT_FALSE(updater.check(settings())) << static_cast<int>(fault);
    }
    service.update_feed().set_fault(FeedFault::none);

    auto offline = settings();
    // A port nothing listens on, so the connection itself fails.
    offline.endpoint = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/launcher/latest.json";
    EXPECT_FALSE(updater.check(offline));
    auto plain = settings();
    plain.allow_plain_http = false;  // a release build takes only https
    auto refused = updater.check(plain);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not an https address"), std::string::npos) << refused.error();

    // In turn: cut-off JSON, an array, a numeric version, and a version with no platform entries;
    // each must be an error.
    for (const char* body : {"{", "[]", R"({"version":3,"platforms":{}})", R"({"version":"0.0.3","platforms":{}})"}) {
        service.update_feed().set_feed_reply(200, body);
        EXPECT_FALSE(updater.check(settings())) << body;
    }
    // One MiB of spaces ahead of the object must still end in an error.
    service.update_feed().set_feed_reply(200, std::string(1 << 20, ' ') + "{}");
    EXPECT_FALSE(updater.check(settings()));
}

// A release build takes only https: a feed or an update whose https address redirects to plain
// http is refused before anything is asked over http.
TEST_F(UpdaterTest, AnHttpsFeedOrUpdateNeverGoesOnOverHttp) {
    // A second service over TLS with its own certificate, which `roots` is built from for the
    // length of the test.
    dev::DevService secure({.content_folder = dir.path(), .self_signed_tls = true});
    test::TrustedRoots roots(secure.certificate_pem());
    offer("0.0.3");  // on the plain service
    auto release = settings();
    release.allow_plain_http = false;

    // The https feed address redirects to the plain feed; a request count of zero on the plain
    // feed shows the redirect was refused without being followed.
    release.endpoint = secure.redirect("/launcher/latest.json", 302, service.update_feed_url());
    auto feed_refused = updater.check(release);
    EXPECT_FALSE(feed_refused) << "the plain feed was read";
    EXPECT_EQ(service.update_feed().feed_requests(), 0);

    // The https feed names an https address for the update that redirects to the plain download.
    auto feed = nlohmann::json::parse(service.update_feed().feed_text());
    // The update's address for linux-x86_64 becomes an https redirect to the plain artifact, while
    // the feed itself stays on https.
    auto& url = feed["platforms"]["linux-x86_64"]["url"];
    url = secure.redirect("/update", 302, url.get<std::string>());
    secure.update_feed().set_feed_reply(200, feed.dump());
    release.endpoint = secure.update_feed_url();
    // The check succeeds, since feed and update address are both https; only the download may
    // fail.
    const auto rid = found(release);
    RecordingEvents events;
    auto done = updater.download_and_install(release, rid, events);
    ASSERT_FALSE(done) << "installed from plain http";
    // No artifact request and nothing received by the plain service, so nothing was fetched over
    // http.
    EXPECT_EQ(service.update_feed().artifact_requests(), 0);
    EXPECT_TRUE(service.received().empty());
    expect_untouched();
}

TEST_F(UpdaterTest, DownloadAndInstallReplacesTheLauncherKeepingItsMode) {
    const std::string fresh = test::read_file_text(fixture_program);
    // Both the current and the legacy signature forms must install.
    for (bool legacy : {false, true}) {
        // Restored on each pass, since the first pass replaces the launcher.
        test::write_file(launcher, old_bytes);
        offer("0.0.3", legacy);
        const auto s = settings();
        const auto rid = found(s);
        RecordingEvents events;
        auto done = updater.download_and_install(s, rid, events);
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(test::read_file_text(launcher) == fresh);
        EXPECT_EQ(fs::status(launcher).permissions(), static_cast<fs::perms>(0751));
        EXPECT_EQ(entries(), std::set<std::string>{"dunmarrow"});
        // The length is known up front and equals the artifact's size; the chunks collapse into
        // one entry.
        EXPECT_EQ(events.log, (std::vector<std::string>{"started:" + std::to_string(fresh.size()), "chunk", "finished"}));
        EXPECT_EQ(events.received, fresh.size());
        // The update is used up.
        RecordingEvents again;
        // Using the same rid a second time must fail.
        EXPECT_FALSE(updater.download_and_install(s, rid, again));
    }
}

TEST_F(UpdaterTest, DownloadStagesAndInstallPutsInPlace) {
    offer("0.0.3");
    const auto s = settings();
    const auto rid = found(s);
    // Install without a prior download has nothing staged and must fail.
    EXPECT_FALSE(updater.install(s, rid));  // nothing downloaded yet
    RecordingEvents events;
    ASSERT_TRUE(updater.download(s, rid, events));
    EXPECT_EQ(test::read_file_text(launcher), old_bytes);
    // Download alone only stages the artifact beside the launcher, leaving the launcher as it was.
    EXPECT_EQ(entries().size(), 2u);  // the launcher and the staged update beside it
    // A later check drops the staged update with its record.
    const auto next = found(s);
    EXPECT_NE(next, rid);
    EXPECT_FALSE(updater.install(s, rid));
    expect_untouched();
    ASSERT_TRUE(updater.download(s, next, events));
    ASSERT_TRUE(updater.install(s, next));
    EXPECT_TRUE(test::read_file_text(launcher) == test::read_file_text(fixture_program));
}

TEST_F(UpdaterTest, RefusedOrBrokenDownloadsLeaveTheLauncherAsItWas) {
    // Each fault with a piece of text its error message must contain.
    struct Case {
        FeedFault fault;
        const char* why;
    } cases[] = {
        {FeedFault::bad_signature, "does not match the file"},
        {FeedFault::other_key, "not with the trusted key"},
        {FeedFault::other_version, "not for version 0.0.3"},
        {FeedFault::other_platform, "not for version 0.0.3 on linux-x86_64"},
        {FeedFault::truncated_artifact, "download"},
        {FeedFault::endless_artifact, "larger than"},
    };
    for (bool legacy : {false, true}) {
        offer("0.0.3", legacy);
        for (const auto& c : cases) {
            service.update_feed().set_fault(c.fault);
            auto s = settings();
            // 4 << 20 is 4194304 bytes, the cap that the endless artifact must run into.
            s.max_artifact_bytes = 4 << 20;
            // A fresh check for each case, since each attempt uses up or drops the record.
            const auto rid = found(s);
            RecordingEvents events;
            auto done = updater.download_and_install(s, rid, events);
            ASSERT_FALSE(done) << static_cast<int>(c.fault);
            EXPECT_NE(done.error().find(c.why), std::string::npos) << done.error();
            expect_untouched();
        }
    }
}

TEST_F(UpdaterTest, AFullDiskLeavesTheLauncherAsItWas) {
    offer("0.0.3");
    const auto s = settings();
    const auto rid = found(s);
    RecordingEvents events;
    // Starts Ok so the result can be assigned inside the scope below.
    Status<> done = Ok{};
    {
        // Caps written file size at half the artifact, so staging fails partway; the cap ends with
        // the scope, before anything else is written.
        test::FileSizeLimit full(fs::file_size(fixture_program) / 2);
        done = updater.download_and_install(s, rid, events);
    }
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("File too large"), std::string::npos) << done.error();
    expect_untouched();
}

// The install folder is made read-only while its parent stays writable, so the refusal comes from
// the install folder alone.
TEST_F(UpdaterTest, AFolderTheUserCannotWriteFailsCleanly) {
    offer("0.0.3");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // Runs a whole check and install and reduces the result to a text, so the same outcome can
    // come back through a pipe from a child.
    auto attempt = [&]() -> std::string {
        const auto s = settings();
        auto record = updater.check(s);
        if (!record || !*record) return "no update found";
        RecordingEvents events;
        auto done = updater.download_and_install(s, (*record)->rid, events);
        return done ? "installed" : done.error();
    };
    std::string outcome;
    // Root ignores the 0555 mode, so as root the attempt runs in a forked child under another user
    // and group.
    if (::geteuid() != 0) {
        outcome = attempt();
    } else {
        // Root writes anywhere: the attempt runs in a child as an ordinary user.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(out[0]);
            // The group is changed first, because once the user id is dropped the process can no
            // longer change its group.
            std::string text = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? attempt() : "cannot drop root";
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(out[1]);
        char buffer[4096];
        // Reads until end of file, which comes when the child exits and its end of the pipe is
        // closed.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
    }
    ::chmod(folder.c_str(), 0755);
    // The outcome holds the system's error text for the refused write; the mode was put back just
    // before, so the temporary folder can be removed.
    EXPECT_NE(outcome.find("Permission denied"), std::string::npos) << outcome;
    expect_untouched();
}

// Run only as the child of the test below: installs the update over its own file and restarts.
TEST(UpdaterProbe, InstallsOverItselfAndRestarts) {
    // The parent test sets this variable; without it the probe is skipped when the suite runs
    // normally.
    const char* feed = std::getenv("DM_UPDATER_PROBE_FEED");
    if (!feed) GTEST_SKIP() << "run by UpdaterTest.RestartAfterAnInstallRunsTheNewFile";
    // The probe's own executable is the launcher it updates.
    const fs::path self = launcher_file();
    UpdaterSettings s;
    s.endpoint = feed;
    s.pubkey = dev_pubkey_base64();
    s.current_version = "0.0.2";
    s.launcher = self;
    s.allow_plain_http = true;
    Updater updater;
    auto record = updater.check(s);
    ASSERT_TRUE(record && *record);
    RecordingEvents events;
    auto done = updater.download_and_install(s, (*record)->rid, events);
    ASSERT_TRUE(done) << done.error();
    // On success restart_launcher does not come back, so reaching the next line means the restart
    // failed.
    auto failed = restart_launcher(launcher_file(), own_arguments());
    FAIL() << failed.error();
}

// The launcher here is a copy of this test program; run with the probe filter, it updates itself
// and restarts into the fixture program.
TEST_F(UpdaterTest, RestartAfterAnInstallRunsTheNewFile) {
    // The "launcher" is a copy of this test program, started from its own folder.
    fs::copy_file("/proc/self/exe", launcher, fs::copy_options::overwrite_existing);
    ::chmod(launcher.c_str(), 0755);
    offer("0.0.3");
    const auto record = dir / "started.json";
    const std::string feed_env = "DM_UPDATER_PROBE_FEED=" + service.update_feed_url();
    // The fixture program, once started, writes a record of its executable and arguments to this
    // file.
    const std::string record_env = "DM_UPDATE_RECORD=" + record.string();
    // The filter makes the copy run only the probe; the extra arguments show that the restart
    // passes every argument on unchanged.
    std::vector<std::string> args = {launcher.string(), "--gtest_filter=UpdaterProbe.*", "an argument", "--x=1"};
    const pid_t pid = test::spawn(args, test::environment_with({feed_env, record_env}));
    ASSERT_GT(pid, 0);
    const int status = test::wait_status(pid);
    ASSERT_NE(status, -1);
    // A zero exit comes from the fixture program after the restart; a failing probe exits
    // non-zero.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_TRUE(test::read_file_text(launcher) == test::read_file_text(fixture_program));
    // The copy's 0755 mode must survive the install.
    EXPECT_EQ(fs::status(launcher).permissions(), static_cast<fs::perms>(0755));
    auto started = nlohmann::json::parse(test::read_file_text(record));
    EXPECT_EQ(started["exe"], launcher.string());
    EXPECT_EQ(started["args"], nlohmann::json(args));
}

}  // namespace
}  // namespace dm
