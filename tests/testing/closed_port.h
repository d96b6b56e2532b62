// A loopback port that nothing listens on: bound once to be chosen by the system, then closed.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace dm::test {

#ifdef _WIN32
// Winsock has to be started before socket() is called here; any later failure shows up as
// INVALID_SOCKET or a non-zero bind or getsockname and is thrown below.
inline int closed_port() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (fd == INVALID_SOCKET || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot pick a port");
    ::closesocket(fd);
    // ntohs turns the network-order port into host order: bytes 0x1F 0x90 give 8080.
    return ntohs(addr.sin_port);
}
#else
// This is the POSIX form of the same steps: bind to port zero, read the chosen port back, then
// close the socket so nothing holds it.
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot pick a port");
    ::close(fd);
    return ntohs(addr.sin_port);
}
#endif

}  // namespace dm::test
