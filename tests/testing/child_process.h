// Starting a program from a test or a benchmark and waiting for it.
//     pid_t child = test::spawn({"/proc/self/exe", "--gtest_filter=Child.*"}, test::environment_with({"X=1"}));
//     EXPECT_EQ(test::wait_for(child), 0);
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace dm::test {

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

}  // namespace dm::test
