// SHA-256 of a whole file, read in 1 MiB blocks, as 64 lower-case hexadecimal characters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dm {

// None when the file cannot be opened or a read fails. Blocking.
std::optional<std::string> sha256_file(const std::filesystem::path& file);

// Whether a computed digest text matches a manifest's: the same length, ASCII letters compared
// without regard to case, every other byte exactly.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace dm
