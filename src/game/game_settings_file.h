// The game client's own settings file, Config.ini under USERPROFILE\Documents\Quellborn\Config,
// written with the client's defaults before a start when nothing of that name exists yet. The
// launcher never reads, merges or overwrites it.
//
//   write_game_settings_file();  // never fails; `play` goes on whatever happens
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace dm {

// The 324 bytes of the default: fourteen lines, each ended by a line feed.
inline constexpr std::string_view default_game_settings =
    "[ScreenConfig]\n"
    "CurrentScreenResolution=4\n"
    "CurrentScreenMode=0\n"
    "[GraphicQualityConfig]\n"
    "CurrentGraphicQuality=4\n"
    "CurrentAlienFX=0\n"
    "[MouseSensitivityConfig]\n"
    "CurrentMouseSensitivity=0.4\n"
    "[ReverseMouseConfig]\n"
    "CurrentReverseMouse=0\n"
    "[SoundVolumeConfig]\n"
    "CurrentBGMVolume=1.000000\n"
    "CurrentEffectVolue=1.000000\n"
    "CurrentMasterVolume=1.000000\n";

// USERPROFILE as it stands (the empty text included) joined with Documents, Quellborn, Config
// and Config.ini; nothing when USERPROFILE is not set. The system's documents folder is not
// consulted.
std::optional<std::filesystem::path> game_settings_file();

// Writes the default to the settings file unless something of that name exists (a folder, or a
// link that leads nowhere, included), creating the missing folders first. Every failure ends
// the step silently; a write that fails half-way may leave a partial file.
void write_game_settings_file();

}  // namespace dm
