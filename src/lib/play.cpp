#include "lib/play.h"

#include <utility>

#include "auth/remember.h"
#include "auth/service_api.h"
#include "auth/session_file.h"
#include "game/game_client.h"
#include "game/game_settings_file.h"
#include "game/language_files.h"
#include "platform/files.h"
#include "settings/config.h"
#include "settings/data_files.h"
#include "settings/data_root.h"

namespace dm {

Result<LaunchCredentials> take_launch_credentials(AuthState& state, std::chrono::steady_clock::time_point now,
                                                  std::chrono::milliseconds api_limit) {
    std::string id;
    {
        std::lock_guard lock(state.mutex);
        if (!state.session) return fail("login_required");
        const auto otp = std::exchange(state.session->otp, std::nullopt);
        id = state.session->id;
        // An issue time after now counts as no time elapsed.
        if (otp && (state.session->issued >= now || now - state.session->issued < code_reuse_window))
            return LaunchCredentials{std::move(id), *otp};
    }
    const auto root = data_root();
    const auto saved = load_session(root);
    if (!saved || saved->id != id) return fail("session_expired");
    auto grant = resume_session(api_base_url(), *saved, api_limit);
    if (!grant) return fail(grant.error().command_code());
    if (grant->remember) (void)save_session(root, Saved{grant->id, *grant->remember});
    return LaunchCredentials{std::move(grant->id), std::move(grant->otp)};
}

CommandResult play_with(AuthState& state, const std::string& language, const PlayOptions& options) {
    if (is_game_running()) return fail("game_running");
    auto credentials = take_launch_credentials(state, options.now(), options.api_limit);
    if (!credentials) return fail(credentials.error());

    const auto root = data_root();
    // The defaults of a data folder that another user controls would start that user's client.
    if (!check_data_folder(root)) return fail("exe_missing");
    const auto game_path = game_folder(load_config(root).install_dir);
    const std::string code = language_code(language);
    // Everything below the game folder is reached through it, no link followed on the way.
    const auto game = Folder::open(game_path);
    if (!game) return fail("language_missing");  // no game folder: none of its language files either
    if (auto present = check_language_files(*game, code); !present) return fail(present.error());
    if (auto copied = copy_language_files(*game, code); !copied) return fail(copied.error());
    // Whatever the service makes of it, the start goes on.
    (void)api_post(api_base_url(), "language", nlohmann::ordered_json{{"lang", code}}, options.api_limit);

    if (!game->info(client_in_game)) return fail("exe_missing");  // a folder or a link passes here, fails to start
    const auto command = client_command(game_path, server_group(), *credentials);
    write_game_settings_file();
    if (auto started = start_and_watch(*game, command, options.watch); !started) return fail(started.error());
    return nlohmann::ordered_json(nullptr);
}

CommandResult play(AuthState& state, const std::string& language) { return play_with(state, language, {}); }

}  // namespace dm
