#include "commands/manifest_fetch.h"
#include "commands/update_info.h"
#include "game/game_client.h"
#include "lib/commands.h"
#include "manifest/pending.h"
#include "platform/files.h"
#include "settings/config.h"
#include "settings/data_root.h"

namespace dm {
// Changes nothing on disk and makes no game-running check: it may run while the client plays,
// and beside an install, each seeing the files as they are when it reads them.
CommandResult check_updates() {
    auto manifest = fetch_manifest(manifest_url());
    if (!manifest) return fail(manifest.error());
    const auto game = game_folder(load_config(data_root()).install_dir);
    auto pending = select_pending(game, manifest->files);
    if (!pending) return fail(pending.error());

    UpdateInfo info;
    info.game_version = std::move(manifest->version);
    info.pending_files = static_cast<std::uint32_t>(pending->size());
    info.pending_bytes = total_size(*pending);
    info.exe_missing = !path_exists(client_path(game));
    info.fresh_install = !path_exists(client_folder(game));
    return to_json(info);
}

}  // namespace dm
