// The chosen language's three files, copied from the game's lang/<code> folder into its Data
// folder before each start of the client, unless the copy there already looks the same.
//
//   auto code = language_code("EN");                         // "en"
//   auto from = language_source_folder(game, code);          // game/lang/en
//   if (auto ok = check_language_files(from); !ok) return fail(ok.error());
//   if (auto ok = copy_language_files(from, language_destination_folder(game)); !ok) ...
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

inline constexpr std::array<std::string_view, 3> language_file_names = {"YorlDB_Static2.qel", "fontconfig.ini",
                                                                       "Sound.qel"};
// How much of each file the quick comparison reads, in one read request.
inline constexpr std::size_t language_compare_bytes = 8192;

// "en" when `language` is exactly two bytes equal to "en" ignoring ASCII case; "tr" for
// anything else, the empty text included.
std::string language_code(std::string_view language);

// The game folder's lang/<code>.
std::filesystem::path language_source_folder(const std::filesystem::path& game_folder, std::string_view code);
// The game folder's Data.
std::filesystem::path language_destination_folder(const std::filesystem::path& game_folder);

// Each of the three names in `source` must be a regular file (links followed); fails with
// "language_missing" at the first that is not.
Status<> check_language_files(const std::filesystem::path& source);

// Copies each file, in order, over its namesake in `destination` (created with its parents when
// a copy is needed), unless both have one size and one read of at most 8192 bytes from each
// start gives the same bytes. Fails with "io" at the first folder or copy that fails; the files
// handled before stay as they are.
Status<> copy_language_files(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace dm
