// The downloads of one install: every pending entry fetched by `download_entry`, at most eight
// transfers at a time, until all succeed or the first fails. The run can judge the entries
// itself, and then starts each download as soon as its entry is known to be pending.
//
// Threads: `start` launches up to eight transfer threads, one mover thread and one judging
// thread (with the helpers of `judge_entries`), all detached. A transfer thread takes the
// earliest piece of work known to need a transfer, else a lone entry whose partial file was
// already complete when judged; each request holds one of eight permits until its body ends.
// Once every entry is judged, the judging thread and as many helpers as there are cores verify
// the remaining complete partial files beside the transfers, since those need no request. The
// judging thread and its helpers run at the lowest priority, so that a transfer gets a core
// first: on a busy machine the hashing waits, never a transfer. The mover makes the verified
// files durable and moves them in batches. Entries sharing a file name (destination or partial
// file) form one piece, which waits until all of them are judged, and run one after the other;
// a repeated entry (same destination, size and digest) is satisfied by its first copy once that
// is verified. The threads own the run jointly with whoever holds it; the last one out frees it.
// `outcome` waits for the first failure, or for every thread to end (the mover after the last
// file has moved); after a failure the stop flag makes the other threads wind down on their
// own, and from the moment `outcome` answers no progress is sent.
//
// Progress carries the install's total, which is known only once every entry is judged: calls
// made before are held (in order, each whole) and passed on then; a judging cut short by a
// failure sends none. At most `held_most` are held; a download that would hold more waits for
// the judging to end.
//
//   auto run = InstallRun::start(std::move(plan), client, progress, judge_entries);
//   Status<DownloadError> result = run->outcome();
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "download/download_entry.h"
#include "download/name_groups.h"
#include "manifest/pending.h"

namespace dm {

inline constexpr std::size_t transfer_slots = 8;

struct InstallPlan {
    std::filesystem::path game_folder;
    std::string base_address;  // ends in "/"
    std::vector<Entry> entries;  // all fetched; with a judge, the manifest's list to judge
};

// Judges `entries` as `judge_entries` does: one verdict per entry, from any thread, until every
// entry is judged or the stop flag rises. The paths have been found safe.
using JudgeFn = std::function<void(const std::filesystem::path& game_folder, const std::vector<Entry>& entries,
                                   const VerdictFn& verdict, const std::atomic<bool>& stop)>;

// The manifest's base_url with "/" appended unless it already ends with one.
std::string base_address(std::string base_url);

class InstallRun {
public:
    static constexpr std::size_t held_most = 1 << 16;

    // Fetches every entry of the plan.
    static std::shared_ptr<InstallRun> start(InstallPlan plan, std::shared_ptr<DownloadClient> client,
                                             ProgressFn progress);
    // Fetches the entries that `judge` finds pending.
    static std::shared_ptr<InstallRun> start(InstallPlan plan, std::shared_ptr<DownloadClient> client,
                                             ProgressFn progress, JudgeFn judge);

    // Success when every entry succeeded (at once for an empty list), else the first failure.
    Status<DownloadError> outcome();
    // Blocks until every thread of the run has ended, for callers that must see the disk settle.
    void wait_finished();

    std::uint64_t downloaded() const { return m_shared.downloaded; }
    // The sum of the pending entries' sizes, once all are judged.
    std::uint64_t total() const { return m_shared.total; }

private:
    InstallRun(InstallPlan plan, std::shared_ptr<DownloadClient> client, ProgressFn progress, JudgeFn judge);
    // The judging thread: judges, then verifies complete partial files with helpers of its own.
    void judge(const std::shared_ptr<InstallRun>& self);
    void settle(std::size_t index, Verdict verdict);
    void end_judging();
    void work();
    void verify_local();
    // False when the piece failed; the failure is recorded.
    bool run_piece(const std::vector<std::size_t>& piece);
    void move_files();
    // The threads of the run: all but the mover may queue a verified file for it.
    enum class Role { feeder, mover };
    // A thread of the run ends; the last feeder out lets the mover finish.
    void leave(Role role);
    // Records the install's first failure and raises the stop flag.
    void fail(const DownloadError& error);
    // Wakes the downloads that wait to hold progress, after the stop flag rose.
    void wake_held();
    void report(std::string_view path, std::uint64_t downloaded);

    // Entries that share a file name with another: the group they belong to.
    struct Group {
        std::size_t unjudged = 0;
        std::vector<std::size_t> pending;  // entry indexes
    };

    InstallPlan m_plan;
    JudgeFn m_judge;
    const NameGroups m_names;  // after m_plan, which it is made from
    DownloadShared m_shared;
    ProgressFn m_progress;
    MoveQueue m_moves{m_shared.stop};
    EntryFolders m_folders{m_plan.game_folder};  // after m_plan, which it is made from
    std::counting_semaphore<> m_permits{transfer_slots};

    std::mutex m_mutex;  // guards everything below up to m_first_failure
    std::condition_variable m_changed;        // a thread ended, or the first failure
    std::condition_variable m_ready_changed;  // for the transfer threads
    std::unordered_map<std::size_t, Group> m_groups;  // by first entry
    // Pieces known to be pending, by their first entry, earliest first: those that need a
    // transfer, and lone entries whose partial file was complete when judged.
    using Queue = std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>>;
    Queue m_ready;
    Queue m_local;
    std::uint64_t m_pending_total = 0;
    bool m_judging = true;
    std::size_t m_running = 0;    // threads, the mover and the judge included
    std::size_t m_feeders = 0;    // threads that may still queue a verified file
    std::optional<DownloadError> m_first_failure;

    std::mutex m_hold_mutex;  // guards the two below
    std::condition_variable m_hold_changed;
    std::vector<std::pair<std::string_view, std::uint64_t>> m_held;
    std::atomic<bool> m_total_known{false};

    std::shared_mutex m_gate;  // progress calls share it; closing takes it alone
    bool m_gate_closed = false;
};

}  // namespace dm
