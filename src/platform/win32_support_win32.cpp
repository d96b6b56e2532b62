/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, and defines the windows error
 * category in which the Windows platform code reports errors. Each conversion first asks for the
 * length it needs, then converts into a buffer of exactly that size. The category turns a code
 * into the system's message text. It maps common file and socket codes to portable std::errc
 * conditions, so callers can compare against std::errc on both systems.
 */
#include "platform/win32_support.h"

#include <winsock2.h>
#include <windows.h>
#include <winternl.h>

namespace dm::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // With no output buffer, the call returns the UTF-16 length needed. Because the input length
    // is given explicitly, no terminating NUL is counted, so `out` holds just the text.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // If the length call fails, n is 0 and the result is an empty string.
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    // For CP_UTF8 the two default-character arguments must be null. As in widen, the length
    // excludes a terminator, and a failure gives an empty string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the system allocates the text and stores its
        // address through `text`, hence the pointer-to-pointer cast; LocalFree releases it.
        wchar_t* text = nullptr;
        const DWORD n = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text),
            0, nullptr);
        // The message is requested in US English. When none is found, n is 0, and code 5 gives
        // "error 5".
        std::string out = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
        if (text) ::LocalFree(text);
        // This trims the trailing period and line break of system messages, so "Access is
        // denied.\r\n" becomes "Access is denied".
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
        return out;
    }

    // Codes not in this list stay in this category as their own condition, so they compare equal
    // only to the same Windows code.
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return std::errc::no_such_file_or_directory;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::errc::file_exists;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::errc::permission_denied;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return std::errc::no_space_on_device;
        case ERROR_DIRECTORY:
            return std::errc::not_a_directory;
        case ERROR_DIR_NOT_EMPTY:
            return std::errc::directory_not_empty;
        case ERROR_NOT_SAME_DEVICE:
            return std::errc::cross_device_link;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_BAD_PATHNAME:
            return std::errc::invalid_argument;
        case ERROR_FILE_TOO_LARGE:
            return std::errc::file_too_large;
        case ERROR_TOO_MANY_OPEN_FILES:
            return std::errc::too_many_files_open;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::errc::not_enough_memory;
        case ERROR_CANT_RESOLVE_FILENAME:
        case 681:  // ERROR_STOPPED_ON_SYMLINK
            return std::errc::too_many_symbolic_link_levels;
        // Winsock codes share this category because the socket code wraps them with error(), so
        // connect failures also match std::errc values.
        case WSAECONNREFUSED:
            return std::errc::connection_refused;
        case WSAETIMEDOUT:
            return std::errc::timed_out;
        case WSAECONNRESET:
            return std::errc::connection_reset;
        case WSAENETUNREACH:
            return std::errc::network_unreachable;
        case WSAEHOSTUNREACH:
            return std::errc::host_unreachable;
        default:
            return {code, *this};
        }
    }
};

}  // namespace

const std::error_category& error_category() {
    // A single instance, because categories compare by address.
    static const WindowsCategory category;
    return category;
}

std::error_code last_error() { return error(::GetLastError()); }

// An NT status is first turned into a Win32 code, so it gets the same messages and conditions as
// any other Windows code.
std::error_code nt_error(long status) { return error(::RtlNtStatusToDosError(static_cast<NTSTATUS>(status))); }

}  // namespace dm::win32
