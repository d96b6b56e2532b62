/*
 * Builds the game, bin and client paths by joining fixed names onto the install folder, and
 * detects a running client by testing each listed process name.
 */
#include "game/game_client.h"

#include "platform/paths.h"
#include "platform/processes.h"
#include "support/utf8.h"

namespace dm {

std::filesystem::path game_folder(const std::filesystem::path& install_dir) { return join_path(install_dir, "game"); }

std::filesystem::path client_folder(const std::filesystem::path& game_folder) { return join_path(game_folder, "bin"); }

std::filesystem::path client_path(const std::filesystem::path& game_folder) {
    return join_path(client_folder(game_folder), client_exe_name);
}

bool is_client_process_name(std::string_view name) {
    std::string lower = to_lower(to_valid_utf8(name));
    std::string_view stem = lower;
    // Lower-casing comes first, so "TkClient_NoUrl.EXE" becomes "tkclient_nourl.exe" and matches;
    // only one suffix is dropped, so "tkclient_nourl.exe.exe" does not.
    if (stem.ends_with(".exe")) stem.remove_suffix(4);
    return stem == client_process_name;
}

bool is_game_running() {
    for (const ProcessEntry& p : list_processes()) {
        if (is_client_process_name(p.name)) return true;
    }
    return false;
}

}  // namespace dm
