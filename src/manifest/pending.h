// Which files of the game folder must be downloaded: those missing or differing from the
// manifest. Trusts nothing but the manifest and the files: every file of the expected size is
// read and hashed at every check. Blocking.
#pragma once

#include <filesystem>
#include <vector>

#include "manifest/manifest.h"
#include "support/result.h"

namespace dm {

// Whether the entry's file is missing, of another size, unreadable or of another digest.
bool needs_download(const std::filesystem::path& game_folder, const Entry& entry);

// The pending entries in the manifest's order, or "unsafe_path" at the first unsafe path, before
// any file is touched.
Result<std::vector<Entry>> select_pending(const std::filesystem::path& game_folder,
                                          const std::vector<Entry>& entries);

}  // namespace dm
