// A real process whose executable file has a chosen name: a copy of the system's sleep program
// under that name, started to wait, and killed at the end. Its standard streams are the null
// device, so one left behind by a crashed test holds no pipe of the test runner open.
#pragma once

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace dm::test {

class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& folder, const std::string& name) {
        std::filesystem::create_directories(folder);
        auto exe = folder / name;
        std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        std::string arg0 = name, seconds = "120";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        // Returns once the program runs under its new name.
        int spawned = ::posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start " + exe.string());
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    ~NamedProcess() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

}  // namespace dm::test
