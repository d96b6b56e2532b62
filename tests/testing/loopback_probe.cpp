// Part of every test program: the status probe looks names up in an empty loopback table, so a
// test that probes a name (the built-in host when DM_GAME_HOST is unset) finds the server down
// without a query leaving the machine.
#include "testing/loopback_resolver.h"

namespace {

[[maybe_unused]] const bool installed = (dm::set_game_server_resolver(dm::test::LoopbackResolver().resolver()), true);

}  // namespace
