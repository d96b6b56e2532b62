/*
 * Lists processes by scanning /proc for numeric entries and naming each one from its exe link, or
 * from argv[0] in its cmdline when the link can't be read. Entries that get no name are dropped.
 */
#include "platform/processes.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <dirent.h>

#include "platform/files.h"

namespace dm {
namespace {

std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    // With no slash, the whole text is the name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The executable's file name: from the link /proc/PID/exe, else from argv[0].
std::string process_name(const std::string& dir) {
    std::error_code ec;
    // Reading another user's exe link can fail without privileges; cmdline is the fallback then.
    std::filesystem::path exe = std::filesystem::read_symlink(dir + "/exe", ec);
    if (!ec) {
        std::string target = exe.native();
        // A running program whose file was removed or replaced is still that program.
        constexpr std::string_view deleted = " (deleted)";
        // The marker is cut only when no file by the full name exists, so a real file whose name
        // ends in " (deleted)" keeps it.
        if (target.ends_with(deleted) && !std::filesystem::exists(exe, ec)) {
            target.resize(target.size() - deleted.size());
        }
        return std::string(file_name(target));
    }
    // cmdline is read up to 64 KiB; an empty one, as kernel threads have, leaves the process
    // unnamed.
    auto cmdline = read_file(dir + "/cmdline", 64 * 1024);
    if (!cmdline || cmdline->empty()) return {};
    // c_str() stops at the first NUL, which ends argv[0].
    std::string_view argv0(cmdline->c_str());
    return std::string(file_name(argv0));
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return out;
    while (const dirent* entry = ::readdir(proc.get())) {
        // Skips ".", ".." and other entries that are not process ids.
        if (!all_digits(entry->d_name)) continue;
        std::string name = process_name(std::string("/proc/") + entry->d_name);
        if (name.empty()) continue;
        // The all-digits check means stoll reads the whole name.
        out.push_back({std::stoll(entry->d_name), std::move(name)});
    }
    return out;
}

}  // namespace dm
