#include "game/game_settings_file.h"

#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/environment.h"

namespace dm {

std::optional<std::filesystem::path> game_settings_file() {
    auto profile = get_env("USERPROFILE");
    if (!profile) return std::nullopt;
    auto folder = join_path(join_path(join_path(path_from_utf8(*profile), "Documents"), "Quellborn"), "Config");
    return join_path(folder, "Config.ini");
}

void write_game_settings_file() {
    const auto file = game_settings_file();
    // A dangling link counts as present: writing through it would create a file elsewhere.
    if (!file || entry_exists(*file)) return;
    if (!create_folders(file->parent_path())) return;
    (void)create_new_file(*file, default_game_settings);
}

}  // namespace dm
