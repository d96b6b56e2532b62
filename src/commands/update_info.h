// What `check_updates` answers: the manifest's version and what an install would fetch.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace dm {

struct UpdateInfo {
    std::string game_version;
    std::uint32_t pending_files = 0;  // an entry listed twice counts twice
    std::uint64_t pending_bytes = 0;  // whole sizes: bytes of partial files are not subtracted
    bool exe_missing = false;         // game/bin/tkclient_nourl.exe has no metadata
    bool fresh_install = false;       // game/bin has no metadata

    bool operator==(const UpdateInfo&) const = default;
};

// The answer's object, keys in the order above.
inline nlohmann::ordered_json to_json(const UpdateInfo& info) {
    return {
        {"game_version", info.game_version},
        {"pending_files", info.pending_files},
        {"pending_bytes", info.pending_bytes},
        {"exe_missing", info.exe_missing},
        {"fresh_install", info.fresh_install},
    };
}

}  // namespace dm
