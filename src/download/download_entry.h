// One game file brought from the game service into the game folder: written under its name plus
// ".part", continued with a Range request when an earlier install left part of it, checked for
// size and SHA-256 digest, and only then moved over the destination. Nothing is retried; what
// survives a failure is the partial file, which the next install continues.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>

#include "download/download_error.h"
#include "download/entry_folders.h"
#include "download/move_batch.h"
#include "download/progress.h"
#include "manifest/manifest.h"
#include "support/http_client.h"
#include "support/result.h"

namespace dm {

// What the downloads of one install share: one client, one downloaded-byte counter (atomic
// additions only), one progress callback, the total, and one stop flag that `install` raises at
// the first failure. Owned jointly by the install and its download threads.
struct DownloadShared {
    std::shared_ptr<DownloadClient> client;
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<bool> stop{false};
    ProgressFn progress;
    std::atomic<std::uint64_t> total{0};
    // When given, each request holds one of these permits until its body has ended, so that
    // downloads on any number of threads keep to its count of transfers at once.
    std::counting_semaphore<>* transfer_permits = nullptr;
};

// Downloads `entry` below `game_folder` from `base_address` (which ends in "/"). The caller holds
// one of the install's eight transfer slots for the whole call. After the stop flag rises the
// call ends at its next wait, with an error nobody looks at, leaving the partial file in place.
// The verified file is moved into place durably at once, or, with `moves`, joins its queue and
// moves with the next batch. `folders`, when given, keeps the install's open folders between calls.
Status<DownloadError> download_entry(const std::filesystem::path& game_folder, const std::string& base_address,
                                     const Entry& entry, DownloadShared& shared, MoveQueue* moves = nullptr,
                                     EntryFolders* folders = nullptr);

}  // namespace dm
