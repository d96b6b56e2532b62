// A real CONNECT proxy on loopback for the test's lifetime: Debian's tinyproxy, started in the
// foreground on a port of its own and ended by its process id.
//
//   ConnectProxy proxy(dir.path());
//   env.set("https_proxy", proxy.address());
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/closed_port.h"
#include "testing/temp_dir.h"

// This is passed to posix_spawnp so tinyproxy inherits this process's environment.
extern char** environ;

namespace dm::test {

class ConnectProxy {
public:
    explicit ConnectProxy(const std::filesystem::path& folder) : m_port(closed_port()) {
        const auto config = folder / "tinyproxy.conf";
        write_file(config, "Port " + std::to_string(m_port) +
                               "\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\nAllow 127.0.0.1\nLogLevel Critical\n");
        std::string program = "tinyproxy", foreground = "-d", c = "-c", path = config.string();
        // posix_spawnp takes non-const char*, so the arguments are kept in local strings with
        // writable data(). -d keeps tinyproxy in the foreground, so m_pid is the listening process
        // itself.
        char* argv[] = {program.data(), foreground.data(), c.data(), path.data(), nullptr};
        if (::posix_spawnp(&m_pid, "tinyproxy", nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start tinyproxy");
        // Ready once it accepts a connection.
        for (int i = 0; i < 200; ++i) {
            if (accepts()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // The destructor does not run when a constructor throws, so the child is ended here.
        stop();
        throw std::runtime_error("tinyproxy did not start listening");
    }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ~ConnectProxy() { stop(); }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    // A single TCP connect to the proxy's port succeeds only once it listens. SOCK_CLOEXEC keeps
    // this socket out of any child started meanwhile.
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(m_port));
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }
    // waitpid reaps the ended child. Setting m_pid to -1 makes any later call do nothing.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    int m_port;
    pid_t m_pid = -1;
};

}  // namespace dm::test
