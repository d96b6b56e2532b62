// Verified files waiting to be moved into place, made durable together by one mover thread per
// install: the data of every file of a batch reaches the disk in one flush of its file system,
// then each file is renamed over its destination, then one more flush makes the new names durable. A
// small file thus costs one rename and no synchronous flush of its own, and the transfers go on
// while a batch is flushed. Each file stays open, locked and claimed until it has moved, so
// nobody else writes it meanwhile; a file that never moved (the install stopped) stays a
// complete partial file, which the next install verifies and moves.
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

    // A batch: enough files or bytes that one flush for all of them pays, and a file waits at
    // most about a second, so an install stopped again and again still keeps what it verified.
    // At most `most_files` wait while another batch is flushed: the open descriptors stay few.
    static constexpr std::size_t most_files = 256;
    static constexpr std::uint64_t most_bytes = 64ull << 20;
    static constexpr std::chrono::milliseconds longest_wait{1000};

    explicit MoveQueue(const std::atomic<bool>& stop) : m_stop(stop) {}

    // Queues a verified file; waits while a full batch waits already. False, the file left as
    // a complete partial file, when the stop flag rises first.
    bool add(Item item);
    // No more files will come: `run` flushes what waits and ends.
    void finish();
    // The mover: flushes batches as they fill or age, until `finish` and an empty queue, or the
    // stop flag, or the first failure, which it answers (the files not yet moved stay complete
    // partial files).
    Status<DownloadError> run();

private:
    Status<DownloadError> flush(std::vector<Item>& items);

    const std::atomic<bool>& m_stop;
    std::mutex m_mutex;  // guards the four below
    std::condition_variable m_changed;
    std::vector<Item> m_waiting;
    std::uint64_t m_bytes = 0;
    std::chrono::steady_clock::time_point m_since;  // when the oldest waiting file came
    bool m_finishing = false;
};

}  // namespace dm
