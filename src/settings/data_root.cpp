/*
 * Chooses the data folder from DM_ROOT, else LOCALAPPDATA, else the platform's local data folder,
 * appending Dunmarrow in the latter two cases.
 */
#include "settings/data_root.h"

#include "platform/own_files.h"
#include "platform/paths.h"
#include "platform/environment.h"

namespace dm {

std::filesystem::path data_root() {
    if (auto root = get_env("DM_ROOT")) return path_from_utf8(*root);
    auto local = get_env("LOCALAPPDATA");
    return join_path(local ? path_from_utf8(*local) : local_data_folder(), "Dunmarrow");
}

}  // namespace dm
