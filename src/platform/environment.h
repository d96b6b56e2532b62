// The process environment, read afresh at every call (as UTF-8 on both systems).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dm {

// The variable's value, empty when it is set to nothing; nothing when it is not set.
std::optional<std::string> get_env(const char* name);

// The variable's value when it is set, not empty and valid UTF-8, taken as it stands; else the
// fallback. The rule for every address or name a test or a tester may point elsewhere:
//     std::string host = env_or("DM_GAME_HOST", builtin_game_host);
std::string env_or(const char* name, std::string_view fallback);

}  // namespace dm
