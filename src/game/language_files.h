// The chosen language's three files, copied from the game's lang/<code> folder into its Data
// folder before each start of the client, unless the copy there already looks the same. Both
// are reached through the game folder without following a link on the way, so that nothing
// planted below it makes the copy read a pipe or write outside the game.
//
//   auto game = Folder::open(game_folder(install_dir));
//   auto code = language_code("EN");                              // "en"
//   if (auto ok = check_language_files(*game, code); !ok) return fail(ok.error());
//   if (auto ok = copy_language_files(*game, code); !ok) ...
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "support/result.h"

namespace dm {

inline constexpr std::array<std::string_view, 3> language_file_names = {"YorlDB_Static2.qel", "fontconfig.ini",
                                                                       "Sound.qel"};
// How much of each file the quick comparison reads, in one read request.
inline constexpr std::size_t language_compare_bytes = 8192;
// The language destination folder, below the game folder.
inline constexpr std::string_view language_destination_name = "Data";

// "en" when `language` is exactly two bytes equal to "en" ignoring ASCII case; "tr" for
// anything else, the empty text included.
std::string language_code(std::string_view language);

// The language source folder below the game folder: lang/<code>.
std::string language_source_name(std::string_view code);

// Each of the three names in the game's lang/<code> must be a regular file; fails with
// "language_missing" at the first that is not. A link at such a name counts by what it leads
// to; lang or <code> being a link counts as no folder at all.
Status<> check_language_files(const Folder& game, std::string_view code);

// Copies each file, in order, over its namesake in the game's Data (made when a copy is needed,
// a link there replaced by a real folder), unless both have one size and one read of at most
// 8192 bytes from each start gives the same bytes. A destination of its own is written in place;
// a link, or a file with other names, is removed and written anew, so no other name changes.
// Fails with "io" at the first folder or copy that fails; the files handled before stay.
Status<> copy_language_files(const Folder& game, std::string_view code);

}  // namespace dm
