// The install command end to end: the real service on loopback, the real game folder, the
// events the host is asked to send.
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/commands.h"
#include "testing/named_process.h"
#ifndef _WIN32
#include "testing/open_watch.h"
#endif
#include "testing/patience.h"
#include "testing/scoped_env.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using dev::Fault;
using test::pattern;
using test::put_file;

class Install : public test::ContentTest {
protected:
    test::ScopedEnv env;
    test::FakeHost host;
    std::vector<Entry> files;

    void SetUp() override {
        env.set("DM_ROOT", install_dir.path().string()).set("DM_MANIFEST_URL", service.manifest_url());
    }

    // A game of mixed sizes, folders and an empty file.
    void publish_game() {
        const std::size_t sizes[] = {0, 1, 1000, 256 * 1024, 256 * 1024 + 1, 3 << 20, 70000, 5};
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            files.push_back(publish((i % 2 ? "Data/" : "bin/") + std::to_string(i) + ".bin", pattern(sizes[i], i)));
    }
    std::string run(bool force = false) {
        auto r = install(host, force);
        if (!r) return r.error();
        return r->dump();
    }
    // The install answers at its first failure while the other downloads wind down; on Windows
    // their open folders keep the game folder from going until they end.
    void remove_game_once_let_go() {
        const auto until = std::chrono::steady_clock::now() + 20s * test::patience;
        for (;;) {
            std::error_code ec;
            std::filesystem::remove_all(game, ec);
            if (!ec && !std::filesystem::exists(game)) return;
            if (std::chrono::steady_clock::now() > until) FAIL() << "the game folder stays: " << ec.message();
            std::this_thread::sleep_for(20ms);
        }
    }
    void expect_game_in_place() {
        for (const auto& f : files) {
            EXPECT_EQ(game_file(f.path), test::read_file_text(served / f.path)) << f.path;
            EXPECT_FALSE(exists(f.path + ".part")) << f.path;
        }
    }
};

TEST_F(Install, FreshInstallPutsEveryFileInPlace) {
    publish_game();
    EXPECT_EQ(run(), "null");
    expect_game_in_place();

    std::uint64_t total = 0, most = 0;
    for (const auto& f : files) total += f.size;
    const auto events = host.events();
    ASSERT_GE(events.size(), files.size());
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "progress");
        auto payload = nlohmann::json::parse(e.payload);
        ASSERT_EQ(payload.size(), 3u);
        EXPECT_EQ(payload[1], total);
        most = std::max(most, payload[0].get<std::uint64_t>());
    }
    EXPECT_EQ(most, total);
}

TEST_F(Install, UpdateFetchesOnlyWhatChanged) {
    publish_game();
    ASSERT_EQ(run(), "null");
    put_file(served / files[3].path, pattern(files[3].size, 99));
    put_file(served / files[6].path, "shorter now");
    content.reset_counts();
    test::FakeHost update;
    ASSERT_TRUE(install(update, false));
    EXPECT_EQ(content.file_requests(), 2);
    expect_game_in_place();
    // One file found by its size, one only by its digest: every event carries both in its total.
    const std::uint64_t total = files[3].size + std::string("shorter now").size();
    std::uint64_t most = 0;
    ASSERT_FALSE(update.events().empty());
    for (const auto& e : update.events()) {
        auto payload = nlohmann::json::parse(e.payload);
        EXPECT_EQ(payload[1], total);
        most = std::max(most, payload[0].get<std::uint64_t>());
    }
    EXPECT_EQ(most, total);
}

TEST_F(Install, RepairsACorruptedFile) {
    publish_game();
    ASSERT_EQ(run(), "null");
    std::string bad = game_file(files[5].path);
    bad[12345] ^= 1;
    put_file(game / files[5].path, bad);
    content.reset_counts();
    EXPECT_EQ(run(true), "null");
    EXPECT_EQ(content.file_requests(), 1);
    expect_game_in_place();
}

TEST_F(Install, NothingPendingSendsNoEvent) {
    publish_game();
    ASSERT_EQ(run(), "null");
    for (bool force : {true, false}) {
        test::FakeHost quiet;
        content.reset_counts();
        auto r = install(quiet, force);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_TRUE(quiet.events().empty());
        EXPECT_EQ(content.file_requests(), 0);
    }
}

TEST_F(Install, AnswersTheKindOfTheFailure) {
    struct Row {
        Fault fault;
        std::string answer;
        bool part_kept;
    };
    const Row rows[] = {
        {Fault::not_found, "network", false},
        {Fault::server_error, "network", false},
        {Fault::wrong_digest, "hash_mismatch", false},
        {Fault::short_body, "network", true},
        {Fault::reset_mid_body, "network", true},
    };
    auto e = publish("bin/big.bin", pattern(600 * 1024));
    for (const auto& row : rows) {
        remove_game_once_let_go();
        content.set_fault(e.path, row.fault);
        EXPECT_EQ(run(), row.answer);
        EXPECT_EQ(exists(e.path + ".part"), row.part_kept) << row.answer;
        EXPECT_FALSE(exists(e.path));
    }
}

