#include "manifest/entry_path.h"

namespace dm {

bool is_safe_entry_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    if (path.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::filesystem::path entry_file(const std::filesystem::path& game_folder, std::string_view path) {
    std::string local(path);
    for (char& c : local)
        if (c == '\\') c = '/';
    std::string joined = game_folder.native();
    if (!joined.empty() && joined.back() != '/') joined += '/';
    return joined + local;
}

std::filesystem::path part_file(const std::filesystem::path& destination) {
    return destination.native() + ".part";
}

}  // namespace dm
