#include "commands/game_server_probe.h"
#include "commands/server_status.h"
#include "game/game_client.h"
#include "lib/commands.h"

namespace dm {

// Never fails: every problem of the probe shows as `server_up` false.
CommandResult status() {
    ServerStatus s;
    s.server_up = probe_game_server();
    s.game_running = is_game_running();
    return to_json(s);
}

}  // namespace dm
