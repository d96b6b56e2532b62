// The game server as the status probe sees it: a TCP listener on port 25100 of a loopback
// address, which accepts every connection and closes it without a byte (or resets it at once); or,
// standing for a server that drops packets silently, a listener whose backlog is full and that
// never accepts.
// Every address of 127.0.0.0/8 is loopback here, so tests that run side by side each take an
// address of their own.
//
//   dm::dev::GameServer server;                       // a free 127.x.y.z, port 25100
//   env.set("DM_GAME_HOST", server.address());
//   dm::dev::GameServer silent({.behaviour = dm::dev::GameServer::Behaviour::full_backlog});
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace dm::dev {

class GameServer {
public:
    enum class Behaviour {
        accepts,       // accepts and closes
        resets,        // accepts and resets (RST) at once
        full_backlog,  // never accepts
    };
    struct Options {
        // An IPv4 or IPv6 address to listen on; empty picks a loopback address of 127.0.0.0/8
        // (not 127.0.0.1) whose port is free.
        std::string address;
        Behaviour behaviour = Behaviour::accepts;
        std::uint16_t port = 25100;  // 0: a free port of the system's choosing
    };

    // Listens before it returns. Throws std::runtime_error when it cannot.
    explicit GameServer(Options options);
    GameServer();  // accepts, on a free 127.x.y.z, port 25100
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    const std::string& address() const { return m_address; }
    std::uint16_t port() const { return m_port; }
    // Connections accepted so far.
    int accepted() const { return m_accepted.load(); }
    // Closes the listener (and the backlog's fillers): connections are refused from now on.
    void stop();

private:
    void fill_backlog();
    void accept_loop();

    Options m_options;
    std::string m_address;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake = -1;  // an eventfd that ends the accept loop
    std::vector<int> m_fillers;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

}  // namespace dm::dev
