// TCP connections opened within a deadline: the addresses of a host (written out, or looked up by
// the system's resolver) and `Socket`, the owner of one connection, closed at the end. The
// system's address and handle types stay inside the platform layer.
//
//   auto addresses = resolve_tcp("game.example", 25100);  // blocks for as long as the resolver takes
//   auto connection = Socket::connect(addresses->front(), std::chrono::steady_clock::now() + 3s);
//   bool up = connection.ok();                             // the handshake completed
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "support/result.h"

namespace dm {

// One TCP endpoint: an IPv4 or IPv6 address and a port. A copyable value.
class SocketAddress {
public:
    // `host` written out as an IPv4 or IPv6 address ("127.0.0.1", "::1"), with `port`; nothing for
    // any other text, a name included.
    static std::optional<SocketAddress> from_literal(const std::string& host, std::uint16_t port);
    // The address written out, without the port.
    std::string host_text() const;

private:
    friend struct SystemAddress;  // the implementation's view of the bytes
    alignas(8) std::array<unsigned char, 128> m_bytes{};
    std::uint32_t m_length = 0;
};

// The TCP addresses of `host` for `port`, in the resolver's order, of any family. Fails with
// "getaddrinfo" and the resolver's code; a name that holds a NUL byte fails at once. Blocks for as
// long as the resolver takes.
Result<std::vector<SocketAddress>, OsError> resolve_tcp(const std::string& host, std::uint16_t port);

// One TCP connection, closed when the owner goes. Move-only.
class Socket {
public:
    using Clock = std::chrono::steady_clock;

    // A connection to `address`, opened without waiting past `deadline`. It succeeds once the
    // handshake has completed, even when the peer has reset the connection since: the server was
    // reached, and the reset would show at the first read or write. Fails with the call that failed
    // (`socket`, `connect`, ...), or with `timed_out` from "poll" when the deadline came first.
    static Result<Socket, OsError> connect(const SocketAddress& address, Clock::time_point deadline);

    Socket() = default;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool is_open() const { return m_handle != closed; }

private:
    static constexpr std::intptr_t closed = -1;
    explicit Socket(std::intptr_t handle) : m_handle(handle) {}
    void close_now();

    std::intptr_t m_handle = closed;  // the system's handle, opaque here
};

}  // namespace dm
