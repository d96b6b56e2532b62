// The downloads of one install: every pending entry fetched by `download_entry`, at most eight
// at a time in the pending list's order, until all succeed or the first fails.
//
// Threads: `start` launches up to eight transfer threads and one mover thread, detached; each
// transfer thread takes the next piece of work from the list and holds its slot for that piece's
// whole download, and the mover makes the verified files durable and moves them in batches. Entries sharing a file
// name (destination or partial file) form one piece and run one after the other; a repeated
// entry (same destination, size and digest) is satisfied by its first copy once that is verified. The threads
// own the run jointly with whoever holds it; the last one out frees it. `outcome` waits for the
// first failure, or for every thread to end (the mover after the last file has moved); after a failure the stop flag makes the other
// threads wind down on their own, and from the moment `outcome` answers no progress is sent.
//
//   auto run = InstallRun::start(std::move(plan), client, progress);
//   Status<DownloadError> result = run->outcome();
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "download/download_entry.h"

namespace dm {

inline constexpr std::size_t transfer_slots = 8;

struct InstallPlan {
    std::filesystem::path game_folder;
    std::string base_address;  // ends in "/"
    std::vector<Entry> pending;
};

// The manifest's base_url with "/" appended unless it already ends with one.
std::string base_address(std::string base_url);

class InstallRun {
public:
    static std::shared_ptr<InstallRun> start(InstallPlan plan, std::shared_ptr<DownloadClient> client,
                                             ProgressFn progress);

    // Success when every entry succeeded (at once for an empty list), else the first failure.
    Status<DownloadError> outcome();
    // Blocks until every transfer thread has ended, for callers that must see the disk settle.
    void wait_finished();

    std::uint64_t downloaded() const { return m_shared.downloaded; }
    std::uint64_t total() const { return m_shared.total; }

private:
    InstallRun(InstallPlan plan, std::shared_ptr<DownloadClient> client, ProgressFn progress);
    void work();
    void move_files();
    // Records the install's first failure and raises the stop flag.
    void fail(const DownloadError& error);
    void report(std::string_view path, std::uint64_t downloaded, std::uint64_t total);

    InstallPlan m_plan;
    std::vector<std::vector<std::size_t>> m_pieces;  // entry indexes; pieces in pending order
    std::vector<std::string> m_destinations;         // per entry, as the file system sees it
    DownloadShared m_shared;
    ProgressFn m_progress;
    MoveQueue m_moves{m_shared.stop};
    EntryFolders m_folders{m_plan.game_folder};  // after m_plan, which it is made from

    std::mutex m_mutex;  // guards the three below
    std::condition_variable m_changed;
    std::size_t m_next_piece = 0;
    std::size_t m_running = 0;    // threads, the mover included
    std::size_t m_transfers = 0;  // transfer threads
    std::optional<DownloadError> m_first_failure;

    std::shared_mutex m_gate;  // progress calls share it; closing takes it alone
    bool m_gate_closed = false;
};

}  // namespace dm
