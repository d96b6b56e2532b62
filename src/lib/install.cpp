#include "commands/manifest_fetch.h"
#include "download/install_run.h"
#include "game/game_client.h"
#include "lib/commands.h"
#include "manifest/pending.h"
#include "settings/config.h"
#include "settings/data_root.h"

namespace dm {

// `force` changes nothing: every install checks every file. Answers at the first failure while
// the other downloads wind down on their own threads.
CommandResult install(CommandHost& host, bool) {
    if (is_game_running()) return fail("game_running");
    auto manifest = fetch_manifest(manifest_url());
    if (!manifest) return fail(manifest.error());
    const auto game = game_folder(load_config(data_root()).install_dir);
    auto pending = select_pending(game, manifest->files);
    if (!pending) return fail(pending.error());

    auto client = DownloadClient::create();
    if (!client) return fail("network");
    auto run = InstallRun::start({game, base_address(std::move(manifest->base_url)), std::move(*pending)},
                                 std::move(*client), [&host](std::string_view path, std::uint64_t downloaded,
                                                             std::uint64_t total) {
                                     emit_progress(host, path, downloaded, total);
                                 });
    auto outcome = run->outcome();
    if (!outcome) return fail(std::string(kind_name(outcome.error().kind)));
    return nlohmann::ordered_json();
}

}  // namespace dm
