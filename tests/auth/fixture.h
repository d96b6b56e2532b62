// What the account tests share: a data folder, a data home for the key file and no session bus
// (so the key file is used), and the development service on loopback.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devservice/dev_service.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm::test {

class AuthEnv {
public:
    AuthEnv() {
        m_env.set("DM_ROOT", (m_home / "root").string())
            .set("HOME", m_home.path().string())
            .set("XDG_DATA_HOME", (m_home / "data").string())
            .set("XDG_RUNTIME_DIR", (m_home / "run").string())
            .unset("DBUS_SESSION_BUS_ADDRESS");
    }
    std::filesystem::path root() const { return m_home / "root"; }
    std::filesystem::path session_file() const { return root() / "session.json"; }
    std::filesystem::path key_file() const { return m_home / "data" / "dunmarrow" / "data.key"; }
    const std::filesystem::path& home() const { return m_home.path(); }
    ScopedEnv& env() { return m_env; }

private:
    TempDir m_home;
    ScopedEnv m_env;
};

// The service with an empty content folder, `DM_API_URL` pointing at it.
class ServiceEnv : public AuthEnv {
public:
    ServiceEnv() : m_service({.content_folder = m_content.path()}) { env().set("DM_API_URL", m_service.origin()); }
    dev::DevService& service() { return m_service; }
    dev::ApiSite& api() { return m_service.api(); }

private:
    TempDir m_content;
    dev::DevService m_service;
};

// A server of the test's own on loopback, with the routes `routes` sets; stopped and joined at the
// end.
class LocalServer {
public:
    explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
        routes(m_server);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace dm::test
