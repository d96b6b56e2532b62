#include "lib/commands.h"

#include "game/game_client.h"
#include "settings/config.h"
#include "settings/data_root.h"
#include "settings/dpi_fix.h"

namespace dm {

CommandResult set_options(bool dpi_fix) {
    Config settings = load_config(data_root());
    settings.dpi_fix = dpi_fix;
    settings.first_run_done = true;
    if (auto saved = save_config(data_root(), settings); !saved) return fail(saved.error());

    // The value names the client in the install folder as the file now says, read back.
    Config stored = load_config(data_root());
    if (auto applied = apply_dpi_fix(game_folder(stored.install_dir), dpi_fix); !applied) {
        return fail(applied.error());
    }
    return nlohmann::ordered_json();  // null
}

}  // namespace dm
