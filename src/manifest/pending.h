// Which files of the game folder must be downloaded: those missing or differing from the
// manifest. Trusts nothing but the manifest and the files: every file of the expected size is
// read and hashed at every check, on up to one thread per core. Blocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "manifest/manifest.h"
#include "support/result.h"

namespace dm {

// Whether the entry's file is missing, of another size, unreadable or of another digest.
bool needs_download(const std::filesystem::path& game_folder, const Entry& entry);

// "unsafe_path" at the first entry whose path is unsafe; touches no file.
Status<std::string> check_entry_paths(const std::vector<Entry>& entries);

// The pending entries in the manifest's order, or "unsafe_path" at the first unsafe path, before
// any file is touched. The files are judged by `judge_entries`; the verdicts do not depend on
// which thread judged or when.
Result<std::vector<Entry>> select_pending(const std::filesystem::path& game_folder,
                                          const std::vector<Entry>& entries);

// Whether an entry's file must be fetched: it is missing, of another size or of another digest.
enum class Verdict { pending, in_place };

// Tells `verdict(index, Verdict)` once per entry, from whichever judging thread settled it, as
// soon as it is settled: first every entry's metadata is read, from both ends of the manifest
// towards its middle, which settles the missing files and those of another size; then the files
// of the expected size are hashed, largest first. Judges on `hashing_threads` threads (the
// caller's among them), each holding one 1 MiB read block. After `stop` rises no verdict
// starts. The paths must be safe.
using VerdictFn = std::function<void(std::size_t index, Verdict verdict)>;
void judge_entries(const std::filesystem::path& game_folder, const std::vector<Entry>& entries,
                   const VerdictFn& verdict, const std::atomic<bool>& stop);

// How many threads judge a list of `entries` files: one per core, never more than files.
std::size_t hashing_threads(std::size_t entries);

// The sum of the entries' sizes; a hostile manifest whose sizes add up past 2^64 - 1 gives
// 2^64 - 1 rather than a wrapped-around total.
std::uint64_t total_size(const std::vector<Entry>& entries);

}  // namespace dm
