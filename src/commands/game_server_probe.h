// The reachability probe of the game server: a TCP connection to its port, made within a time
// limit and closed at once, with nothing sent or received. Only `status` uses it.
//
//   bool up = probe_game_server();  // DM_GAME_HOST, else the built-in host, port 25100, 3 s
//   bool up2 = probe_host("127.4.5.6", 25100, std::chrono::seconds(3), system_resolve);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace dm {

inline constexpr std::uint16_t game_server_port = 25100;
inline constexpr std::chrono::milliseconds game_server_probe_limit{3000};

// `DM_GAME_HOST` when it is set, valid UTF-8 and not empty, used as given; else the built-in
// host name. Read anew at every call.
std::string game_server_host();

// The addresses of a host name for a TCP port, in the resolver's order; empty when the name
// gives none or cannot be resolved. May block for as long as the resolver takes.
using Resolver = std::function<std::vector<SocketAddress>(const std::string& host, std::uint16_t port)>;

// The system's resolver (`resolve_tcp`); empty when it fails.
std::vector<SocketAddress> system_resolve(const std::string& host, std::uint16_t port);

// Whether (host, port) accepts a TCP connection before `limit` runs out, resolution included.
// A host written as an IPv4 or IPv6 address is used as it stands; any other text is a name for
// `resolve`, which runs on the shared pool so that the limit also bounds it (a resolution still
// running at the limit finishes there and its result is dropped). The addresses are tried one
// after the other with a non-blocking connect; the first whose handshake completes wins, even
// when the server resets the connection at once.
bool probe_host(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                const Resolver& resolve);

// probe_host(game_server_host(), 25100, 3 s, the game server's resolver).
bool probe_game_server();

// The resolver that probe_game_server looks names up with: system_resolve unless a test program
// puts one of its own in place (one that stays on loopback).
void set_game_server_resolver(Resolver resolve);

}  // namespace dm
