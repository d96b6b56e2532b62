// The high-DPI compatibility option: one value in the current user's application-compatibility
// layers that makes Windows start the game client without display scaling. It is set or removed
// with the registry tool `reg`, run as a child process and waited for without a time limit
// (here, our stand-in of the same name, tools/reg).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace dm {

inline constexpr std::string_view compat_layers_key =
    "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
inline constexpr std::string_view high_dpi_layer = "~ HIGHDPIAWARE";

// The arguments of `reg` for the client at `client_path`: nine that add the value (`on`), or five
// that delete it.
std::vector<std::string> dpi_fix_arguments(std::string_view client_path, bool on);

// Adds (`on`) or deletes the value for the client in `game_folder`. Adding fails with
// "dpi_failed" when `reg` ends with a non-zero code; deleting looks at no code, since a value
// that is not there is no failure. When `reg` cannot be started, read or waited for, fails with
// the system's text either way.
Status<> apply_dpi_fix(const std::filesystem::path& game_folder, bool on);

}  // namespace dm
