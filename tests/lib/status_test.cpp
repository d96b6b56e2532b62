/*
 * Checks that status() answers compact JSON with server_up first and game_running second. The
 * server is a development GameServer reached through DM_GAME_HOST, and the game counts as running
 * while a process named like the client exists. Names are resolved through whatever resolver is
 * installed for the probe, so a loopback resolver can stand for DNS, and a name that cannot be
 * resolved reads as the server being down.
 */
#include <gtest/gtest.h>

#include "devservice/game_server.h"
#include "lib/commands.h"
#include "testing/loopback_resolver.h"
#include "testing/named_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

std::string status_text() {
    // A failed status fails the test, and an empty string is returned so the comparison fails too.
    auto r = status();
    EXPECT_TRUE(r);
    return r ? r->dump() : "";
}

TEST(Status, AnswersServerThenGameCompactly) {
    dev::GameServer server;
    test::ScopedEnv env;
    env.set("DM_GAME_HOST", server.address());
    EXPECT_EQ(status_text(), R"({"server_up":true,"game_running":false})");

    test::TempDir dir;
    test::NamedProcess client(dir / "bin", "tkclient_nourl.exe");
    EXPECT_EQ(status_text(), R"({"server_up":true,"game_running":true})");
    // Once the server stops, server_up turns false while the client process keeps game_running
    // true.
    server.stop();
    EXPECT_EQ(status_text(), R"({"server_up":false,"game_running":true})");
}

// Names go to the probe's resolver (here the test's own, on loopback), the built-in host too.
TEST(Status, NamesAreLookedUpWithTheProbesResolver) {
    dev::GameServer server;
    test::LoopbackResolver names;
    // Only game.test is known to this resolver; the built-in host is not.
    names.add("game.test", {{server.address(), server.port()}});
    test::ScopedGameServerResolver installed(names);
    test::ScopedEnv env;
    env.set("DM_GAME_HOST", "game.test");
    EXPECT_EQ(status_text(), R"({"server_up":true,"game_running":false})");
    env.unset("DM_GAME_HOST");
    // Without DM_GAME_HOST the built-in host is looked up through the same resolver, finds nothing
    // and reads as down. That makes two lookups in all.
    EXPECT_EQ(status_text(), R"({"server_up":false,"game_running":false})");
    EXPECT_EQ(*names.calls, 2);
}

TEST(Status, UnresolvableHostIsServerDownNotAFailure) {
    test::ScopedEnv env;
    // A name with spaces cannot resolve, and the answer is still a success.
    env.set("DM_GAME_HOST", "no such host");
    EXPECT_EQ(status_text(), R"({"server_up":false,"game_running":false})");
}

}  // namespace
}  // namespace dm
