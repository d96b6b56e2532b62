// The launcher's data folder, which holds config.json and session.json. Asked anew at every use.
#pragma once

#include <filesystem>

namespace dm {

// `DM_ROOT` whenever that variable is set, exactly as given (an empty value is the empty path,
// the current folder); otherwise `LOCALAPPDATA` (even empty), or this user's own local data folder
// when that is unset (`local_data_folder`: ~/.local/share here, never the shared temporary folder),
// joined with "Dunmarrow". Need not exist. Never fails.
std::filesystem::path data_root();

}  // namespace dm
