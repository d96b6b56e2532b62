// What `status` answers: whether the game server accepted a connection, and whether the game
// client runs here.
#pragma once

#include <nlohmann/json.hpp>

namespace dm {

struct ServerStatus {
    bool server_up = false;
    bool game_running = false;

    bool operator==(const ServerStatus&) const = default;
};

// The answer's object, `server_up` first.
inline nlohmann::ordered_json to_json(const ServerStatus& status) {
    return {{"server_up", status.server_up}, {"game_running", status.game_running}};
}

}  // namespace dm
