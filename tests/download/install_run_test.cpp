// The downloads of an install as a whole: slots, ordering, first failure, overlapping installs,
// and a process killed in the middle.
#include "download/install_run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <condition_variable>
#include <set>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "download/progress.h"
#include "fixture.h"
#include "commands/manifest_fetch.h"
#include "game/game_client.h"
#include "lib/commands.h"
#include "settings/config.h"
#include "settings/data_root.h"
#include "manifest/pending.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"


namespace dm {
namespace {

using namespace std::chrono_literals;

// The install command's steps without its game-running check, which looks at the whole
// machine's processes (other test programs may run one named like the client): these tests are
// about the files.
std::string install_steps() {
    auto manifest = fetch_manifest(manifest_url());
    if (!manifest) return manifest.error();
    const auto game = game_folder(load_config(data_root()).install_dir);
    if (auto safe = check_entry_paths(manifest->files); !safe) return safe.error();
    auto run = InstallRun::start({game, base_address(std::move(manifest->base_url)), std::move(manifest->files)},
                                 *DownloadClient::create(), {}, judge_entries);
    auto outcome = run->outcome();
    return outcome ? "null" : std::string(kind_name(outcome.error().kind));
}

// Started again with DM_TEST_INSTALL_CHILD set, this program runs one install and ends before
// any test: the other process of the tests below.
[[maybe_unused]] const bool install_child = [] {
    if (!std::getenv("DM_TEST_INSTALL_CHILD")) return false;
    const std::string answer = install_steps();
    if (answer != "null") std::fprintf(stderr, "install: %s\n", answer.c_str());
    std::_Exit(answer == "null" ? 0 : 1);
}();
using dev::Fault;
using test::pattern;
using test::put_file;

// A fresh process started from this program, which runs one install with this environment and
// ends with 0 on success.
test::Child spawn_install_child() {
    return test::spawn({test::own_program()}, test::environment_with({"DM_TEST_INSTALL_CHILD=1"}));
}

class Runs : public test::ContentTest {
protected:
    std::shared_ptr<InstallRun> start(std::vector<Entry> pending, ProgressFn progress = {}) {
        return InstallRun::start({game, content.base_url(), std::move(pending)}, *DownloadClient::create(),
                                 std::move(progress));
    }
};

TEST(ProgressPayload, IsWrittenCompactlyAndEscaped) {
    const std::pair<std::string, std::string> rows[] = {
        {"a/b", R"([10,25,"a/b"])"},
        {"bin\\x \"q\".dll", R"([10,25,"bin\\x \"q\".dll"])"},
        {std::string("c\b\t\n\f\r\x01\x1f", 8), R"([10,25,"c\b\t\n\f\r\u0001\u001f"])"},
        {"Data/dil/türkçe_ğış.pak", R"([10,25,"Data/dil/türkçe_ğış.pak"])"},
    };
    for (const auto& [path, text] : rows) {
        test::FakeHost host;
        emit_progress(host, path, 10, 25);
        ASSERT_EQ(host.events().size(), 1u);
        EXPECT_EQ(host.events()[0].name, "progress");
        EXPECT_EQ(host.events()[0].payload, text);
    }
    EXPECT_EQ(progress_payload(10, 25, "a/b").dump().size(), 13u);
    EXPECT_EQ(progress_payload(UINT64_MAX, UINT64_MAX, "").dump(), "[18446744073709551615,18446744073709551615,\"\"]");
}

TEST_F(Runs, CounterEndsAtExactlyTheTotal) {
    std::vector<Entry> pending;
    for (int i = 0; i < 6; ++i) pending.push_back(publish("f" + std::to_string(i), pattern(300000 + i, i)));
    put_file(game / "f2.part", pattern(300002, 2).substr(0, 123456));  // resumed: counted once
    put_file(game / "f3.part", pattern(300003, 3));                     // complete: counted once
    put_file(game / "f4.part", std::string(5, 'x'));                    // restarted by a 200 answer
    content.set_fault("f4", Fault::ignore_range);
    std::mutex mutex;
    std::uint64_t most = 0;
    auto run = start(pending, [&](std::string_view, std::uint64_t downloaded, std::uint64_t) {
        std::lock_guard lock(mutex);
        most = std::max(most, downloaded);
    });
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(run->downloaded(), run->total());
    EXPECT_EQ(run->total(), total_size(pending));
    EXPECT_EQ(most, run->total());
}

// Verified files are moved in batches; a move that fails answers like a single one would, and
// what waits in the batch stays as complete partial files that the next run moves unfetched.
TEST_F(Runs, VerifiedFilesMoveInBatches) {
    std::vector<Entry> pending;
    for (int i = 0; i < 150; ++i)
        pending.push_back(publish("d" + std::to_string(i % 5) + "/f" + std::to_string(i), pattern(100 + i * 37, i)));
    ASSERT_TRUE(start(pending)->outcome());
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(game_file(pending[i].path), pattern(100 + i * 37, i)) << pending[i].path;
        EXPECT_FALSE(std::filesystem::exists(game / (pending[i].path + ".part"))) << pending[i].path;
    }

