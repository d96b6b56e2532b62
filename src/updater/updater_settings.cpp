/*
 * Builds UpdaterSettings from the built-in configuration's updater object, refusing one without a
 * string as its first endpoint or a pubkey string.
 */
#include "updater/updater_settings.h"

#include "platform/environment.h"

namespace dm {

Result<UpdaterSettings> updater_settings(const BuiltInConfig& config, const std::filesystem::path& launcher) {
    const auto& u = config.updater;
    UpdaterSettings s;
    if (!u.contains("endpoints") || !u["endpoints"].is_array() || u["endpoints"].empty() ||
        !u["endpoints"][0].is_string())
        return fail("the updater has no feed address");
    if (!u.contains("pubkey") || !u["pubkey"].is_string()) return fail("the updater has no public key");
    s.endpoint = u["endpoints"][0].get<std::string>();
    s.pubkey = u["pubkey"].get<std::string>();
    s.current_version = config.version;
    s.launcher = launcher;
#ifdef DM_DEVELOPMENT_BUILD
    // Development builds take a non-empty DM_UPDATE_URL in place of the endpoint and allow plain
    // http.
    if (auto url = get_env("DM_UPDATE_URL"); url && !url->empty()) s.endpoint = *url;
    s.allow_plain_http = true;
#endif
    return s;
}

}  // namespace dm
