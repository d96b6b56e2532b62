// The content path against a hostile server and a hostile local user: things planted in the
// game folder, answers that do not continue a file, bodies that trickle or stop, a proxy in the
// way. Each case checks the files inside and outside the game folder afterwards, and that the
// next download with a sound server completes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "download/download_entry.h"
#include "fixture.h"
#include "commands/manifest_fetch.h"
#include "testing/connect_proxy.h"
#include "testing/scoped_env.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using dev::Fault;
using Kind = DownloadError::Kind;
using test::pattern;
using test::put_file;
using test::read_file_text;

class Hostile : public test::ContentTest {
protected:
    test::TempDir outside;
    DownloadShared shared;
    std::atomic<int> progress_calls{0};

    Hostile() { use_client({}); }
    void use_client(DownloadOptions options) {
        shared.client = *DownloadClient::create(options);
        shared.total = 1 << 30;
        shared.progress = [this](std::string_view, std::uint64_t, std::uint64_t) { ++progress_calls; };
    }
    Status<DownloadError> run(const Entry& e) { return download_entry(game, content.base_url(), e, shared); }
    std::vector<std::string> outside_names() {
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(outside.path())) names.push_back(f.path().filename());
        return names;
    }
};

// A link, a hard link, a dangling link, a FIFO or a folder at the partial file: deleted, the
// file downloaded afresh, nothing outside the game folder touched or created.
TEST_F(Hostile, ThingsPlantedAtThePartialFileAreDeletedNotFollowed) {
    const std::string data = pattern(5000);
    auto e = publish("bin/a.bin", data);
    const auto part = game / "bin/a.bin.part";
    const std::string precious = data.substr(0, 1000);  // a prefix, so that it would be continued
    struct Row {
        std::string what;
        std::function<void()> plant;
    };
    const Row rows[] = {
        {"link to a file outside", [&] { std::filesystem::create_symlink(outside / "precious", part); }},
        {"hard link to a file outside", [&] { std::filesystem::create_hard_link(outside / "precious", part); }},
        {"dangling link", [&] { std::filesystem::create_symlink(outside / "created", part); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(part.c_str(), 0644), 0); }},
        {"empty folder", [&] { std::filesystem::create_directory(part); }},
    };
    for (const auto& row : rows) {
        std::filesystem::remove_all(game);
        std::filesystem::create_directories(game / "bin");
        put_file(outside / "precious", precious);
        row.plant();
        auto r = run(e);
        ASSERT_TRUE(r) << row.what << ": " << r.error().message;
        EXPECT_EQ(game_file("bin/a.bin"), data) << row.what;
        EXPECT_EQ(content.last_range("bin/a.bin"), "") << row.what << ": nothing of it was continued";
        EXPECT_EQ(read_file_text(outside / "precious"), precious) << row.what;
        EXPECT_EQ(outside_names(), std::vector<std::string>{"precious"}) << row.what;
        EXPECT_FALSE(std::filesystem::exists(part)) << row.what;
    }
}

// game/bin pointing outside: the download goes into a real game/bin, never through the link.
TEST_F(Hostile, AFolderLinkOnTheWayIsNotFollowed) {
    const std::string data = pattern(3000);
    auto e = publish("bin/sub/a.bin", data);
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(outside / "sub");
    put_file(outside / "sub/a.bin.part", data.substr(0, 10));
    std::filesystem::create_directory_symlink(outside.path(), game / "bin");
    ASSERT_TRUE(run(e));
    EXPECT_FALSE(std::filesystem::is_symlink(game / "bin"));
    EXPECT_EQ(game_file("bin/sub/a.bin"), data);
    EXPECT_EQ(read_file_text(outside / "sub/a.bin.part"), data.substr(0, 10));
    EXPECT_FALSE(std::filesystem::exists(outside / "sub/a.bin"));
}

// A link at the destination itself is replaced by the move; its target stays as it was.
TEST_F(Hostile, ALinkAtTheDestinationIsReplaced) {
    auto e = publish("a.bin", "fresh");
    put_file(outside / "target", "outside");
    std::filesystem::create_directories(game);
    std::filesystem::create_symlink(outside / "target", game / "a.bin");
    ASSERT_TRUE(run(e));
    EXPECT_FALSE(std::filesystem::is_symlink(game / "a.bin"));
    EXPECT_EQ(game_file("a.bin"), "fresh");
    EXPECT_EQ(read_file_text(outside / "target"), "outside");
}

// A 206 whose Content-Range does not continue the file exactly: the partial file goes, so the
// next install starts afresh instead of resending the same Range for ever.
TEST_F(Hostile, A206ThatDoesNotContinueTheFileStartsItAfresh) {
    const std::string data = pattern(5000);
    auto e = publish("a.bin", data);
    for (Fault fault : {Fault::shifted_range, Fault::partial_range}) {
        std::filesystem::remove_all(game);
        put_file(game / "a.bin.part", data.substr(0, 1000));
        content.set_fault("a.bin", fault);
        auto r = run(e);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::network);
        EXPECT_FALSE(exists("a.bin.part"));
        EXPECT_FALSE(exists("a.bin"));

        content.clear_faults();
        ASSERT_TRUE(run(e));
        EXPECT_EQ(content.last_range("a.bin"), "");
        EXPECT_EQ(game_file("a.bin"), data);
    }
}

