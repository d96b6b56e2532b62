#include "platform/environment.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "auth/service_api.h"
#include "commands/game_server_probe.h"
#include "commands/manifest_fetch.h"
#include "config/service.h"
#include "game/client_launch.h"
#include "support/utf8.h"
#include "testing/scoped_env.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
#ifdef _WIN32
            // UTF-16 variables hold no such bytes: an unpaired surrogate is their ill-formed
            // text there (LoneSurrogateIsNotUsable).
            if (value.set && !is_valid_utf8(*value.set)) continue;
#endif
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

#ifdef _WIN32
TEST(EnvOr, LoneSurrogateIsNotUsable) {
    test::ScopedEnv env;
    env.set("DM_TEST_VARIABLE", "x");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"DM_TEST_VARIABLE", L"a\xD800" L"b"));
    EXPECT_EQ(env_or("DM_TEST_VARIABLE", "fallback"), "fallback");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"DM_TEST_VARIABLE", L"\xD83D\xDE00"));  // a pair: U+1F600
    EXPECT_EQ(env_or("DM_TEST_VARIABLE", "fallback"), "\xF0\x9F\x98\x80");
}
#endif

}  // namespace
}  // namespace dm
