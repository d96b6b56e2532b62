#include "support/environment.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "auth/service_api.h"
#include "commands/game_server_probe.h"
#include "commands/manifest_fetch.h"
#include "config/service.h"
#include "game/client_launch.h"
#include "testing/scoped_env.h"

namespace dm {
namespace {

// Every variable that points the launcher elsewhere follows one rule; each reader is a row, so a
// reader that takes another variable or another fallback fails here by name.
TEST(EnvOr, UsableValueAsItStandsElseTheFallback) {
    struct Reader {
        const char* variable;
        std::function<std::string()> read;
        std::string fallback;
    };
    const Reader readers[] = {
        {"DM_TEST_VARIABLE", [] { return env_or("DM_TEST_VARIABLE", "fallback"); }, "fallback"},
        {"DM_API_URL", api_base_url, std::string(service_origin)},
        {"DM_MANIFEST_URL", manifest_url, std::string(builtin_manifest_url)},
        {"DM_GAME_HOST", game_server_host, std::string(builtin_game_host)},
        {"DM_GAME_GROUP", server_group, "DM_PROD"},
    };
    struct Value {
        std::optional<std::string> set;  // nothing: unset
        bool usable;
    };
    const Value values[] = {
        {std::nullopt, false},
        {"", false},
        {"\xff", false},
        {"\xC3", false},      // a lead byte without its continuation
        {"\xFFhost", false},  // invalid anywhere, not only alone
        {" http://h:1/base// ", true},
        {" 127.0.0.9 ", true},
        {" DM TEST ", true},
        {"\xC3\xA7", true},  // ç
    };
    for (const auto& reader : readers) {
        for (const auto& value : values) {
            test::ScopedEnv env;
            if (value.set) {
                env.set(reader.variable, *value.set);
            } else {
                env.unset(reader.variable);
            }
            EXPECT_EQ(reader.read(), value.usable ? *value.set : reader.fallback)
                << reader.variable << "=" << value.set.value_or("(unset)");
        }
    }
}

}  // namespace
}  // namespace dm
