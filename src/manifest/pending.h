// Which files of the game folder must be downloaded: those missing or differing from the
// manifest. Trusts nothing but the manifest and the files: every file of the expected size is
// read and hashed at every check, on up to one thread per core. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "manifest/manifest.h"
#include "support/result.h"

namespace dm {

// Whether the entry's file is missing, of another size, unreadable or of another digest.
bool needs_download(const std::filesystem::path& game_folder, const Entry& entry);

// The pending entries in the manifest's order, or "unsafe_path" at the first unsafe path, before
// any file is touched. The files are judged on `hashing_threads` threads (the caller's among
// them), each holding one 1 MiB read block; the verdicts do not depend on which thread judged.
Result<std::vector<Entry>> select_pending(const std::filesystem::path& game_folder,
                                          const std::vector<Entry>& entries);

// How many threads judge a list of `entries` files: one per core, never more than files.
std::size_t hashing_threads(std::size_t entries);

// The sum of the entries' sizes; a hostile manifest whose sizes add up past 2^64 - 1 gives
// 2^64 - 1 rather than a wrapped-around total.
std::uint64_t total_size(const std::vector<Entry>& entries);

}  // namespace dm
