// Running a tool as a child process and waiting for it, and starting a program that runs on by
// itself (the game client), watched without waiting.
//
//   auto reg = find_program("reg");
//   if (!reg) return fail(reg.error());
//   Result<int> code = run_to_end(*reg, {"delete", key, "/v", name, "/f"});
//
//   auto client = ChildProcess::start(exe, args, exe.parent_path());
//   if (client && client->exit_status()) ...;  // it has ended already
#pragma once

#include <filesystem>
#include <optional>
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

// A started program that the launcher watches but does not control. Letting go of it (the
// destructor, or release()) neither waits for the process nor ends it; the system's record of it
// is cleaned up by the time it ends.
class ChildProcess {
public:
    // Starts `program` (its path is also its first argument) with `args`, each one argument, in
    // `working_folder`, with the launcher's environment and standard streams. Fails with the
    // system's text when it cannot be started: a missing file, a folder, a file that may not be
    // run, a working folder that cannot be entered, an argument holding a NUL byte.
    static Result<ChildProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& working_folder);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess() { release(); }

    // Without waiting: the exit status once the process has ended (128 plus the signal's number
    // for one ended by a signal); nothing while it runs or when that cannot be told.
    std::optional<int> exit_status();
    long pid() const { return m_pid; }
    void release();

private:
    explicit ChildProcess(long pid, void* process = nullptr) : m_pid(pid), m_process(process) {}
    long m_pid = -1;            // -1 once released or reaped
    void* m_process = nullptr;  // Windows: the process's handle, until released
};

}  // namespace dm