    std::vector<Entry> next;
    for (int i = 0; i < 40; ++i) next.push_back(publish("n/f" + std::to_string(i), pattern(1000 + i, 500 + i)));
    std::filesystem::create_directories(game / "n/f17/occupied");  // a folder that cannot be replaced
    auto failed = start(next)->outcome();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, DownloadError::Kind::io);
    EXPECT_TRUE(failed.error().message.starts_with("n/f17: ")) << failed.error().message;
    EXPECT_EQ(test::read_file_text(game / "n/f17.part"), pattern(1017, 517));

    std::filesystem::remove_all(game / "n/f17");
    content.reset_counts();
    auto run = start({next[17]});
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(content.file_requests(), 0);
    EXPECT_EQ(game_file("n/f17"), pattern(1017, 517));
}

// Judges by hand: what `now` names is pending at once; then, once the run has downloaded all of
// it, what `later` names; every other entry is in place.
struct HandJudge {
    std::set<std::string> now, later;
    std::atomic<InstallRun*> run{nullptr};
    std::atomic<bool> saw_stop{false};
    std::function<void()> between;  // called while the run waits for `later`

    JudgeFn fn() {
        return [this](const std::filesystem::path&, const std::vector<Entry>& entries, const VerdictFn& verdict,
                      const std::atomic<bool>& stop) {
            std::uint64_t first = 0;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (now.count(entries[i].path)) verdict(i, Verdict::pending), first += entries[i].size;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while ((!run || run.load()->downloaded() < first) && !stop && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            if (between) between();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (stop) {
                    saw_stop = true;
                    return;
                }
                if (!now.count(entries[i].path))
                    verdict(i, later.count(entries[i].path) ? Verdict::pending : Verdict::in_place);
            }
        };
    }
};

// Progress made before the last verdict waits for it, and then goes out in order with the total
// of everything pending, the late entries included; the counter ends at exactly that total.
TEST_F(Runs, ProgressWaitsForTheTotalOfEveryVerdict) {
    std::vector<Entry> manifest = {publish("a.bin", pattern(600 * 1024, 1)), publish("in_place.bin", "x"),
                                   publish("late.bin", pattern(300 * 1024, 2)), publish("b.bin", pattern(5000, 3))};
    std::mutex mutex;
    std::vector<std::array<std::uint64_t, 2>> events;
    std::size_t events_before_late = 99;
    HandJudge judge{.now = {"a.bin", "b.bin"}, .later = {"late.bin"}};
    judge.between = [&] {
        std::lock_guard lock(mutex);
        events_before_late = events.size();
    };
    auto run = InstallRun::start({game, content.base_url(), manifest}, *DownloadClient::create(),
                                 [&](std::string_view, std::uint64_t downloaded, std::uint64_t total) {
                                     std::lock_guard lock(mutex);
                                     events.push_back({downloaded, total});
                                 },
                                 judge.fn());
    judge.run = run.get();
    ASSERT_TRUE(run->outcome());
    const std::uint64_t total = manifest[0].size + manifest[2].size + manifest[3].size;
    EXPECT_EQ(run->total(), total);
    EXPECT_EQ(run->downloaded(), total);
    std::lock_guard lock(mutex);
    EXPECT_EQ(events_before_late, 0u);
    ASSERT_GE(events.size(), 4u);  // a.bin alone comes in several chunks
    std::uint64_t most = 0;
    for (const auto& [downloaded, event_total] : events) {
        EXPECT_EQ(event_total, total);
        most = std::max(most, downloaded);
    }
    EXPECT_EQ(most, total);
    EXPECT_EQ(game_file("late.bin"), pattern(300 * 1024, 2));
    EXPECT_EQ(content.file_requests(), 3);
}

