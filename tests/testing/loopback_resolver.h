// A resolver for the status probe that never asks a name server: the names of the test's own
// table answer their addresses, which must be loopback ones; any other name answers none, as a
// name that does not exist does. Every test program puts one with an empty table behind
// `probe_game_server` (loopback_probe.cpp), so a probe of the built-in host stays here too.
//
//   test::LoopbackResolver names;
//   names.add("two.example", {{"127.0.0.1", closed}, {server.address(), server.port()}});
//   probe_host("two.example", 25100, limit, names.resolver());   // *names.calls == 1 after
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/game_server_probe.h"

namespace dm::test {

// A loopback address written out (127.0.0.0/8 or ::1) with `port`; throws for anything else.
inline SocketAddress loopback_address(const std::string& text, std::uint16_t port) {
    auto a = SocketAddress::from_literal(text, port);
    const std::string host = a ? a->host_text() : "";
    if (!host.starts_with("127.") && host != "::1") throw std::invalid_argument("not a loopback address: " + text);
    return *a;
}

class LoopbackResolver {
public:
    // `host` answers these (address, port) pairs, in this order; the port asked for is ignored.
    LoopbackResolver& add(const std::string& host, const std::vector<std::pair<std::string, std::uint16_t>>& list) {
        auto& out = (*m_names)[host];
        for (const auto& [address, port] : list) out.push_back(loopback_address(address, port));
        return *this;
    }

    // Looks names up in the table as it stands when called, counting the calls.
    Resolver resolver() const {
        return [names = m_names, calls = calls](const std::string& host, std::uint16_t) {
            ++*calls;
            auto found = names->find(host);
            return found == names->end() ? std::vector<SocketAddress>{} : found->second;
        };
    }

    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

private:
    std::shared_ptr<std::map<std::string, std::vector<SocketAddress>>> m_names =
        std::make_shared<std::map<std::string, std::vector<SocketAddress>>>();
};

// Puts `names` behind probe_game_server for one test, and an empty table back after it.
class ScopedGameServerResolver {
public:
    explicit ScopedGameServerResolver(const LoopbackResolver& names) { set_game_server_resolver(names.resolver()); }
    ~ScopedGameServerResolver() { set_game_server_resolver(LoopbackResolver().resolver()); }
    ScopedGameServerResolver(const ScopedGameServerResolver&) = delete;
    ScopedGameServerResolver& operator=(const ScopedGameServerResolver&) = delete;
};

}  // namespace dm::test
