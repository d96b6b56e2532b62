#include "commands/game_server_probe.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include "config/service.h"
#include "support/environment.h"
#include "support/task_pool.h"
#include "support/utf8.h"

namespace dm {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<SocketAddress> literal_address(const std::string& host, std::uint16_t port) {
    SocketAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
        return a;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

// The resolver's answer, handed from the pool thread to the waiting probe; whichever of the two
// lets go last frees it.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;                   // guarded by `mutex`
    std::vector<SocketAddress> addresses;  // guarded by `mutex`
};

std::optional<std::vector<SocketAddress>> resolve_until(const std::string& host, std::uint16_t port,
                                                        Clock::time_point deadline, const Resolver& resolve) {
    auto r = std::make_shared<Resolution>();
    shared_pool().spawn([r, resolve, host, port] {
        auto addresses = resolve(host, port);
        std::lock_guard lock(r->mutex);
        r->addresses = std::move(addresses);
        r->done = true;
        r->done_signal.notify_all();
    });
    std::unique_lock lock(r->mutex);
    if (!r->done_signal.wait_until(lock, deadline, [&] { return r->done; })) return std::nullopt;
    return std::move(r->addresses);
}

// Closes the descriptor when the scope ends.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Attempt { connected, failed, out_of_time };

Attempt connect_one(const SocketAddress& address, Clock::time_point deadline) {
    Socket s{::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return Attempt::failed;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
        return Attempt::connected;
    if (errno != EINPROGRESS) return Attempt::failed;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Attempt::out_of_time;
        pollfd p{s.fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Attempt::failed;
        if (n == 0) return Attempt::out_of_time;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Attempt::failed;
        return error == 0 ? Attempt::connected : Attempt::failed;
    }
}

}  // namespace

std::string game_server_host() {
    auto host = get_env("DM_GAME_HOST");
    if (host && !host->empty() && is_valid_utf8(*host)) return *host;
    return std::string(builtin_game_host);
}

std::vector<SocketAddress> system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return {};
    std::vector<SocketAddress> out;
    for (const addrinfo* i = list; i; i = i->ai_next) {
        if (i->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(&a.storage, i->ai_addr, i->ai_addrlen);
        a.length = i->ai_addrlen;
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    return out;
}

bool probe_host(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                const Resolver& resolve) {
    const auto deadline = Clock::now() + limit;
    std::vector<SocketAddress> addresses;
    if (auto literal = literal_address(host, port)) {
        addresses.push_back(*literal);
    } else {
        // getaddrinfo would cut the name at a NUL byte and look up another one.
        if (host.find('\0') != std::string::npos) return false;
        auto resolved = resolve_until(host, port, deadline, resolve);
        if (!resolved) return false;
        addresses = std::move(*resolved);
    }
    for (const SocketAddress& a : addresses) {
        switch (connect_one(a, deadline)) {
        case Attempt::connected:
            return true;
        case Attempt::out_of_time:
            return false;
        case Attempt::failed:
            break;
        }
    }
    return false;
}

bool probe_game_server() {
    return probe_host(game_server_host(), game_server_port, game_server_probe_limit, system_resolve);
}

}  // namespace dm
