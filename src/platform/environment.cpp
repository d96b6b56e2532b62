/*
 * Reads an environment variable, falling back when it is unset, empty or not UTF-8.
 */
#include "platform/environment.h"

#include "support/utf8.h"

namespace dm {

std::string env_or(const char* name, std::string_view fallback) {
    auto value = get_env(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return std::move(*value);
    return std::string(fallback);
}

}  // namespace dm