// A NUL in a manifest path would cut the name short onto another file: "io" before any file is
// touched, and the installed file of the shorter name stays.
TEST_F(Hostile, ANameTheFileSystemCannotHoldTouchesNothing) {
    put_file(game / "data.bin", "installed and verified");
    const Entry e{std::string("data.bin\0", 9), 22, std::string(64, '0')};
    auto r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::io);
    EXPECT_EQ(game_file("data.bin"), "installed and verified");
    EXPECT_EQ(content.file_requests(), 0);
}

// Half a small body, then nothing for a long time: what came is on disk and reported within
// about a second, not held until 256 KiB have come.
TEST_F(Hostile, SlowBytesReachTheDiskWithinASecond) {
    const std::string data = pattern(2000);
    auto e = publish("a.bin", data);
    content.set_fault("a.bin", Fault::slow_body);
    content.set_slow(0ms, 20s);
    auto running = std::async(std::launch::async, [&] { return run(e); });
    const auto began = std::chrono::steady_clock::now();
    while (progress_calls == 0 && std::chrono::steady_clock::now() - began < 5s) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(progress_calls, 1);
    EXPECT_EQ(shared.downloaded, 1000u);
    EXPECT_EQ(read_file_text(game / "a.bin.part"), data.substr(0, 1000));
    shared.stop = true;
    EXPECT_FALSE(running.get());
}

// A body or a head that stops coming while the connection stays open fails with "network"
// after the stall limit; what came stays for the next install.
TEST_F(Hostile, ADeadTransferFailsAfterTheStallLimit) {
    use_client({.stall_limit = 1500ms});
    const std::string data = pattern(4000);
    auto e = publish("a.bin", data);
    for (Fault fault : {Fault::slow_body, Fault::slow_head}) {
        std::filesystem::remove_all(game);
        content.set_fault("a.bin", fault);
        content.set_slow(60s, 60s);
        const auto began = std::chrono::steady_clock::now();
        auto r = run(e);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::network);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
        if (fault == Fault::slow_body) {
            EXPECT_EQ(read_file_text(game / "a.bin.part"), data.substr(0, 2000));
        }
    }
    content.clear_faults();
    ASSERT_TRUE(run(e));
    EXPECT_EQ(game_file("a.bin"), data);
}

// Through a real CONNECT proxy to a TLS service: only the server's own head counts, so a
// partial file is continued, not truncated by the proxy's "200 Connection established"; and a
// TLS failure behind the tunnel is a missing answer, which leaves the partial file alone.
class ThroughProxy : public ::testing::Test {
protected:
    test::TempDir served, install_dir, proxy_dir;
    dev::DevService service{{.content_folder = served.path(), .self_signed_tls = true}};
    test::ConnectProxy proxy{proxy_dir.path()};
    test::ScopedEnv env;
    DownloadShared shared;
    std::filesystem::path game = install_dir / "game";

    ThroughProxy() {
        env.set("https_proxy", proxy.address()).set("ALL_PROXY", proxy.address());
        env.unset("no_proxy").unset("NO_PROXY").unset("HTTPS_PROXY").unset("http_proxy");
        shared.client = *DownloadClient::create();
        shared.progress = [](std::string_view, std::uint64_t, std::uint64_t) {};
    }
    ~ThroughProxy() override { replace_trusted_roots(""); }
};

TEST_F(ThroughProxy, ResumesAndFailsAsWithoutIt) {
    const std::string data = pattern(300 * 1024);
    put_file(served / "a.bin", data);
    const Entry e{"a.bin", data.size(), test::digest_of(data)};
    const std::string base = service.content().base_url();
    ASSERT_TRUE(base.starts_with("https://")) << base;

    replace_trusted_roots(service.certificate_pem());
    put_file(game / "a.bin.part", data.substr(0, 1000));
    auto resumed = download_entry(game, base, e, shared);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(service.content().last_range("a.bin"), "bytes=1000-");
    EXPECT_EQ(read_file_text(game / "a.bin"), data);
    EXPECT_TRUE(fetch_manifest(service.manifest_url()));

    replace_trusted_roots("");  // the built-in roots: the service's certificate is unknown
    shared.client = *DownloadClient::create();  // a new install's client, with no connection kept
    std::filesystem::remove(game / "a.bin");
    put_file(game / "a.bin.part", data.substr(0, 1000));
    auto untrusted = download_entry(game, base, e, shared);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, Kind::network);
    EXPECT_EQ(read_file_text(game / "a.bin.part"), data.substr(0, 1000));
    auto manifest = fetch_manifest(service.manifest_url());
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "server_unreachable");
}

}  // namespace
}  // namespace dm
