// Running a tool as a child process and waiting for it.
//
//   auto reg = find_program("reg");
//   if (!reg) return fail(reg.error());
//   Result<int> code = run_to_end(*reg, {"delete", key, "/v", name, "/f"});
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace dm {

// Where the program `name` is: the first folder of PATH that holds an executable file of that
// name (an empty entry is the current folder, as for the shell), else the launcher's own folder,
// where its own tools lie. PATH comes first so that a test or a developer can put another tool in
// front. Fails with the system's text for a missing file.
Result<std::filesystem::path> find_program(std::string_view name);

// Runs `program` with `args` (each one argument) in the launcher's environment and current
// folder: standard input is the null device, standard output and standard error go to pipes that
// are read to their end and dropped. Waits without a time limit and answers the exit code; a
// child ended by a signal answers 128 plus the signal's number. Fails with the system's text when
// the program cannot be started (an argument holding a NUL byte included, which no command line
// can carry), its output cannot be read, or it cannot be waited for.
Result<int> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace dm
