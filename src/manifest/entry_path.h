// Where a manifest path may go and where it lands below the game folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dm {

// Safe when non-empty, not starting with "/" or "\", free of ":", and every part between the
// separators "/" and "\" non-empty and not "..". Pure.
bool is_safe_entry_path(std::string_view path);

// The game folder joined with a manifest path, appended as it stands. On this host "\" is no
// separator of its own, so the manifest's "\" becomes "/".
std::filesystem::path entry_file(const std::filesystem::path& game_folder, std::string_view path);

// The same path plus ".part": the partial download beside the destination.
std::filesystem::path part_file(const std::filesystem::path& destination);

}  // namespace dm
