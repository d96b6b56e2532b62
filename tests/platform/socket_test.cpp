/*
 * Tests socket addresses, connecting with a deadline, and name resolution against a local game
 * server whose behaviour each test picks. Only written-out numeric addresses are literals. A
 * connect counts once the handshake completes, and each failure carries an errc plus the name of
 * the failed call.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include "devservice/game_server.h"
#include "testing/closed_port.h"

namespace dm {
namespace {

using dev::GameServer;
using namespace std::chrono_literals;

Socket::Clock::time_point in_3s() { return Socket::Clock::now() + 3s; }

TEST(SocketAddress, OnlyAddressesWrittenOutAreLiterals) {
    struct Row {
        std::string host;
        std::optional<std::string> text;
    };
    // Names, spaces, a port suffix, brackets and the empty string are refused. Only bare IPv4 and
    // IPv6 text passes, including the IPv4-mapped form.
    const Row rows[] = {
        {"127.0.0.1", "127.0.0.1"}, {"::1", "::1"},          {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"localhost", std::nullopt}, {" 127.0.0.1", std::nullopt}, {"127.0.0.1:25100", std::nullopt},
        {"[::1]", std::nullopt},     {"", std::nullopt},
    };
    for (const Row& row : rows) {
        auto address = SocketAddress::from_literal(row.host, 25100);
        ASSERT_EQ(address.has_value(), row.text.has_value()) << row.host;
        if (address) {
            EXPECT_EQ(address->host_text(), *row.text) << row.host;
        }
    }
}

TEST(Socket, ConnectsWhenTheHandshakeCompletesEvenIfResetAtOnce) {
    for (auto behaviour : {GameServer::Behaviour::accepts, GameServer::Behaviour::resets}) {
        GameServer server({.behaviour = behaviour, .port = 0});
        // Twenty rounds per behaviour: a server that resets right after accepting must still count
        // as a connection.
        for (int round = 0; round < 20; ++round) {
            auto connected = Socket::connect(*SocketAddress::from_literal(server.address(), server.port()), in_3s());
            ASSERT_TRUE(connected) << connected.error();
            EXPECT_TRUE(connected->is_open());
        }
    }
}

TEST(Socket, FailuresNameTheCall) {
    const auto closed = static_cast<std::uint16_t>(test::closed_port());
    auto refused = Socket::connect(*SocketAddress::from_literal("127.0.0.1", closed), in_3s());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::connection_refused);
    EXPECT_EQ(refused.error().call(), "connect");

    // A full backlog never completes the handshake, so connect waits out the 300 ms deadline. 290
    // ms is the lower bound on elapsed time, allowing for clock rounding. A deadline already past
    // also ends in timed_out.
    GameServer silent({.behaviour = GameServer::Behaviour::full_backlog});
    const auto start = Socket::Clock::now();
    auto late = Socket::connect(*SocketAddress::from_literal(silent.address(), silent.port()), start + 300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), std::errc::timed_out);
    EXPECT_GE(Socket::Clock::now() - start, 290ms);

    auto past = Socket::connect(*SocketAddress::from_literal(silent.address(), silent.port()), start);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), std::errc::timed_out);
}

TEST(ResolveTcp, LiteralsResolveToThemselvesAndANulIsRefused) {
    auto v6 = resolve_tcp("::1", 25100);
    ASSERT_TRUE(v6) << v6.error();
    ASSERT_EQ(v6->size(), 1u);
    EXPECT_EQ(v6->front().host_text(), "::1");

    auto nul = resolve_tcp(std::string("127.0.0.1\0.example", 18), 25100);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace dm
