/*
 * Opens a TCP listener for the status probe and then, depending on the behaviour, does one of two
 * things. Either a background thread accepts each connection and closes it at once (with a reset
 * for `resets`), or the listener's queue is filled with the server's own nonblocking connects so
 * that later handshakes go unanswered. The constructor parses the address, binds, reads back the
 * bound port, and then either fills the backlog or starts the thread with an eventfd to wake it.
 * `stop()` wakes and joins that thread and closes every descriptor. It may run twice, from a
 * caller and from the destructor, because each descriptor is reset to -1 once closed.
 */
#include "devservice/game_server.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dm::dev {
namespace {

// Storage big enough for either family, plus the length that bind and connect need for the family
// actually filled in.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

Address parse(const std::string& text, std::uint16_t port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof *v6;
    } else {
        throw std::runtime_error("not an IP address: " + text);
    }
    return a;
}

// A listening socket on the address, or -1 with errno set.
int listen_on(const Address& a, int backlog) {
    const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a bind despite TIME_WAIT, never a second listener
    // `errno` is kept across `close()` so the constructor's `strerror` reports the bind or listen
    // failure, not the close.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 || ::listen(fd, backlog) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

GameServer::GameServer(Options options) : m_options(std::move(options)) {
    // A zero backlog keeps the queue as short as the system allows, so `fill_backlog` needs only a
    // few connects to fill it.
    const int backlog = m_options.behaviour == Behaviour::full_backlog ? 0 : 64;
    if (!m_options.address.empty()) {
        m_address = m_options.address;
        m_listener = listen_on(parse(m_address, m_options.port), backlog);
    } else {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> octet(1, 254);
        // Up to 200 random addresses 127.a.b.c, each octet in 1..254. Only `EADDRINUSE` moves on
        // to another address; any other failure stops the loop and reaches the throw below with
        // that `errno`.
        for (int attempt = 0; attempt < 200 && m_listener < 0; ++attempt) {
            m_address = "127." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
                        std::to_string(octet(random));
            m_listener = listen_on(parse(m_address, m_options.port), backlog);
            if (m_listener < 0 && errno != EADDRINUSE) break;
        }
    }
    if (m_listener < 0)
        throw std::runtime_error("cannot listen on " + m_address + ":" + std::to_string(m_options.port) + ": " +
                                 std::strerror(errno));
    Address bound;
    bound.length = sizeof bound.storage;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
    // The port is read back from the socket because with `Options.port` 0 the system chooses it.
    // `m_port` then holds the real number for callers and for `fill_backlog`.
    m_port = ntohs(bound.storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound.storage)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&bound.storage)->sin_port);
    if (m_options.behaviour == Behaviour::full_backlog) {
        fill_backlog();
        return;
    }
    // The eventfd is the loop's second poll descriptor; without it the blocking poll in
    // `accept_loop` would never return for `stop()`.
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        ::close(m_listener);
        throw std::runtime_error("eventfd failed");
    }
    // The thread starts last, so every member it reads is already set.
    m_thread = std::thread([this] { accept_loop(); });
}

GameServer::GameServer() : GameServer(Options{}) {}

GameServer::~GameServer() { stop(); }

// Connects to the listener until a connection no longer completes: the queue is then full and
// the system drops every further handshake, as a filtering firewall would.
void GameServer::fill_backlog() {
    const Address target = parse(m_address, m_port);
    // Each socket stays in `m_fillers`, even when its connect completes at once, so the queued
    // connections keep occupying the listener's queue until `stop()`.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        m_fillers.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length) == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd p{fd, POLLOUT, 0};
        // A poll that times out after 300 ms (or fails) on a pending connect means the queue is
        // full. The constructor then returns with all fillers still open.
        if (::poll(&p, 1, 300) <= 0) return;  // this one hangs: the queue is full
    }
    // Reached after 64 connects that all completed, or on a socket or connect error. The
    // constructor is throwing, so no destructor will run, and `stop()` must close the listener and
    // fillers here.
    stop();
    throw std::runtime_error("cannot fill the listener's backlog");
}

void GameServer::accept_loop() {
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the eventfd ends the loop before another accept, so a stop during a burst
        // of connections does not wait for them.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            // The peer address is not asked for, and the socket is closed without reading or
            // writing a byte.
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // Atomic, because `accepted()` reads it from other threads while this thread
                // counts.
                ++m_accepted;
                if (m_options.behaviour == Behaviour::resets) {
                    // A zero linger time makes the close send RST instead of FIN.
                    const linger at_once{1, 0};
                    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
                }
                ::close(c);
            }
        }
    }
}

void GameServer::stop() {
    // The wake write comes first, then the join, and only then the closes. This order keeps the
    // thread from polling a descriptor that is closed or whose number has been reused.
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        // The result is ignored: any nonzero counter makes the eventfd readable.
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_wake >= 0) ::close(m_wake);
    m_wake = -1;
    for (int fd : m_fillers) ::close(fd);
    m_fillers.clear();
    if (m_listener >= 0) ::close(m_listener);
    m_listener = -1;
}

}  // namespace dm::dev
