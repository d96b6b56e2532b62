/*
 * Judges manifest paths, maps them below the game folder with the host's separator, and names the
 * partial download beside a destination; entry_file checks nothing itself.
 */
#include "manifest/entry_path.h"

#include "platform/paths.h"
#include "platform/windows_rules.h"

namespace dm {

bool is_safe_entry_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    // Any colon is refused, so a drive form such as "C:x" never passes.
    if (path.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty part refuses doubled or trailing separators: "a//b" and "a/" both fail, as does
        // ".." anywhere.
        if (part.empty() || part == "..") return false;
#ifdef _WIN32
        // There such a name is a device or another file's name.
        if (windows_special_name(part)) return false;
#endif
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::filesystem::path entry_file(const std::filesystem::path& game_folder, std::string_view path) {
    std::string local(path);
#ifdef _WIN32
    constexpr char from = '/', to = '\\';
#else
    constexpr char from = '\\', to = '/';
#endif
    // "a\b" and "a/b" land on the same file.
    for (char& c : local)
        if (c == from) c = to;
    return join_path(game_folder, local);
}

std::filesystem::path part_file(const std::filesystem::path& destination) {
    std::filesystem::path part = destination;
    // Appended to the whole name: "x.dat" becomes "x.dat.part".
    part += ".part";
    return part;
}

}  // namespace dm
