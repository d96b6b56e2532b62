// A real process whose executable file has a chosen name: a copy of the system's sleep program
// under that name, started to wait, and killed at the end. Its standard streams are the null
// device, so one left behind by a crashed test holds no pipe of the test runner open.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32

#include <windows.h>

#include <cwchar>

namespace dm::test {

// There: a copy of the fixture game client under that name (Windows has no sleep program),
// which stays up two minutes unless ended.
class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& folder, const std::string& name) {
        std::filesystem::create_directories(folder);
        auto exe = folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
        std::filesystem::copy_file(std::filesystem::path(DM_BINARY_DIR) / "tools/gameclient/dm_gameclient.exe", exe,
                                   std::filesystem::copy_options::overwrite_existing);
        // Its own environment: no record, no early end, two minutes.
        std::wstring block;
        if (wchar_t* env = ::GetEnvironmentStringsW()) {
            for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
                const std::wstring entry(e);
                if (entry.rfind(L"DM_TEST_CLIENT_", 0) == 0) continue;
                block += entry + L'\0';
            }
            ::FreeEnvironmentStringsW(env);
        }
        block += L"DM_TEST_CLIENT_LIFETIME=120";
        block += L'\0';
        block += L'\0';
        std::wstring line = L"\"" + exe.native() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              block.data(), nullptr, &startup, &info))
            throw std::runtime_error("cannot start " + exe.string());
        ::CloseHandle(info.hThread);
        m_process = info.hProcess;
        m_pid = info.dwProcessId;
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    ~NamedProcess() {
        ::TerminateProcess(m_process, 1);
        ::WaitForSingleObject(m_process, 10000);
        ::CloseHandle(m_process);
    }

    long pid() const { return static_cast<long>(m_pid); }

private:
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
};

}  // namespace dm::test

#else

#include <csignal>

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

#endif
