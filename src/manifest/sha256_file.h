// SHA-256 of a whole file, read in 1 MiB blocks, as 64 lower-case hexadecimal characters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace dm {

// None when the file cannot be opened or a read fails. Blocking.
std::optional<std::string> sha256_file(const std::filesystem::path& file);
// The same for a file already open, read from its first byte whatever its position.
std::optional<std::string> sha256_of(const File& file);

// Whether a computed digest text matches a manifest's: the same length, ASCII letters compared
// without regard to case, every other byte exactly.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace dm
