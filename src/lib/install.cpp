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
    if (auto safe = check_entry_paths(manifest->files); !safe) return fail(safe.error());

    auto client = DownloadClient::create();
    if (!client) return fail("network");
    // The files are judged while the downloads run: what is missing or of another size is
    // fetched at once, what differs once its digest says so.
    auto run = InstallRun::start({game, base_address(std::move(manifest->base_url)), std::move(manifest->files)},
                                 std::move(*client),
                                 [&host](std::string_view path, std::uint64_t downloaded, std::uint64_t total) {
                                     emit_progress(host, path, downloaded, total);
                                 },
                                 judge_entries);
    auto outcome = run->outcome();
    if (!outcome) return fail(std::string(kind_name(outcome.error().kind)));
    return nlohmann::ordered_json();
}

}  // namespace dm
