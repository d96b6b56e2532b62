#include "lib/commands.h"

#include "game/game_client.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "settings/data_root.h"
#include "support/utf8.h"

namespace dm {

CommandResult set_install_dir(const std::string& path) {
    if (is_game_running()) return fail("game_running");

    std::string_view trimmed = trim_white_space(path);
    if (!is_absolute_path(trimmed)) return fail("bad_path");
    // The system's reason is not passed on: a file in the way, a missing drive, no access and an
    // invalid name all read as a folder that cannot be used.
    auto folder = path_from_utf8(trimmed);
    if (!create_folders(folder)) return fail("bad_path");

    Config settings = load_config(data_root());
    settings.install_dir = folder;
    if (auto saved = save_config(data_root(), settings); !saved) return fail(saved.error());
    return nlohmann::ordered_json();  // null
}

}  // namespace dm
