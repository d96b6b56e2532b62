#include "settings/data_root.h"

#include "platform/own_files.h"
#include "platform/paths.h"
#include "support/environment.h"

namespace dm {

std::filesystem::path data_root() {
    if (auto root = get_env("DM_ROOT")) return std::filesystem::path(*root);
    auto local = get_env("LOCALAPPDATA");
    return join_path(local ? std::filesystem::path(*local) : local_data_folder(), "Dunmarrow");
}

}  // namespace dm
