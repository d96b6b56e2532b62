/*
 * Windows versions of the self-update's calls: the module path from GetModuleFileNameW, the
 * process command line split into argv and narrowed to UTF-8, and a restart that starts a new
 * process and then exits this one.
 */
#include "platform/own_program.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32_support.h"
#include "platform/windows_rules.h"

namespace dm {

std::optional<std::filesystem::path> own_executable() {
    std::wstring buffer(512, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A result equal to the buffer size means the path was cut short, so the buffer doubles
        // from 512 and the call repeats; 0 means failure.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The command line split as the system splits it for a program's argv.
std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // A failed split gives an empty list, not an error.
    if (!list) return args;
    for (int i = 0; i < count; ++i) args.push_back(win32::narrow(list[i]));
    ::LocalFree(list);
    return args;
}

// Windows has no exec: the fresh start is a new process, and this one ends once it runs.
OsError restart_as(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
    // argv[0] is dropped because windows_command_line takes the program name separately; an empty
    // list passes no arguments.
    const std::vector<std::string> rest(arguments.empty() ? arguments.begin() : arguments.begin() + 1,
                                        arguments.end());
    auto line = windows_command_line(win32::narrow(file.native()), rest);
    // A command line that can't be built is reported as EINVAL with no call name.
    if (!line) return OsError(EINVAL, std::generic_category());
    // The command is kept in a mutable wstring because CreateProcessW may write into its
    // command-line buffer.
    std::wstring command = win32::widen(*line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // A null environment makes the child inherit this one; both handles are closed at once because
    // nothing waits on the child, and ExitProcess(0) follows straight away.
    if (!::CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &startup, &info))
        return OsError::from_call("CreateProcessW", win32::last_error());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::ExitProcess(0);
}

}  // namespace dm
