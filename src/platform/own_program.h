// The running program's own file and command line, and the restart that replaces it with a fresh
// start of a file: what the launcher's self-update asks of the system.
//
//   auto file = own_executable();                           // before an update replaces the file
//   OsError failed = restart_as(*file, own_arguments());    // returns only when the start failed
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace dm {

// The path of the running program's executable; nothing when the system does not say. Once the
// file has been replaced, still the path that it had.
std::optional<std::filesystem::path> own_executable();

// This process's arguments, argv[0] first.
std::vector<std::string> own_arguments();

// Ends this process in favour of a fresh start of `file` with `arguments` (argv[0] first) and the
// same environment. Returns only when that start failed, with the call that failed.
[[nodiscard]] OsError restart_as(const std::filesystem::path& file, const std::vector<std::string>& arguments);

}  // namespace dm
