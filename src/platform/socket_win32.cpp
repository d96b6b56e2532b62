/*
 * Implements resolving and connecting with Winsock, in the same shapes as the POSIX version.
 * SystemAddress views SocketAddress bytes as a sockaddr, and resolve_tcp copies the GetAddrInfoW
 * results into such bytes. connect starts a non-blocking handshake and waits with WSAPoll until
 * the deadline, then reads SO_ERROR. Both resolve_tcp and connect first make sure Winsock has been
 * started, and return the startup error if it failed. Socket stores the SOCKET as an intptr_t and
 * closes it with closesocket.
 */
#include "platform/socket.h"

#include <cstring>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32_support.h"

namespace dm {

// The bytes of a `SocketAddress` as the system's own `sockaddr`.
struct SystemAddress {
    static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::m_bytes));
    static const sockaddr* get(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(a.m_bytes.data()); }
    static sockaddr_storage* storage(SocketAddress& a) { return reinterpret_cast<sockaddr_storage*>(a.m_bytes.data()); }
    // Winsock takes the address length as an int, not as a socklen_t.
    static int length(const SocketAddress& a) { return static_cast<int>(a.m_length); }
    static void set_length(SocketAddress& a, std::size_t length) { a.m_length = static_cast<std::uint32_t>(length); }
};

namespace {

// Winsock codes are put in the windows category, so WSAECONNREFUSED and the like map to std::errc
// conditions there.
OsError socket_error(const char* call, int code) { return OsError::from_call(call, win32::error(static_cast<unsigned long>(code))); }
OsError last_socket_error(const char* call) { return socket_error(call, ::WSAGetLastError()); }

// Winsock wants its start once per process; it stays up to the end.
Status<OsError> sockets_ready() {
    // The lambda runs only on the first call, as a thread-safe static initializer, and its result
    // is kept. A failed startup is therefore never retried, and every later call fails with the
    // same code.
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return Err{socket_error("WSAStartup", started)};
    return Ok{};
}

}  // namespace

std::optional<SocketAddress> SocketAddress::from_literal(const std::string& host, std::uint16_t port) {
    SocketAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(SystemAddress::storage(a));
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        SystemAddress::set_length(a, sizeof(sockaddr_in));
        return a;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(SystemAddress::storage(a));
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        SystemAddress::set_length(a, sizeof(sockaddr_in6));
        return a;
    }
    return std::nullopt;
}

std::string SocketAddress::host_text() const {
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = SystemAddress::get(*this);
    if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    else if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

Result<std::vector<SocketAddress>, OsError> resolve_tcp(const std::string& host, std::uint16_t port) {
    // A name holding a NUL byte fails before Winsock is started or the name is converted to
    // UTF-16.
    if (host.find('\0') != std::string::npos) return Err{OsError(EINVAL, std::generic_category())};
    if (auto ready = sockets_ready(); !ready) return Err{ready.error()};
    // The wide call: the name is UTF-8 here, and the narrow one reads the ANSI code page.
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    const std::wstring service = std::to_wstring(port);
    // GetAddrInfoW returns its Winsock error code directly, so that code is reported as it is,
    // without a call to WSAGetLastError.
    if (const int code = ::GetAddrInfoW(win32::widen(host).c_str(), service.c_str(), &hints, &list); code != 0)
        return Err{socket_error("GetAddrInfoW", code)};
    std::vector<SocketAddress> out;
    for (const ADDRINFOW* i = list; i; i = i->ai_next) {
        // An entry longer than sizeof(sockaddr_storage) would overrun the copy, so it is skipped.
        if (i->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(SystemAddress::storage(a), i->ai_addr, i->ai_addrlen);
        SystemAddress::set_length(a, i->ai_addrlen);
        out.push_back(a);
    }
    ::FreeAddrInfoW(list);
    return out;
}

Result<Socket, OsError> Socket::connect(const SocketAddress& address, Clock::time_point deadline) {
    // A deadline that has already passed fails before Winsock is started or any socket is made.
    if (Clock::now() >= deadline) return Err{OsError::from_call("WSAPoll", win32::error(WSAETIMEDOUT))};
    if (auto ready = sockets_ready(); !ready) return Err{ready.error()};
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes started later.
    const SOCKET s = ::WSASocketW(SystemAddress::get(address)->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return Err{last_socket_error("WSASocketW")};
    // The socket is owned from here on, so each failure below closes it when `owner` goes.
    Socket owner(static_cast<std::intptr_t>(s));
    u_long non_blocking = 1;
    // The socket is switched to non-blocking after it is created, so connect reports
    // WSAEWOULDBLOCK instead of waiting for the handshake.
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return Err{last_socket_error("ioctlsocket")};
    if (::connect(s, SystemAddress::get(address), SystemAddress::length(address)) == 0) return owner;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Err{last_socket_error("connect")};
    for (;;) {
        // ceil rounds a remainder of 0.3 ms up to 1 ms; a timeout of 0 would make WSAPoll return
        // at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Err{OsError::from_call("WSAPoll", win32::error(WSAETIMEDOUT))};
        WSAPOLLFD p{s, POLLOUT, 0};
        const int n = ::WSAPoll(&p, 1, static_cast<int>(left.count()));
        // Any WSAPoll failure ends the attempt with its code; there is no retry.
        if (n < 0) return Err{last_socket_error("WSAPoll")};
        if (n == 0) return Err{OsError::from_call("WSAPoll", win32::error(WSAETIMEDOUT))};
        int error = 0;
        int size = sizeof error;
        // The Winsock getsockopt takes the option buffer as a char pointer.
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
            return Err{last_socket_error("getsockopt")};
        // Only WSAECONNRESET counts as reached. WSAECONNREFUSED and other codes fail as errors of
        // connect.
        if (error == 0 || error == WSAECONNRESET) return owner;
        return Err{socket_error("connect", error)};
    }
}

// The source is left marked closed, so only one owner ever closes the socket.
Socket::Socket(Socket&& other) noexcept : m_handle(std::exchange(other.m_handle, closed)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The self-check keeps a self-move from closing the only handle.
        close_now();
        m_handle = std::exchange(other.m_handle, closed);
    }
    return *this;
}

Socket::~Socket() { close_now(); }

void Socket::close_now() {
    // The stored intptr_t goes back to a SOCKET for closesocket. exchange marks the handle closed
    // first, so a repeated call does nothing.
    if (m_handle != closed) ::closesocket(static_cast<SOCKET>(std::exchange(m_handle, closed)));
}

}  // namespace dm