// A download that fails while the entries are still judged is answered at once; the judging
// stops, and the progress held for want of a total never goes out.
TEST_F(Runs, AFailureWhileJudgingIsAnsweredAndNothingHeldGoesOut) {
    std::vector<Entry> manifest = {publish("ok.bin", pattern(400 * 1024)), publish("missing.bin", "x"),
                                   publish("unjudged.bin", "y")};
    std::filesystem::remove(served / "missing.bin");
    std::atomic<int> events{0};
    HandJudge judge{.now = {"ok.bin"}};
    std::atomic<bool> released{false};
    judge.between = [&] {
        // The missing file's verdict comes only now; then the judging waits for the stop.
        judge.later.insert("missing.bin");
    };
    JudgeFn inner = judge.fn();
    auto run = InstallRun::start({game, content.base_url(), manifest}, *DownloadClient::create(),
                                 [&](std::string_view, std::uint64_t, std::uint64_t) { ++events; },
                                 [&](const std::filesystem::path& g, const std::vector<Entry>& entries,
                                     const VerdictFn& verdict, const std::atomic<bool>& stop) {
                                     // Holds the last verdict back until the failure has stopped the run.
                                     inner(g, {entries[0], entries[1]}, verdict, stop);
                                     const auto deadline = std::chrono::steady_clock::now() + 20s;
                                     while (!stop && std::chrono::steady_clock::now() < deadline)
                                         std::this_thread::sleep_for(2ms);
                                     released = stop.load();
                                     if (!stop) verdict(2, Verdict::pending);
                                 });
    judge.run = run.get();
    auto outcome = run->outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "missing.bin -> HTTP 404");
    run->wait_finished();
    EXPECT_TRUE(released);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(exists("unjudged.bin"));
}

TEST_F(Runs, EmptyListSucceedsAtOnce) {
    bool called = false;
    auto run = start({}, [&](std::string_view, std::uint64_t, std::uint64_t) { called = true; });
    EXPECT_TRUE(run->outcome());
    EXPECT_FALSE(called);
    EXPECT_EQ(run->total(), 0u);
}

TEST_F(Runs, FirstFailureAnswersWhileTheOthersWindDown) {
    auto slow = publish("slow.bin", pattern(1 << 20));
    auto missing = publish("missing.bin", "x");
    content.set_fault(slow.path, Fault::slow_body);   // half, then 30 s of nothing
    content.set_fault(missing.path, Fault::slow_head);  // 404 after a second
    content.set_slow(1s, 30s);
    std::filesystem::remove(served / missing.path);
    // The first progress call is held open until the answer has gone out (or 3 s have passed):
    // a call still running after the answer is progress that follows it.
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    int after_answer = 0, calls = 0;
    auto run = start({slow, missing}, [&](std::string_view, std::uint64_t, std::uint64_t) {
        std::unique_lock lock(mutex);
        if (++calls == 1) changed.wait_for(lock, 3s, [&] { return answered; });
        if (answered) ++after_answer;
    });
    const auto began = std::chrono::steady_clock::now();
    auto outcome = run->outcome();
    {
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, DownloadError::Kind::network);
    EXPECT_EQ(outcome.error().message, "missing.bin -> HTTP 404");
    run->wait_finished();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    // What came before the stop stays: a prefix of the first half.
    const std::string part = test::read_file_text(game / "slow.bin.part");
    EXPECT_FALSE(part.empty());
    EXPECT_LE(part.size(), std::size_t{1} << 19);
    EXPECT_TRUE(part == pattern(1 << 20).substr(0, part.size()));
    EXPECT_FALSE(exists("slow.bin"));
    std::lock_guard lock(mutex);
    EXPECT_GE(calls, 1) << "the held call never came";
    EXPECT_EQ(after_answer, 0);
}

