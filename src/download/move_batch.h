// Verified files waiting to be moved into place, made durable together by one mover thread per
// install. The mover takes every file that waits, flushes the file system that holds them once,
// and renames each over its destination: that one flush makes the data of this batch durable
// before its renames and the names of the batch before it durable after theirs, and one last
// flush at the end makes the last names durable. A small file thus costs one rename and no
// synchronous flush of its own, and the transfers go on while a batch is flushed. A second
// thread of the mover starts each queued file's data for the disk at once, without waiting, so
// that a flush, above all the last one after the last download, finds little left to write; the
// renames of a large batch share a few threads. Each file stays open, locked and claimed until
// it has moved, so nobody else writes it meanwhile; a file that never moved (the install
// stopped) stays a complete partial file, which the next install verifies and moves, and so
// does one whose move had not reached the disk at a power loss.
//
//   MoveQueue moves(stop);
//   std::thread mover([&] { status = moves.run(); });  // one per install
//   download_entry(..., &moves);                       // on the transfer threads
//   moves.finish();                                    // when the last transfer is done
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_error.h"
#include "download/part_claims.h"
#include "platform/files.h"
#include "support/result.h"

namespace dm {

class MoveQueue {
public:
    struct Item {
        File part;  // open, locked
        std::shared_ptr<const Folder> folder;
        std::string part_name, destination, entry_path;
        std::uint64_t size = 0;
        std::uint64_t device = 0;  // of the file system holding it
        PartClaims::Claim claim;
    };

    // A batch starts once enough files or bytes wait that one flush for all of them pays, or
    // once the oldest has waited about a second, so that an install stopped again and again
    // still keeps what it verified. While a batch is moved the next one gathers, as large as
    // the files that come meanwhile.
    static constexpr std::size_t batch_files = 256;
    static constexpr std::uint64_t batch_bytes = 64ull << 20;
    static constexpr std::chrono::milliseconds longest_wait{1000};

    // The most files held at once, queued, waiting or being moved, by default `held_files_bound()`.
    explicit MoveQueue(const std::atomic<bool>& stop, std::size_t most_held = held_files_bound())
        : m_stop(stop), m_most_held(most_held < 1 ? 1 : most_held) {}

    // Each held file keeps a descriptor open: at most half of what the process may open (as
    // many as before at the usual limit of 1024), and between 128 and 8192.
    static std::size_t held_files_bound();

    // Queues a verified file; waits while the most files are held already. False, the file left
    // as a complete partial file, when the stop flag rises first.
    bool add(Item item);
    // No more files will come: `run` moves what waits and ends.
    void finish();
    // The mover: moves batches as they fill or age, until `finish` and an empty queue, or the
    // stop flag, or the first failure, which it answers (the files not yet moved stay complete
    // partial files). The names it moved reach the disk before it ends, whatever ends it.
    Status<DownloadError> run();

private:
    // Starts writing each queued file's data to the disk and passes it on to wait for a batch,
    // until the mover ends.
    void start_writebacks();
    // Waits for the next batch; none when the mover is to end.
    std::vector<Item> next_batch();
    // Moves `items` to the waiting files. The mutex is held.
    void pass_on(std::vector<Item>& items);
    void moved(std::size_t files);
    void end();

    const std::atomic<bool>& m_stop;
    const std::size_t m_most_held;
    std::mutex m_mutex;  // guards the nine below
    std::condition_variable m_changed;
    std::vector<Item> m_queued;  // not yet handed to the disk
    std::size_t m_starting = 0;  // files being handed to the disk
    std::vector<Item> m_waiting;
    std::size_t m_moving = 0;  // files of the batch being moved
    std::uint64_t m_bytes = 0;
    std::chrono::steady_clock::time_point m_since;  // when the oldest waiting file came
    bool m_finishing = false;
    bool m_writebacks_run = false;  // a thread starts the writes of queued files
    bool m_ended = false;  // the mover has ended
};

}  // namespace dm
