// Debian's nginx as a neutral file server on loopback, started by the benchmark with a
// configuration of its own in a folder of its own, and stopped (its own process only) at the end.
//
//   Nginx nginx(work / "nginx", served_folder, manifest_text);
//   std::string manifest = nginx.origin() + "/manifest.json";  // files under /files/
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace dm::bench {

// Owns one nginx process: the constructor writes its configuration, spawns it and waits until its
// port accepts connections, and the destructor stops and reaps it. Copying is deleted so that only
// one object ever signals and waits on this pid.
class Nginx {
public:
    // `more` is further configuration inside the server block (locations).
    Nginx(const std::filesystem::path& prefix, const std::filesystem::path& served, const std::string& more = {})
        : m_prefix(prefix) {
        // The five *_temp_path lines below point into this tmp folder, so it must exist before
        // nginx starts.
        std::filesystem::create_directories(prefix / "tmp");
        m_port = free_port();
        std::ofstream conf(prefix / "nginx.conf");
        // With daemon off, nginx stays in the foreground, so m_pid is the master process that the
        // destructor signals and waits on.
        conf << "daemon off;\nworker_processes auto;\npid " << (prefix / "nginx.pid").string() << ";\n"
             << "error_log " << (prefix / "error.log").string() << " warn;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
             << "  default_type application/octet-stream;\n";
        // This writes one line per temp kind, for example "proxy_temp_path <prefix>/tmp/proxy;".
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << t << "_temp_path " << (prefix / "tmp").string() << "/" << t << ";\n";
        // The alias under /files/ ends in a slash, so /files/d0/file0.pak maps to
        // <served>/d0/file0.pak.
        conf << "  server {\n    listen 127.0.0.1:" << m_port << ";\n"
             << "    location = /manifest.json { alias " << (prefix / "manifest.json").string() << "; }\n"
             << "    location /files/ { alias " << served.string() << "/; }\n"
             << more << "  }\n}\n";
        conf.close();
        // Writing "{}" means the manifest location has a file before the caller sets the real
        // text.
        set_manifest("{}");

        const std::string c = (prefix / "nginx.conf").string(), p = prefix.string(),
                          e = (prefix / "error.log").string();
        const char* argv[] = {"nginx", "-p", p.c_str(), "-c", c.c_str(), "-e", e.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("nginx did not start");
        // It polls up to 200 times at 10 ms intervals, which is about two seconds, before giving
        // up.
        for (int i = 0; i < 200 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!answers()) throw std::runtime_error("nginx does not answer; see " + e);
    }
    ~Nginx() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGQUIT);  // graceful stop of its master and workers
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string files_url() const { return origin() + "/files/"; }
    // Each call replaces the whole file that the /manifest.json location serves.
    void set_manifest(const std::string& text) { std::ofstream(m_prefix / "manifest.json") << text; }

private:
    // The zeroed sin_port asks the kernel for any free loopback port, and getsockname reads back
    // which one it chose.
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("no free port");
        ::close(s);
        return ntohs(a.sin_port);
    }
    // Readiness means only that a TCP connect succeeds. No HTTP request is sent.
    bool answers() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    std::filesystem::path m_prefix;
    int m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace dm::bench
