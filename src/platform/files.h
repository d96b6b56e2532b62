// Whole-file reading and writing, and folder creation. Failures carry the system's own
// description of the error (such as "Permission denied" or "No space left on device") and
// nothing else.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

// The whole file, which must hold at most `limit` bytes; a longer one fails without being read
// to its end.
Result<std::string> read_file(const std::filesystem::path& file, std::size_t limit);

// Creates `folder` and every missing folder above it. An existing folder is fine, and so is the
// empty path (the current folder). A name holding a NUL byte is invalid, as on Windows.
Status<> create_folders(const std::filesystem::path& folder);

// Replaces the content of `file` at once: the bytes go to a new file in the same folder, are
// flushed to the disk, and that file is renamed over `file`. A reader sees the old content or the
// new one, never a part, and a failed write leaves the old file as it was.
Status<> replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace dm
