// Where the game service lives when the environment names nothing else. Every built-in address
// derives from this one origin: the web interface, the content manifest and the launcher's
// update feed.
#pragma once

#include <string_view>

namespace dm {

inline constexpr std::string_view service_origin = "https://dunmarrow.orvane.tr";
inline constexpr std::string_view builtin_manifest_url = "https://dunmarrow.orvane.tr/manifest.json";
inline constexpr std::string_view builtin_update_feed = "https://dunmarrow.orvane.tr/launcher/latest.json";
// The game server that the status probe connects to.
inline constexpr std::string_view builtin_game_host = "game.dunmarrow.orvane.tr";

}  // namespace dm
