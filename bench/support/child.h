// Starts a program and waits for it, with its wall time, CPU time and peak memory: measured in a
// process that did nothing before, so nothing of the benchmark's own memory is counted.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace dm::bench {

struct ChildRun {
    bool ok = false;          // exited with 0
    int signal = 0;           // the signal that ended it, if any
    int exit_code = -1;       // its exit status, when it exited
    double wall_s = 0;        // spawn to exit
    double cpu_s = 0;         // user plus system
    double peak_rss_mib = 0;  // its own peak resident memory
};

// Runs `argv` with the environment `env` (NAME=VALUE texts); stdout and stderr are inherited.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                usage.ru_stime.tv_usec / 1e6;
    run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The current environment with `extra` (NAME=VALUE texts) added or replacing.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        bool replaced = false;
        for (const auto& x : extra)
            if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A shell command, timed.
inline ChildRun run_shell(const std::string& command) {
    return run_child({"/bin/sh", "-c", command}, environment_with({}));
}

}  // namespace dm::bench
