// Verified files waiting to be moved into place, made durable together: the data of every file
// in the batch reaches the disk in one flush of its file system, then each file is renamed over
// its destination, then one more flush makes the new names durable. A small file thus costs one
// rename, not two synchronous flushes of its own. Each file stays open, locked and claimed until
// it has moved, so nobody else writes it meanwhile; a batch that is never flushed (the install
// stopped) leaves complete partial files, which the next install verifies and moves.
//
//   MoveBatch batch;                       // one per transfer thread
//   download_entry(..., &batch);           // the verified file joins the batch
//   if (batch.full()) status = batch.flush();
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "download/download_error.h"
#include "download/part_claims.h"
#include "platform/files.h"
#include "support/result.h"

namespace dm {

class MoveBatch {
public:
    struct Item {
        File part;  // open, locked
        Folder folder;
        std::string part_name, destination, entry_path;
        std::uint64_t size = 0;
        PartClaims::Claim claim;
    };

    // Enough files, or bytes, that one flush for all of them pays; few enough open descriptors;
    // and a file waits at most about a second, so an install stopped again and again still
    // keeps what it verified.
    static constexpr std::size_t most_files = 32;
    static constexpr std::uint64_t most_bytes = 64ull << 20;
    static constexpr std::chrono::milliseconds longest_wait{1000};

    void add(Item item);
    bool full() const {
        return m_items.size() >= most_files || m_bytes >= most_bytes ||
               (!m_items.empty() && std::chrono::steady_clock::now() - m_since >= longest_wait);
    }
    bool empty() const { return m_items.empty(); }
    // Flushes, moves and flushes again; at the first failure the files not yet moved stay as
    // complete partial files. The batch is empty afterwards.
    Status<DownloadError> flush();

private:
    std::vector<Item> m_items;
    std::uint64_t m_bytes = 0;
    std::chrono::steady_clock::time_point m_since;  // when the oldest waiting file came
};

}  // namespace dm
