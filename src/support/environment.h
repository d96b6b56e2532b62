// The process environment, read afresh at every call.
#pragma once

#include <optional>
#include <string>

namespace dm {

// The variable's value, empty when it is set to nothing; nothing when it is not set.
std::optional<std::string> get_env(const char* name);

}  // namespace dm
