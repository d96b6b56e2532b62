/*
 * Keeps the launcher's executable path from its first lookup and restarts the process from that
 * path, reporting the system's error when the start fails.
 */
#include "updater/restart.h"

namespace dm {

const std::filesystem::path& launcher_file() {
    static const std::filesystem::path file = own_executable().value_or(std::filesystem::path());
    return file;
}

Status<> restart_launcher(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
    if (file.empty()) return fail("cannot restart the launcher: its file is not known");
    // An empty list still passes the file as argv[0].
    const auto args = arguments.empty() ? std::vector<std::string>{file.string()} : arguments;
    const OsError failed = restart_as(file, args);
    return fail("cannot restart the launcher from " + file.string() + ": " + failed.describe());
}

}  // namespace dm
