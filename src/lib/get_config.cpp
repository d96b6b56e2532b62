#include "lib/commands.h"

#include "platform/paths.h"
#include "settings/config.h"
#include "settings/data_root.h"

namespace dm {

CommandResult get_config() {
    Config settings = load_config(data_root());
    // Only a default taken from the environment can be other than Unicode.
    auto install_dir = path_to_utf8(settings.install_dir);
    if (!install_dir) return fail(std::string(invalid_path_text));
    return nlohmann::ordered_json{
        {"install_dir", *install_dir},
        {"dpi_fix", settings.dpi_fix},
        {"first_run_done", settings.first_run_done},
    };
}

}  // namespace dm