TEST_F(Runs, OnlyTheFirstFailureCounts) {
    std::vector<Entry> pending;
    for (int i = 0; i < 8; ++i) pending.push_back(publish("f" + std::to_string(i), pattern(1000, i)));
    content.set_fault("f0", Fault::wrong_digest);
    content.set_slow(2s, 2s);
    for (int i = 1; i < 8; ++i) content.set_fault("f" + std::to_string(i), Fault::slow_head);
    auto run = start(pending);
    auto outcome = run->outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, DownloadError::Kind::hash_mismatch);
    run->wait_finished();
    for (int i = 1; i < 8; ++i) EXPECT_FALSE(exists("f" + std::to_string(i)));
}

TEST_F(Runs, SamePathEntriesRunOneAfterAnother) {
    auto e = publish("bin/twice.bin", pattern(1 << 20));
    auto other = publish("other.bin", pattern(1 << 20, 5));
    content.set_chunk_delay(20ms);
    Entry backslash = e;
    backslash.path = "bin\\twice.bin";
    auto run = start({e, other, backslash, e});
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(content.peak_transfers("bin/twice.bin"), 1);
    EXPECT_EQ(content.peak_transfers(), 2);
    EXPECT_EQ(run->downloaded(), 4u << 20);
    EXPECT_EQ(game_file("bin/twice.bin"), pattern(1 << 20));
}

// "p" and "p.part" share the file "p.part" (one's destination, the other's partial file): they
// run in turn, and both end in place.
TEST_F(Runs, EntriesSharingAFileNameRunInTurn) {
    auto plain = publish("bin/p", pattern(600 * 1024, 1));
    auto dotted = publish("bin/p.part", pattern(500 * 1024, 2));
    content.set_chunk_delay(5ms);
    auto run = start({dotted, plain});
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(game_file("bin/p"), test::read_file_text(served / "bin/p"));
    EXPECT_EQ(game_file("bin/p.part"), test::read_file_text(served / "bin/p.part"));
    EXPECT_TRUE(select_pending(game, {plain, dotted})->empty());
}

// Among many names, the few that share a file are still found and run in turn.
TEST_F(Runs, SharedNamesAmongManyRunInTurn) {
    std::vector<Entry> entries;
    for (int i = 0; i < 3000; ++i) entries.push_back(publish("many/f" + std::to_string(i), pattern(64, i)));
    auto a = publish("x/a", pattern(300 * 1024, 1));
    auto b = publish("y/b", pattern(300 * 1024, 2));
    auto b_part = publish("y/b.part", pattern(200 * 1024, 3));
    Entry a_backslash = a;
    a_backslash.path = "x\\a";
    content.set_chunk_delay(5ms);
    entries.insert(entries.begin() + 100, a);
    entries.insert(entries.begin() + 1500, b_part);
    entries.insert(entries.begin() + 2900, a_backslash);
    entries.push_back(b);
    auto run = start(entries);
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(content.peak_transfers("x/a"), 1);
    EXPECT_EQ(game_file("x/a"), pattern(300 * 1024, 1));
    EXPECT_EQ(game_file("y/b"), pattern(300 * 1024, 2));
    EXPECT_EQ(game_file("y/b.part"), pattern(200 * 1024, 3));
    EXPECT_EQ(game_file("many/f2999"), pattern(64, 2999));
    EXPECT_EQ(run->downloaded(), run->total());
}

