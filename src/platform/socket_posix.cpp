/*
 * Implements resolving and connecting on POSIX systems. SocketAddress keeps a system sockaddr in
 * its byte array, reached only through SystemAddress, and m_length gives how many of those bytes
 * are valid. resolve_tcp copies each getaddrinfo result into such bytes. connect opens a
 * non-blocking socket, starts the handshake and polls for writability until the deadline, then
 * reads SO_ERROR to learn how the handshake ended. Socket owns the descriptor, so each error
 * returned after the socket is created closes it through the local Socket.
 */
#include "platform/socket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dm {

// The bytes of a `SocketAddress` as the system's own `sockaddr`.
struct SystemAddress {
    // This guarantees that a whole sockaddr_storage, written through storage(), fits inside the
    // 128-byte array.
    static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::m_bytes));
    static const sockaddr* get(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(a.m_bytes.data()); }
    static sockaddr_storage* storage(SocketAddress& a) { return reinterpret_cast<sockaddr_storage*>(a.m_bytes.data()); }
    static socklen_t length(const SocketAddress& a) { return static_cast<socklen_t>(a.m_length); }
    static void set_length(SocketAddress& a, std::size_t length) { a.m_length = static_cast<std::uint32_t>(length); }
};

namespace {

// The resolver's own codes (EAI_*), which are not errno values.
class ResolverCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "resolver"; }
    // gai_strerror only understands EAI codes, so errno values must never be put in this category.
    std::string message(int code) const override { return ::gai_strerror(code); }
};

// There is a single function-local instance because std::error_category compares by address, so
// every resolver code shares one category.
const std::error_category& resolver_category() {
    static const ResolverCategory category;
    return category;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::from_literal(const std::string& host, std::uint16_t port) {
    SocketAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(SystemAddress::storage(a));
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // The port is stored in network byte order: 25100 (0x620C) goes in as the bytes 0x62,
        // 0x0C.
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

// The buffer starts zeroed, so an address of neither family gives the empty string. A
// default-constructed SocketAddress has family 0 and is such an address.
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
    // getaddrinfo would cut the name at a NUL byte and look up another one.
    if (host.find('\0') != std::string::npos) return Err{OsError(EINVAL, std::generic_category())};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps the list to TCP entries, one per address, rather than one entry for each
    // socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The port goes in as a numeric service string; for example, 25100 becomes "25100".
    const std::string service = std::to_string(port);
    if (const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); code != 0) {
        // EAI_SYSTEM means the real cause is in errno, so it is reported as a system error rather
        // than as a resolver code.
        if (code == EAI_SYSTEM) return Err{OsError::from_call("getaddrinfo", errno)};
        return Err{OsError::from_call("getaddrinfo", std::error_code(code, resolver_category()))};
    }
    std::vector<SocketAddress> out;
    for (const addrinfo* i = list; i; i = i->ai_next) {
        // An entry longer than sizeof(sockaddr_storage) would overrun the copy below, so it is
        // skipped.
        if (i->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(SystemAddress::storage(a), i->ai_addr, i->ai_addrlen);
        SystemAddress::set_length(a, i->ai_addrlen);
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    return out;
}

Result<Socket, OsError> Socket::connect(const SocketAddress& address, Clock::time_point deadline) {
    // A deadline that has already passed fails before any socket is made, with the same ETIMEDOUT
    // as a poll timeout.
    if (Clock::now() >= deadline) return Err{OsError::from_call("poll", ETIMEDOUT)};
    // SOCK_NONBLOCK makes connect return at once with EINPROGRESS, so the wait below can be
    // bounded. SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    const int fd = ::socket(SystemAddress::get(address)->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err{OsError::from_call("socket", errno)};
    Socket s(fd);
    // A handshake that completes at once needs no wait.
    if (::connect(fd, SystemAddress::get(address), SystemAddress::length(address)) == 0) return s;
    if (errno != EINPROGRESS) return Err{OsError::from_call("connect", errno)};
    for (;;) {
        // The time left is recomputed on each pass, so a retried poll never extends the deadline.
        // ceil rounds 0.3 ms up to 1 ms, not down to 0, which poll would treat as an instant
        // timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Err{OsError::from_call("poll", ETIMEDOUT)};
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // After an interrupted poll, the loop retries with the time that is left, not with the
        // full timeout.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{OsError::from_call("poll", errno)};
        if (n == 0) return Err{OsError::from_call("poll", ETIMEDOUT)};
        int error = 0;
        socklen_t size = sizeof error;
        // Once the socket is writable, SO_ERROR holds the handshake's outcome; reading it also
        // clears it.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Err{OsError::from_call("getsockopt", errno)};
        // A reset (or a broken pipe after the peer's close) lands only on an established
        // connection; a refused handshake reads ECONNREFUSED.
        if (error == 0 || error == ECONNRESET || error == EPIPE) return s;
        // Any other code, such as ECONNREFUSED or EHOSTUNREACH, is reported as a failure of
        // connect.
        return Err{OsError::from_call("connect", error)};
    }
}

// The source is left marked closed, so only one owner ever closes the descriptor.
Socket::Socket(Socket&& other) noexcept : m_handle(std::exchange(other.m_handle, closed)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The self-check keeps a self-move from closing the only handle before taking it back.
        close_now();
        m_handle = std::exchange(other.m_handle, closed);
    }
    return *this;
}

Socket::~Socket() { close_now(); }

void Socket::close_now() {
    // exchange marks the handle closed before close runs, so a second call does nothing.
    if (m_handle != closed) ::close(static_cast<int>(std::exchange(m_handle, closed)));
}

}  // namespace dm
