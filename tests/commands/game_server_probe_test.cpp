#include "commands/game_server_probe.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "config/service.h"
#include "devservice/game_server.h"
#include "testing/closed_port.h"
#include "testing/loopback_resolver.h"
#include "testing/scoped_env.h"

namespace dm {
namespace {

using dev::GameServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

using test::LoopbackResolver;

// The listener counts on its own thread, a moment after the probe's connect completed.
int accepted_soon(const GameServer& server, int expected) {
    for (int i = 0; i < 200 && server.accepted() < expected; ++i) std::this_thread::sleep_for(milliseconds(10));
    return server.accepted();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(GameServerProbe, ServerThatAcceptsAndSendsNothingIsUp) {
    GameServer server;
    test::ScopedEnv env;
    env.set("DM_GAME_HOST", server.address());
    EXPECT_TRUE(probe_game_server());
    server.stop();
    EXPECT_FALSE(probe_game_server());  // refused now
}

// The reset often lands before the probe looks at its socket; the handshake had completed.
TEST(GameServerProbe, ServerThatResetsAtOnceIsUp) {
    GameServer resetting({.behaviour = GameServer::Behaviour::resets, .port = 0});
    int down = 0;
    for (int round = 0; round < 200; ++round)
        if (!probe_host(resetting.address(), resetting.port(), milliseconds(3000), system_resolve)) ++down;
    EXPECT_EQ(down, 0);
    EXPECT_EQ(accepted_soon(resetting, 200), 200);
}

TEST(GameServerProbe, LiteralAddressesAreNotResolved) {
    GameServer v4({.port = 0});
    GameServer v6({.address = "::1", .port = 0});
    LoopbackResolver counting;
    EXPECT_TRUE(probe_host(v4.address(), v4.port(), milliseconds(3000), counting.resolver()));
    EXPECT_TRUE(probe_host("::1", v6.port(), milliseconds(3000), counting.resolver()));
    EXPECT_FALSE(probe_host("127.0.0.1", static_cast<std::uint16_t>(test::closed_port()), milliseconds(3000),
                            counting.resolver()));
    EXPECT_EQ(*counting.calls, 0);
}

// Each is a name, not an address, for the resolver to look up once; one that gives no address is
// down at once.
TEST(GameServerProbe, NamesThatDoNotResolveAreDownQuickly) {
    GameServer server;
    for (const std::string& host : std::vector<std::string>{"no such host", server.address() + ":25100", "[" + server.address() + "]"}) {
        LoopbackResolver counting;
        const auto start = Clock::now();
        EXPECT_FALSE(probe_host(host, server.port(), milliseconds(3000), counting.resolver())) << host;
        EXPECT_LT(seconds_since(start), 1.5) << host;
        EXPECT_EQ(*counting.calls, 1) << host;
    }
    EXPECT_EQ(server.accepted(), 0);
}

TEST(GameServerProbe, FullBacklogIsDownWhenTheLimitEnds) {
    GameServer silent({.behaviour = GameServer::Behaviour::full_backlog});
    test::ScopedEnv env;
    env.set("DM_GAME_HOST", silent.address());
    const auto start = Clock::now();
    EXPECT_FALSE(probe_game_server());
    const double took = seconds_since(start);
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.5);
}

TEST(GameServerProbe, LimitCoversASlowResolution) {
    GameServer server;
    auto slow = [address = server.address()](const std::string&, std::uint16_t port) {
        std::this_thread::sleep_for(milliseconds(1500));
        return std::vector<SocketAddress>{test::loopback_address(address, port)};
    };
    const auto start = Clock::now();
    EXPECT_FALSE(probe_host("slow.example", server.port(), milliseconds(500), slow));
    EXPECT_LT(seconds_since(start), 1.2);  // answered at the limit, not when the resolver returned
    EXPECT_TRUE(probe_host("slow.example", server.port(), milliseconds(3000), slow));
}

TEST(GameServerProbe, AddressesAreTriedInTheResolversOrder) {
    GameServer server;
    const auto port = server.port();
    // Two addresses that refuse: a free port of 127.0.0.1, and that port on another address.
    const std::string refusing = "127.0.0.1";
    const auto closed = static_cast<std::uint16_t>(test::closed_port());
    GameServer elsewhere({.port = 0});
    auto resolver_for = [&](std::vector<std::pair<std::string, std::uint16_t>> list) {
        return LoopbackResolver().add("two.example", list).resolver();
    };
    EXPECT_TRUE(probe_host("two.example", port, milliseconds(3000),
                           resolver_for({{refusing, closed}, {server.address(), port}})));
    EXPECT_TRUE(probe_host("two.example", port, milliseconds(3000),
                           resolver_for({{server.address(), port}, {refusing, closed}})));
    EXPECT_FALSE(probe_host("two.example", port, milliseconds(3000),
                            resolver_for({{refusing, closed}, {elsewhere.address(), closed}})));
    EXPECT_FALSE(probe_host("none.example", port, milliseconds(3000), resolver_for({})));
    EXPECT_EQ(accepted_soon(server, 2), 2);
}

// A name of the system's resolver, from the hosts file rather than a name server: whichever
// addresses it gives, only the last one listens.
TEST(GameServerProbe, NameResolvedByTheSystemReachesItsLastAddress) {
    auto addresses = system_resolve("localhost", 0);
    ASSERT_FALSE(addresses.empty());
    GameServer server({.address = addresses.back().host_text(), .port = 0});
    EXPECT_TRUE(probe_host("localhost", server.port(), milliseconds(3000), system_resolve));
    EXPECT_EQ(accepted_soon(server, 1), 1);
}

}  // namespace
}  // namespace dm
