#include "platform/environment.h"

#include <windows.h>

#include "platform/win32_support.h"
#include "support/utf8.h"

namespace dm {
namespace {

// UTF-16 to UTF-8, an unpaired surrogate kept as its own three bytes: ill-formed UTF-8, which
// env_or refuses, where a U+FFFD in its place would pass as a usable value.
std::string keep_unpaired(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

// The process's own UTF-16 block: the C runtime's narrow copy is in the ANSI code page, and
// cannot hold an empty value.
std::optional<std::string> get_env(const char* name) {
    const std::wstring wide_name = win32::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return keep_unpaired(value);
        }
        value.resize(n);  // n counts the terminating zero here
    }
}

}  // namespace dm