TEST_F(Install, RefusesWhileTheClientRuns) {
    publish_game();
    test::NamedProcess client(install_dir / "elsewhere", "TKCLIENT_NOURL.EXE");
    EXPECT_EQ(run(), "game_running");
    EXPECT_EQ(content.manifest_requests(), 0);
    EXPECT_FALSE(std::filesystem::exists(game));
}

TEST_F(Install, UnsafePathStopsBeforeAnyFolderOrRequest) {
    std::string manifest = R"({"version":"1","base_url":")" + content.base_url() + R"(","files":[)";
    for (int i = 0; i < 5; ++i) manifest += R"(["d)" + std::to_string(i) + R"(/f",1,"00"],)";
    content.set_manifest({.body = manifest + R"(["C:\\x",1,"00"]]})"});
    EXPECT_EQ(run(), "unsafe_path");
    EXPECT_FALSE(std::filesystem::exists(game));
    EXPECT_EQ(content.file_requests(), 0);

    // Files of the expected size in place, and one missing: none is read, nothing is made.
    for (int i = 0; i < 5; ++i) put_file(game / ("f" + std::to_string(i)), "x");
    manifest = R"({"version":"1","base_url":")" + content.base_url() + R"(","files":[["gone/f",1,"00"],)";
    for (int i = 0; i < 5; ++i) manifest += R"(["f)" + std::to_string(i) + R"(",1,"00"],)";
    content.set_manifest({.body = manifest + R"(["a/../b",1,"00"]]})"});
#ifdef _WIN32
    // No open notifications there (inotify): only what the refusal leaves undone is seen.
    EXPECT_EQ(run(), "unsafe_path");
#else
    test::OpenWatch watch(game);
    EXPECT_EQ(run(), "unsafe_path");
    EXPECT_EQ(watch.opens(), 0);
#endif
    EXPECT_FALSE(std::filesystem::exists(game / "gone"));
    EXPECT_EQ(content.file_requests(), 0);
}

TEST_F(Install, ManifestFailureIsPassedOn) {
    content.set_manifest({.status = 502});
    EXPECT_EQ(run(), "server_error");
    content.set_manifest({.body = "{}"});
    EXPECT_EQ(run(), "manifest_invalid");
}

TEST_F(Install, BaseAddressWithoutSlashResolvesTheSame) {
    auto e = publish("bin/a.bin", "abc");
    std::string base = content.base_url();
    base.pop_back();  // ".../files": a "/" is added, so entries still resolve below it
    for (const std::string& address : {content.base_url(), base}) {
        std::filesystem::remove_all(game);
        content.set_manifest({.body = R"(["1",")" + address + R"(",[["bin\\a.bin",3,")" + e.sha256 + R"("]]])"});
        EXPECT_EQ(run(), "null") << address;
        EXPECT_EQ(game_file("bin/a.bin"), "abc");
    }
    // An empty one becomes "/", which is no absolute URL.
    content.set_manifest({.body = R"(["1","",[["a",3,")" + e.sha256 + R"("]]])"});
    EXPECT_EQ(run(), "network");
}

TEST_F(Install, NeverMoreThanEightTransfersAtOnce) {
    // Each transfer lasts far longer than the start of eight, so all eight overlap.
    for (int i = 0; i < 24; ++i) files.push_back(publish("f" + std::to_string(i), pattern(2 << 20, i)));
    content.set_chunk_delay(50ms);
    EXPECT_EQ(run(), "null");
    EXPECT_EQ(content.peak_transfers(), 8);
    expect_game_in_place();
}

// A small file system of its own, so that writes meet a real full disk. The file installed
// before stays in place.
TEST_F(Install, FullDiskIsDiskFull) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows program cannot mount a small file system; the codes 39 and 112 map to "
                    "disk_full in WindowsDownloadErrors";
#else
    test::TempDir mount_point;
    if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    env.set("DM_ROOT", mount_point.path().string());
    files.push_back(publish("a/small.bin", pattern(1000)));
    EXPECT_EQ(run(), "null");
    files.push_back(publish("b/big.bin", pattern(3 << 20)));
    EXPECT_EQ(run(), "disk_full");
    EXPECT_TRUE(test::read_file_text(mount_point / "game/a/small.bin") == pattern(1000));
    EXPECT_FALSE(std::filesystem::exists(mount_point / "game/b/big.bin"));
    ::umount2(mount_point.path().c_str(), MNT_DETACH);
#endif
}

}  // namespace
}  // namespace dm
