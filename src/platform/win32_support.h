// What the Windows half of the platform layer shares: UTF-8 to and from the system's UTF-16, and
// the system's error codes as std::error_code (with the message the system gives, and the usual
// conditions, so that `error == std::errc::no_such_file_or_directory` holds on both systems).
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>
#include <system_error>

namespace dm::win32 {

// Invalid UTF-8 becomes U+FFFD, as a lone surrogate does the other way.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

const std::error_category& error_category();
inline std::error_code error(unsigned long code) { return {static_cast<int>(code), error_category()}; }
// GetLastError() as an error code.
std::error_code last_error();
// An NT status, through the system's own mapping to its error codes.
std::error_code nt_error(long status);

}  // namespace dm::win32

#endif
