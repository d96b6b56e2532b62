/*
 * POSIX paths are bytes, so joining is plain concatenation, UTF-8 conversion only checks or
 * repairs the bytes, and the executable's folder is derived from own_executable.
 */
#include "platform/paths.h"

#include <system_error>

#include "platform/own_program.h"
#include "support/utf8.h"

namespace dm {

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name) {
    const std::string& b = base.native();
    if (b.empty()) return std::filesystem::path(name);
    // Example: "/a/" with "b" gives "/a/b", and so does "/a" with "b".
    if (b.back() == '/') return std::filesystem::path(b + std::string(name));
    return std::filesystem::path(b + "/" + std::string(name));
}

bool is_absolute_path(std::string_view text) { return text.starts_with('/'); }

std::optional<std::string> path_to_utf8(const std::filesystem::path& p) {
    if (!is_valid_utf8(p.native())) return std::nullopt;
    return p.native();
}

std::string path_to_utf8_lossy(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::filesystem::path temp_folder() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    // If temp_directory_path fails (TMPDIR naming no folder, say), "/tmp" is used.
    if (ec) return "/tmp";
    return dir;
}

std::optional<std::filesystem::path> executable_folder() {
    auto exe = own_executable();
    // A bare file name has no parent, so nothing is returned rather than an empty path.
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

}  // namespace dm
