// The launcher's settings, kept in config.json in the data folder and read anew at every use:
// nothing caches them, so what one command saves the next one sees.
//
//   Config settings = load_config(data_root());
//   settings.dpi_fix = true;
//   if (auto saved = save_config(data_root(), settings); !saved) return fail(saved.error());
//
// The file is one JSON object with exactly `install_dir`, `dpi_fix` and `first_run_done`, in
// that order, indented by two spaces, with no line break at the end. Reading also takes the keys
// in any order with other keys skipped, or an array of the three values in order; anything else
// (a repeated or missing key, a wrong type, a byte-order mark, trailing bytes, invalid UTF-8, a
// file over 1 MiB, something else than a regular file, a file or data folder that another user
// owns or can write: settings/data_files.h) counts as no file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

struct Config {
    std::filesystem::path install_dir;  // holds the game folder "game"
    bool dpi_fix = false;               // the high-DPI compatibility value is wanted for the client
    bool first_run_done = false;        // the first-run dialog was answered

    bool operator==(const Config&) const = default;
};

inline constexpr std::string_view config_file_name = "config.json";
inline constexpr std::size_t max_config_size = 1024 * 1024;
inline constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";

// The settings in `folder`'s config.json, or the defaults (`install_dir` = `folder`, both flags
// false) when it is missing or unreadable. Never fails and never touches the file.
Config load_config(const std::filesystem::path& folder);

// The file's text for `settings`; fails with `invalid_path_text` when `install_dir` is not valid
// Unicode.
Result<std::string> config_text(const Config& settings);

// The settings that a config.json text holds, or none when it breaks the reading rules above.
std::optional<Config> parse_config(std::string_view text);

// Creates `folder` as needed and replaces its config.json at once with `settings` (a temporary
// file in the same folder, renamed over it, so a failed write leaves the old file). Fails with the
// file system's message, or with `invalid_path_text` before anything is written.
Status<> save_config(const std::filesystem::path& folder, const Config& settings);

}  // namespace dm
