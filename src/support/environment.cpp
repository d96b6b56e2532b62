/*
 * Reads one environment variable as UTF-8, or nothing when it is unset. On Windows the name is
 * widened from UTF-8, read with the wide getenv and narrowed back; elsewhere the bytes are copied
 * as they are.
 */
#include "support/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace dm {

#ifdef _WIN32
// The variables are UTF-16 there: the narrow getenv would give them in the ANSI code page.
std::optional<std::string> get_env(const char* name) {
    // Passing -1 as the source length makes the count include the terminating NUL.
    const int name_length = ::MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring wide_name(static_cast<std::size_t>(name_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name.data(), name_length);
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    if (!value) return std::nullopt;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    // Here n counts the NUL too. If n is 0, one byte is kept so the resize below gives an empty
    // string.
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), n, nullptr, nullptr);
    // This drops the NUL. For example, "abc" gives n = 4 and four bytes, which become three
    // characters.
    out.resize(out.size() - 1);
    return out;
}
#else
std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}
#endif

}  // namespace dm
