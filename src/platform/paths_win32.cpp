/*
 * Windows paths are UTF-16: joins add a backslash, conversion to UTF-8 first checks that
 * surrogates are paired, UTF-8 is widened into paths, and the temporary folder comes from
 * GetTempPathW with its trailing separators trimmed.
 */
#include "platform/paths.h"

#include <system_error>

#include <windows.h>

#include "platform/own_program.h"
#include "platform/win32_support.h"
#include "platform/windows_rules.h"

namespace dm {

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name) {
    if (base.empty()) return path_from_utf8(name);
    std::wstring b = base.native();
    // No separator is added after a bare drive: "C:" with "x" gives the drive-relative "C:x",
    // while "C:\a" with "x" gives "C:\a\x".
    if (b.back() != L'\\' && b.back() != L'/' && !(b.size() == 2 && b[1] == L':')) b += L'\\';
    return std::filesystem::path(b + win32::widen(name));
}

bool is_absolute_path(std::string_view text) { return windows_is_absolute(text); }

// A path is UTF-16 here, which may hold a lone surrogate: that is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& p) {
    const std::wstring& w = p.native();
    for (std::size_t i = 0; i < w.size(); ++i) {
        const wchar_t c = w[i];
        // A high surrogate must be followed by a low one, and the pair is skipped as one
        // character.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return std::nullopt;
        }
        // A low surrogate reached here has no high surrogate before it, so it is unpaired.
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    }
    return win32::narrow(w);
}

std::string path_to_utf8_lossy(const std::filesystem::path& p) { return win32::narrow(p.native()); }

// Never std::filesystem::path(std::string): mingw's library reads that through the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

std::filesystem::path temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    // The buffer holds MAX_PATH + 1 characters plus the terminator; a larger n means the path did
    // not fit, and the fixed fallback is used.
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    // Trailing separators are trimmed, but a root such as "C:\" keeps its three characters.
    std::wstring dir(buffer, n);
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> executable_folder() {
    auto exe = own_executable();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

}  // namespace dm
