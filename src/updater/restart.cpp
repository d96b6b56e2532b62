#include "updater/restart.h"

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace dm {

const std::filesystem::path& launcher_file() {
    static const std::filesystem::path file = [] {
        std::error_code ec;
        std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        // Already replaced before the first call: the kernel marks the old image's name.
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
        return std::filesystem::path(path);
    }();
    return file;
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

Status<> restart_launcher(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
    if (file.empty()) return fail("cannot restart the launcher: its file is not known");
    std::vector<std::string> args = arguments.empty() ? std::vector<std::string>{file.string()} : arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(file.c_str(), argv.data());
    return fail("cannot restart the launcher from " + file.string() + ": " + std::generic_category().message(errno));
}

}  // namespace dm
