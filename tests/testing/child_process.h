// Starting a program from a test or a benchmark and waiting for it.
//     pid_t child = test::spawn({"/proc/self/exe", "--gtest_filter=Child.*"}, test::environment_with({"X=1"}));
//     EXPECT_EQ(test::wait_for(child), 0);
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32

#include <windows.h>

#include <cwchar>

#include "platform/win32_support.h"
#include "platform/windows_rules.h"

namespace dm::test {

// A started child: its process handle there, null when it could not start.
using Child = HANDLE;
// What kill_child makes a child end with: the code a POSIX child killed by SIGKILL reports.
inline constexpr int killed_code = 128 + 9;

inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
            const std::string s = win32::narrow(e);
            bool replaced = false;
            for (const auto& x : extra)
                if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
            // Entries such as "=C:=C:\" name no variable and stay as they are.
            if (!replaced) env.push_back(s);
        }
        ::FreeEnvironmentStringsW(block);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline std::vector<std::string> own_environment() { return environment_with({}); }

// Starts `argv` (its first text a path to the program) with the command line Windows programs
// parse back into `argv`, inheriting the standard streams.
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = own_environment()) {
    if (argv.empty()) return nullptr;
    auto line = windows_command_line(argv[0], {argv.begin() + 1, argv.end()});
    if (!line) return nullptr;
    std::wstring wide_line = win32::widen(*line), block;
    for (const auto& e : env) block += win32::widen(e) + L'\0';
    block += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(win32::widen(argv[0]).c_str(), wide_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

inline std::string own_program() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return win32::narrow(path);
}

inline bool started(Child child) { return child != nullptr; }
inline void kill_child(Child child) { ::TerminateProcess(child, killed_code); }

// Waits for the child and closes it: its exit code, or -1 when there is no such child.
inline int wait_for(Child child) {
    if (!child || ::WaitForSingleObject(child, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    const bool known = ::GetExitCodeProcess(child, &code);
    ::CloseHandle(child);
    return known ? static_cast<int>(code) : -1;
}

}  // namespace dm::test

#else

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace dm::test {

using Child = pid_t;
inline constexpr int killed_code = 128 + SIGKILL;

// This process's environment with `extra` (NAME=VALUE texts) added or replacing.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        bool replaced = false;
        for (const auto& x : extra)
            if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts `argv` (its first text looked up on PATH when it holds no slash) with the environment
// `env`, inheriting the standard streams; -1 when it cannot start.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = environment_with({})) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (argv.empty() || ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

// Waits for the child and gives its raw wait status (WIFEXITED and the rest read it); -1 when
// there is no such child.
inline int wait_status(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// Waits for the child: its exit code, 128 + the signal that ended it, or -1 when there is no
// such child.
inline int wait_for(pid_t pid) {
    const int status = wait_status(pid);
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

inline std::string own_program() { return "/proc/self/exe"; }

inline bool started(Child child) { return child > 0; }
inline void kill_child(Child child) { ::kill(child, SIGKILL); }

}  // namespace dm::test

#endif
