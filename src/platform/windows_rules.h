// Path and command-line rules of Windows, kept as pure functions on UTF-8 text so they are
// tested here and the Windows backend only converts to and from UTF-16 around them.
//
//   windows_join("C:\\Users\\Oyuncu\\AppData\\Local", "Dunmarrow")  // ...\Local\Dunmarrow
//   windows_is_absolute("C:Games")                                    // false
//   windows_command_line("C:\\Game\\bin\\tkclient_nourl.exe", {"-LoginID", "a b"})
//       // "C:\Game\bin\tkclient_nourl.exe" -LoginID "a b"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace dm {

// `base` and the relative `name`, with a backslash between them unless `base` is empty, already
// ends with "\" or "/", or is a bare drive such as "C:". `name` is appended as it stands.
std::string windows_join(std::string_view base, std::string_view name);

// Absolute by the Windows rules: a drive letter, a colon and a separator (C:\Games, C:/Games);
// a network share: two separators, a server name, a separator and a share name
// (\\server\share); a device or verbatim path, beginning \\.\ or \\?\. Not absolute: C:Games,
// \Games, a relative path, the empty text.
bool windows_is_absolute(std::string_view path);

// Whether Windows gives one part of a path a meaning of its own, so that a file of that name
// cannot be made or read as other files are: a device name (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, in any case, alone or before an extension: "con.txt"), or a name ending in a
// dot or a space, which the system drops.
bool windows_special_name(std::string_view part);

// The command line that starts `program` with `args`: the program in double quotes, then each
// argument after one space, quoted so that the system's command-line splitting gives the
// argument back: an empty argument or one holding a space or a tab goes in double quotes; a
// double quote inside is preceded by a backslash; backslashes directly before a double quote, or
// before the closing quote, are doubled. A program path holding a double quote cannot be
// written so and fails.
Result<std::string> windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace dm
