/*
 * Lists running processes from one Toolhelp snapshot as pairs of process id and UTF-8 executable
 * name; when no snapshot can be taken, the list is empty.
 */
#include "platform/processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/win32_support.h"

namespace dm {

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        std::string name = win32::narrow(entry.szExeFile);
        // An entry whose name converts to empty text is left out rather than listed without a
        // name.
        if (name.empty()) continue;
        out.push_back({static_cast<std::int64_t>(entry.th32ProcessID), std::move(name)});
    }
    ::CloseHandle(snapshot);
    return out;
}

}  // namespace dm
