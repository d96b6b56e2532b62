/*
 * Reads an environment variable through getenv, giving nothing when it is unset.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace dm {

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace dm