// An entry repeated many times is downloaded once; the copies are satisfied by it.
TEST_F(Runs, ARepeatedEntryDownloadsOnce) {
    auto e = publish("Data/again.pak", pattern(70000));
    Entry shouted = e;
    for (char& c : shouted.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<Entry> pending(1000, e);
    pending[500] = shouted;
    auto run = start(pending);
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(content.file_requests(), 1);
    EXPECT_EQ(run->downloaded(), run->total());
    EXPECT_EQ(game_file("Data/again.pak"), pattern(70000));
}

TEST_F(Runs, OverlappingInstallsTakeEachFileInTurn) {
    std::vector<Entry> pending;
    for (int i = 0; i < 6; ++i) pending.push_back(publish("f" + std::to_string(i), pattern(1 << 20, i)));
    content.set_chunk_delay(10ms);
    auto first = start(pending);
    auto second = start(pending);
    ASSERT_TRUE(first->outcome());
    ASSERT_TRUE(second->outcome());
    for (const auto& e : pending) {
        EXPECT_EQ(content.peak_transfers(e.path), 1) << e.path;
        EXPECT_EQ(game_file(e.path), test::read_file_text(served / e.path));
    }
}

// Two launcher processes over one install folder: each file is written by one of them at a
// time, and both end with the whole game in place.
TEST_F(Runs, TwoProcessesTakeEachFileInTurn) {
    std::vector<Entry> pending;
    for (int i = 0; i < 6; ++i) pending.push_back(publish("f" + std::to_string(i), pattern(1 << 20, i)));
    content.set_chunk_delay(10ms);
    test::ScopedEnv env;
    env.set("DM_ROOT", install_dir.path().string()).set("DM_MANIFEST_URL", service.manifest_url());
    const test::Child other = spawn_install_child();
    ASSERT_TRUE(test::started(other));
    auto mine = start(pending);
    ASSERT_TRUE(mine->outcome());
    EXPECT_EQ(test::wait_for(other), 0);
    for (const auto& e : pending) {
        EXPECT_EQ(content.peak_transfers(e.path), 1) << e.path;
        EXPECT_EQ(game_file(e.path), test::read_file_text(served / e.path)) << e.path;
        EXPECT_FALSE(exists(e.path + ".part")) << e.path;
    }
}

// Kills an installing process at random moments, twenty times, watching the destinations all
// the while; then one more install must complete.
TEST_F(Runs, SurvivesBeingKilledAtRandomMoments) {
    std::vector<Entry> manifest;
    std::map<std::string, std::string> wanted, old;
    std::mt19937 random(4242);
    for (int i = 0; i < 80; ++i) {
        const std::string path = (i % 3 ? "Data/" : "bin/") + std::to_string(i) + ".pak";
        const std::string bytes = pattern(100000 + random() % 1800000, i);
        manifest.push_back(publish(path, bytes));
        wanted[path] = bytes;
        if (i % 4 == 0) {  // an older version in place, of another size or the same
            old[path] = i % 8 ? pattern(bytes.size(), i + 1000) : pattern(1234, i);
            put_file(game / path, old[path]);
        }
    }
    content.set_chunk_delay(300ms);
    test::ScopedEnv env;
    env.set("DM_ROOT", install_dir.path().string()).set("DM_MANIFEST_URL", service.manifest_url());

    // Watches the destinations the whole time, on a thread of its own, so that the kills keep
    // their moments however long a look takes.
    std::atomic<int> unverified{0};
    std::atomic<bool> done{false};
    auto check_destinations = [&] {
        for (const auto& [path, bytes] : wanted) {
            std::error_code ec;
            if (!std::filesystem::exists(game / path, ec)) continue;
            const std::string now = test::read_file_text(game / path);
            if (now != bytes && (!old.count(path) || now != old.at(path))) {
                ++unverified;
                ADD_FAILURE() << path << " holds bytes that were never verified";
            }
        }
    };
    std::thread watcher([&] {
        while (!done) check_destinations();
    });

    // Bytes on disk: partial files and destinations. A kill falls inside the install once
    // these have grown since the process started; then it comes at a random moment.
    auto on_disk = [&] {
        std::uint64_t bytes = 0;
        for (const auto& [path, unused] : wanted) {
            std::error_code ec;
            for (const auto& name : {path, path + ".part"}) {
                const auto size = std::filesystem::file_size(game / name, ec);
                if (!ec) bytes += size;
            }
        }
        return bytes;
    };
#ifdef _WIN32
    constexpr int kills = 4;  // a process takes seconds to start under Wine
#else
    constexpr int kills = 20;
#endif
    for (int kill = 0; kill < kills; ++kill) {
        const std::uint64_t before = on_disk();
        const test::Child child = spawn_install_child();
        ASSERT_TRUE(test::started(child)) << "cannot start the installing process";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (on_disk() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_NE(on_disk(), before) << "kill " << kill << " would have come before the install wrote anything";
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        test::kill_child(child);
        EXPECT_EQ(test::wait_for(child), test::killed_code) << "the install ended before it was killed";
    }
    done = true;
    watcher.join();
    check_destinations();
    ASSERT_EQ(unverified, 0);
    EXPECT_FALSE(select_pending(game, manifest)->empty()) << "every kill should fall inside the install";

    content.set_chunk_delay(0ms);
    ASSERT_EQ(install_steps(), "null");
    for (const auto& [path, bytes] : wanted) EXPECT_EQ(game_file(path), bytes) << path;
    EXPECT_TRUE(select_pending(game, manifest)->empty());
}

}  // namespace
}  // namespace dm
