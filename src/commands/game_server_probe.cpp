/*
 * Checks whether the game server accepts a TCP connection within a time limit. probe_host resolves
 * the host on the shared pool and waits no later than one deadline. It then tries each address in
 * turn against that same deadline. probe_game_server supplies the host and a resolver, which
 * set_game_server_resolver can replace under a mutex.
 */
#include "commands/game_server_probe.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "config/service.h"
#include "platform/environment.h"
#include "support/task_pool.h"

namespace dm {
namespace {

using Clock = std::chrono::steady_clock;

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
    // Shared ownership lets the waiter give up at the deadline while the pool task still writes
    // its answer into a live object.
    auto r = std::make_shared<Resolution>();
    shared_pool().spawn([r, resolve, host, port] {
        auto addresses = resolve(host, port);
        std::lock_guard lock(r->mutex);
        r->addresses = std::move(addresses);
        r->done = true;
        r->done_signal.notify_all();
    });
    std::unique_lock lock(r->mutex);
    // On timeout the lookup keeps running in the pool; its late result is dropped with the last
    // reference.
    if (!r->done_signal.wait_until(lock, deadline, [&] { return r->done; })) return std::nullopt;
    return std::move(r->addresses);
}

}  // namespace

std::string game_server_host() {
    return env_or("DM_GAME_HOST", builtin_game_host);
}

std::vector<SocketAddress> system_resolve(const std::string& host, std::uint16_t port) {
    auto addresses = resolve_tcp(host, port);
    if (!addresses) return {};
    return std::move(*addresses);
}

bool probe_host(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                const Resolver& resolve) {
    // Lookup and every connection attempt share this one deadline, so they spend a single time
    // budget.
    const auto deadline = Clock::now() + limit;
    std::vector<SocketAddress> addresses;
    if (auto literal = SocketAddress::from_literal(host, port)) {
        addresses.push_back(*literal);
    } else {
        // getaddrinfo would cut the name at a NUL byte and look up another one.
        if (host.find('\0') != std::string::npos) return false;
        auto resolved = resolve_until(host, port, deadline, resolve);
        if (!resolved) return false;
        addresses = std::move(*resolved);
    }
    for (const SocketAddress& a : addresses) {
        auto connection = Socket::connect(a, deadline);
        if (connection) return true;  // and closed at once
        // A timeout means the shared deadline has passed, so no later address could succeed. Any
        // other error moves on to the next address, and an empty list gives false.
        if (connection.error() == std::errc::timed_out) return false;
    }
    return false;
}

namespace {

struct GameServerResolver {
    std::mutex mutex;
    Resolver resolve = system_resolve;  // guarded by `mutex`
};

GameServerResolver& game_server_resolver() {
    static GameServerResolver r;
    return r;
}

}  // namespace

void set_game_server_resolver(Resolver resolve) {
    auto& r = game_server_resolver();
    std::lock_guard lock(r.mutex);
    r.resolve = std::move(resolve);
}

bool probe_game_server() {
    Resolver resolve;
    {
        auto& r = game_server_resolver();
        std::lock_guard lock(r.mutex);
        // The resolver is copied under the lock and called outside it, so a slow lookup never
        // blocks set_game_server_resolver.
        resolve = r.resolve;
    }
    return probe_host(game_server_host(), game_server_port, game_server_probe_limit, resolve);
}

}  // namespace dm
