#include "support/environment.h"

#include <cstdlib>

#include "support/utf8.h"

namespace dm {

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string env_or(const char* name, std::string_view fallback) {
    auto value = get_env(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return std::move(*value);
    return std::string(fallback);
}

}  // namespace dm
