// The fixture game client (tools/gameclient) installed as a game's bin/tkclient_nourl.exe, and
// what it recorded when it started. Every client it saw start is ended when it goes.
#pragma once

#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm::test {

inline std::filesystem::path fixture_client_program() {
#ifdef _WIN32
    return std::filesystem::path(DM_BINARY_DIR) / "tools/gameclient/dm_gameclient.exe";
#else
    return std::filesystem::path(DM_BINARY_DIR) / "tools/gameclient/dm_gameclient";
#endif
}

class FixtureClient {
public:
    // Installs the client into `game_folder`/bin and points its record at a file of its own.
    explicit FixtureClient(const std::filesystem::path& game_folder) : m_exe(std::filesystem::weakly_canonical(install(game_folder))) {
        // A client that a crashed test leaves behind ends by itself within a minute.
        m_env.set("DM_TEST_CLIENT_RECORD", m_record.string()).unset("DM_TEST_CLIENT_EXIT").set(
            "DM_TEST_CLIENT_LIFETIME", "60");
    }
    FixtureClient(const FixtureClient&) = delete;
    FixtureClient& operator=(const FixtureClient&) = delete;
    ~FixtureClient() { end_all(); }

    static std::filesystem::path install(const std::filesystem::path& game_folder) {
        const auto exe = game_folder / "bin" / "tkclient_nourl.exe";
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::copy_file(fixture_client_program(), exe, std::filesystem::copy_options::overwrite_existing);
        return exe;
    }

    // The next clients end at once with `status`; nothing: they stay up.
    void exit_with(std::optional<int> status) {
        if (status)
            m_env.set("DM_TEST_CLIENT_EXIT", std::to_string(*status));
        else
            m_env.unset("DM_TEST_CLIENT_EXIT");
    }

    // What the last client recorded, waiting up to 5 s for it; nothing when none started.
    std::optional<nlohmann::json> record(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            std::error_code ec;
            if (std::filesystem::exists(m_record, ec)) {
                auto r = nlohmann::json::parse(read_file_text(m_record));
                m_pids.insert(r["pid"].get<int>());
                return r;
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // When the last client wrote its record, just before it runs out its lifetime.
    std::filesystem::file_time_type recorded_at() const { return std::filesystem::last_write_time(m_record); }
    // Forgets the last record, so the next start can be told apart.
    void clear_record() { std::filesystem::remove(m_record); }

#ifdef _WIN32
    static bool running(int pid) {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (!process) return false;
        DWORD code = 0;
        const bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
        ::CloseHandle(process);
        return alive;
    }
    static void kill(int pid) {
        if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
            ::TerminateProcess(process, 1);
            ::CloseHandle(process);
        }
    }
#else
    static void kill(int pid) { ::kill(pid, SIGKILL); }
    static bool running(int pid) {
        const auto stat = read_file_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }
#endif

    // Ends every client seen so far, and every one started from this fixture's program that has
    // not recorded itself yet (on a loaded machine a client can outlast play's short watch before
    // it writes its record), and waits until none of them is listed any more.
    void end_all() {
        (void)record(std::chrono::milliseconds(0));
        for (int pid : started_from_here()) m_pids.insert(pid);  // none on Windows: no /proc there
        for (int pid : m_pids) kill(pid);
        for (int pid : m_pids) {
            for (int i = 0; i < 200 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pids.clear();
    }

private:
    // The processes whose executable is this fixture's installed client, removed since or not.
    std::set<int> started_from_here() const {
        std::set<int> out;
        std::error_code ec;
        std::filesystem::directory_iterator it("/proc", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code link_ec;
            const std::string exe = std::filesystem::read_symlink(it->path() / "exe", link_ec).string();
            if (!link_ec && (exe == m_exe.string() || exe == m_exe.string() + " (deleted)")) out.insert(std::stoi(name));
        }
        return out;
    }

    std::filesystem::path m_exe;
    TempDir m_dir;
    std::filesystem::path m_record = m_dir / "record.json";
    ScopedEnv m_env;
    std::set<int> m_pids;
};

}  // namespace dm::test
