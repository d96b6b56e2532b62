// The host's path rules, and paths as UTF-8 text. The launcher keeps paths as the operating
// system gives them (bytes here, UTF-16 on Windows) and turns them into text only where text is
// needed: JSON, a registry value name, a process name.
//
//   auto file = join_path(data_root(), "config.json");
//   std::optional<std::string> text = path_to_utf8(file);  // nothing when not valid Unicode
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dm {

// `base` joined with the relative `name`, by the host's rule: here a "/" between them unless
// `base` is empty or already ends with one. (The Windows rule is `windows_join`.)
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name);

// Whether the text is an absolute path by the host's rules: here, it begins with "/".
// (The Windows rules are `windows_is_absolute`.)
bool is_absolute_path(std::string_view text);

// The path as UTF-8 text; nothing when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& p);
// The path as UTF-8 text, with what is not valid Unicode turned into U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view text);

// The system's temporary folder; "/tmp" when the system names none that can be used.
std::filesystem::path temp_folder();

// The folder of the running program's executable; nothing when the system does not say.
std::optional<std::filesystem::path> executable_folder();

}  // namespace dm
