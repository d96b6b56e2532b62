// The file operations of `play`'s files beyond those of files.h: whether a name is taken, a short
// read from a file's start that never waits, a copy over an existing file, and the creation of a
// new file. Failures carry the system's own description of the error.
//
//   std::string head = read_start(source, 8192);     // one read request
//   if (auto copied = copy_over(source, destination); !copied) return fail("io");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

// Whether anything of that name exists, a link that leads nowhere included.
bool entry_exists(const std::filesystem::path& path);

// The bytes that one read request of at most `limit` bytes gives from the start of the file
// (fewer than a longer file holds when the system answers short); empty when it cannot be
// opened or read. Never waits for a writer: a pipe gives what it holds now.
std::string read_start(const std::filesystem::path& file, std::size_t limit);

// Copies the regular file `source` over `destination`, creating it or replacing its content in
// place; a new destination takes the source's permissions. A destination that is a link is replaced itself, never
// followed, so nothing is written outside the destination's folder; one that is a folder, a
// pipe or another special file fails. Never waits for a pipe's other end.
Status<> copy_over(const std::filesystem::path& source, const std::filesystem::path& destination);

// Creates `file`, which must not exist yet (not even as a link), and writes `bytes` into it.
Status<> create_new_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace dm
