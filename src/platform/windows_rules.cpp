/*
 * Applies the Windows path and command-line rules to plain UTF-8 text with byte-wise checks, so no
 * system call is needed. Both backslash and slash count as separators. component() measures one
 * path part for the network-share check. append_argument does the quoting that
 * windows_command_line applies to each argument in turn.
 */
#include "platform/windows_rules.h"

#include <cctype>

namespace dm {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
// The cast to unsigned char keeps bytes above 127 out of the undefined range of isalpha.
bool is_drive_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_bare_drive(std::string_view p) { return p.size() == 2 && is_drive_letter(p[0]) && p[1] == ':'; }

// The length of the next component: the bytes up to the next separator or the end.
std::size_t component(std::string_view p) {
    std::size_t n = 0;
    while (n < p.size() && !is_separator(p[n])) ++n;
    return n;
}

void append_argument(std::string& line, std::string_view arg) {
    // Only an empty argument or one with a space or a tab is quoted. An argument with a double
    // quote but no space stays unquoted, with that quote escaped.
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (quote) line += '"';
    // Counts the run of backslashes just written. For a\"b the run of one gets two more before the
    // quote, giving a\\\"b.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') line.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        line += c;
    }
    if (quote) {
        line.append(backslashes, '\\');
        line += '"';
    }
}

}  // namespace

std::string windows_join(std::string_view base, std::string_view name) {
    std::string out(base);
    // A bare drive gets no backslash, so "C:" and "x" join to "C:x", which is relative to that
    // drive.
    if (!base.empty() && !is_separator(base.back()) && !is_bare_drive(base)) out += '\\';
    out += name;
    return out;
}

bool windows_is_absolute(std::string_view p) {
    if (p.size() >= 3 && is_drive_letter(p[0]) && p[1] == ':' && is_separator(p[2])) return true;
    if (p.starts_with("\\\\.\\") || p.starts_with("\\\\?\\")) return true;
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        std::string_view rest = p.substr(2);
        std::size_t server = component(rest);
        // With no server name ("\\\share"), or nothing after the server ("\\server"), the path is
        // not absolute.
        if (server == 0 || server == rest.size()) return false;
        std::string_view share = rest.substr(server + 1);
        // The share needs at least one byte: "\\server\" is false and "\\server\share" is true.
        return component(share) > 0;
    }
    return false;
}

bool windows_special_name(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    // The system drops a trailing dot or space, so such a part is special before any device check.
    if (part.back() == '.' || part.back() == ' ') return true;
    // The stem is the text before the first dot: "con.tar.gz" gives "con".
    std::string stem(part.substr(0, part.find('.')));
    // Spaces before the extension count for nothing: "NUL .txt" is the device too.
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // COM and LPT need exactly one digit from 1 to 9: "COM1" is special, but "COM0" and "COM10"
    // are not.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

Result<std::string> windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    if (program.find('"') != std::string_view::npos) return fail("program path holds a double quote");
    // The program is always quoted as it stands, so spaces in its path need no further treatment.
    std::string line = "\"" + std::string(program) + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        append_argument(line, arg);
    }
    return line;
}

}  // namespace dm
