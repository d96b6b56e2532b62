// The launcher's own file and the restart into it. After an update the running image's file is
// gone from its path, so the path is taken once, at start-up, and the restart starts whatever
// file lies there now. The system's side of both is platform/own_program.h.
//
//   const auto& file = launcher_file();   // at start-up, before any update
//   auto failed = restart_launcher(file, own_arguments());  // returns only when the start failed
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/own_program.h"
#include "support/result.h"

namespace dm {

// The path of the running launcher's executable, read at the first call.
const std::filesystem::path& launcher_file();

// Replaces this process with a fresh start of `file` with `arguments` (argv[0] first) and the
// same environment. Returns only on failure.
[[nodiscard]] Status<> restart_launcher(const std::filesystem::path& file, const std::vector<std::string>& arguments);

}  // namespace dm
