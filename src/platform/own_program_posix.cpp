/*
 * Answers the self-update's questions from Linux's /proc (the executable's link target and the
 * NUL-separated command line), and restarts by replacing the process image with execv.
 */
#include "platform/own_program.h"

#include <cerrno>
#include <fstream>
#include <string_view>

#include <unistd.h>

namespace dm {

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || path.empty()) return std::nullopt;
    // The kernel marks the name of an image whose file has been replaced.
    constexpr std::string_view deleted = " (deleted)";
    // Only the trailing marker is cut, so "/opt/dm (deleted)" becomes "/opt/dm".
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return std::filesystem::path(path);
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

OsError restart_as(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
    // The strings are copied because execv takes non-const char pointers; argv must end with a
    // null pointer.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(file.c_str(), argv.data());
    // execv returns only on failure, so errno here holds its error.
    return OsError::from_call("execv", errno);
}

}  // namespace dm
