// Starts a program and waits for it, with its wall time, CPU time and peak memory: measured in a
// process that did nothing before, so nothing of the benchmark's own memory is counted.
//
// The kernel keeps a process's highest resident size across exec, and a child made by
// posix_spawn (or fork) starts from its parent's: a child of the benchmark would report the
// benchmark's own peak as its floor. So the programs are started by a small process forked
// first thing in main, before the benchmark touched any memory (`Spawner::start`).
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child_process.h"

extern char** environ;

namespace dm::bench {

struct ChildRun;
ChildRun spawn_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// The small process that starts the measured programs: requests go down one pipe (argv and
// environment), results come back up another. It ends when the benchmark closes its pipe.
class Spawner {
public:
    // Call first thing in main, before any thread or large allocation.
    static void start() {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) return;
        const pid_t pid = ::fork();
        if (pid < 0) return;
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            serve(down[0], up[1]);
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        instance() = {down[1], up[0]};
    }
    static bool active() { return instance().to >= 0; }
    static ChildRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env);

private:
    struct Pipes {
        int to = -1, from = -1;
    };
    static Pipes& instance() {
        static Pipes p;
        return p;
    }
    static bool read_all(int fd, void* data, std::size_t n) {
        for (auto* p = static_cast<char*>(data); n > 0;) {
            const ssize_t got = ::read(fd, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static bool write_all(int fd, const void* data, std::size_t n) {
        for (auto* p = static_cast<const char*>(data); n > 0;) {
            const ssize_t put = ::write(fd, p, n);
            if (put <= 0) return false;
            p += put;
            n -= static_cast<std::size_t>(put);
        }
        return true;
    }
    static bool write_texts(int fd, const std::vector<std::string>& texts) {
        const std::uint32_t count = static_cast<std::uint32_t>(texts.size());
        if (!write_all(fd, &count, sizeof count)) return false;
        for (const auto& t : texts) {
            const std::uint32_t n = static_cast<std::uint32_t>(t.size());
            if (!write_all(fd, &n, sizeof n) || !write_all(fd, t.data(), n)) return false;
        }
        return true;
    }
    static bool read_texts(int fd, std::vector<std::string>& texts) {
        std::uint32_t count = 0;
        if (!read_all(fd, &count, sizeof count)) return false;
        texts.assign(count, {});
        for (auto& t : texts) {
            std::uint32_t n = 0;
            if (!read_all(fd, &n, sizeof n)) return false;
            t.resize(n);
            if (!read_all(fd, t.data(), n)) return false;
        }
        return true;
    }
    static void serve(int in, int out);
};

struct ChildRun {
    bool ok = false;          // exited with 0
    int signal = 0;           // the signal that ended it, if any
    int exit_code = -1;       // its exit status, when it exited
    double wall_s = 0;        // spawn to exit
    double cpu_s = 0;         // user plus system
    double peak_rss_mib = 0;  // its own peak resident memory
};

// Runs `argv` with the environment `env` (NAME=VALUE texts); stdout and stderr are inherited.
// Through the spawner when it runs.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    return Spawner::active() ? Spawner::run(argv, env) : spawn_and_wait(argv, env);
}

inline ChildRun spawn_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = test::spawn(argv, env);
    if (pid < 0) return run;
    // wait4 rather than test::wait_status: the child's own resource use comes with it.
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

inline void Spawner::serve(int in, int out) {
    for (std::vector<std::string> argv, env; read_texts(in, argv) && read_texts(in, env);) {
        const ChildRun run = spawn_and_wait(argv, env);
        if (!write_all(out, &run, sizeof run)) return;
    }
}

inline ChildRun Spawner::run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ChildRun run;
    const Pipes p = instance();
    if (!write_texts(p.to, argv) || !write_texts(p.to, env) || !read_all(p.from, &run, sizeof run)) return ChildRun{};
    return run;
}

using test::environment_with;

// A shell command, timed.
inline ChildRun run_shell(const std::string& command) {
    return run_child({"/bin/sh", "-c", command}, environment_with({}));
}

// What every memory figure includes at least: the peak that a child running /bin/true reports.
inline void print_memory_floor() {
    std::printf("\n- memory figures: a child running /bin/true reports %.2f MiB, the least any side can show\n",
                run_child({"/bin/true"}, environment_with({})).peak_rss_mib);
}

// A benchmark's main: when started as a measured child (DM_BENCH_CHILD names which), that child's
// work; otherwise the benchmark itself, after the spawner is forked.
struct ChildMain {
    std::string_view name;
    int (*run)();
};
inline int bench_main(std::initializer_list<ChildMain> children, int (*run)()) {
    if (const char* child = std::getenv("DM_BENCH_CHILD")) {
        for (const auto& c : children)
            if (c.name == child) return c.run();
        return 2;
    }
    Spawner::start();
    return run();
}

}  // namespace dm::bench
