// The game client as the launcher knows it: where it lies in the install folder, and the
// game-running check by its process name.
//
//   auto exe = client_path(game_folder(load_config(data_root()).install_dir));
//   if (is_game_running()) return fail("game_running");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dm {

inline constexpr std::string_view client_exe_name = "tkclient_nourl.exe";
inline constexpr std::string_view client_process_name = "tkclient_nourl";
// The client as a name below the game folder, for `Folder`.
inline constexpr std::string_view client_in_game = "bin/tkclient_nourl.exe";

// The folder "game" in the install folder.
std::filesystem::path game_folder(const std::filesystem::path& install_dir);
// The client's folder, "bin" in the game folder; also the client's working folder.
std::filesystem::path client_folder(const std::filesystem::path& game_folder);
// The client executable in the client's folder.
std::filesystem::path client_path(const std::filesystem::path& game_folder);

// Whether an executable file name is the client's: lower-cased by the Unicode rules, with one
// ".exe" dropped, it is "tkclient_nourl". Bytes that are not valid Unicode become U+FFFD first.
bool is_client_process_name(std::string_view name);

// Whether the game client runs, from a fresh list of every process on the machine, whoever
// started it and from wherever. Never fails: a list that cannot be taken counts as empty.
bool is_game_running();

}  // namespace dm
