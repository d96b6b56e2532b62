#include "updater/staged_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dm {
namespace {

Err<std::string> fail_call(const char* call, const std::filesystem::path& file) {
    return fail(std::string(call) + " " + file.string() + ": " + std::generic_category().message(errno));
}

std::filesystem::path staged_name(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".update-%016llx", static_cast<unsigned long long>(random()));
    return target.parent_path() / ("." + target.filename().string() + suffix);
}

}  // namespace

Result<StagedFile> StagedFile::create(const std::filesystem::path& target) {
    if (target.filename().empty()) return fail("no launcher file to update: " + target.string());
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto name = staged_name(target);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return StagedFile(std::move(name), target, fd);
        if (errno != EEXIST) return fail_call("create", name);
    }
    return fail("no free temporary name beside " + target.string());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_target(std::move(other.m_target)), m_fd(std::exchange(other.m_fd, -1)),
      m_installed(std::exchange(other.m_installed, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
        m_fd = std::exchange(other.m_fd, -1);
        m_installed = std::exchange(other.m_installed, true);
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    if (!m_installed && !m_path.empty()) ::unlink(m_path.c_str());
    m_installed = true;
}

Status<> StagedFile::write(std::span<const char> bytes) {
    if (m_fd < 0) return fail("the staged file is closed");
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_call("write", m_path);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return Ok{};
}

Status<> StagedFile::finish() {
    if (m_fd < 0) return fail("the staged file is closed");
    if (::fsync(m_fd) != 0) return fail_call("fsync", m_path);
    return Ok{};
}

Status<> StagedFile::install() {
    if (m_fd < 0 || m_installed) return fail("the staged file is closed");
    struct stat target{};
    if (::stat(m_target.c_str(), &target) != 0) return fail_call("stat", m_target);
    if (!S_ISREG(target.st_mode)) return fail(m_target.string() + " is not a regular file");
    if (::fchmod(m_fd, target.st_mode & 07777) != 0) return fail_call("chmod", m_path);
    if (::fsync(m_fd) != 0) return fail_call("fsync", m_path);
    if (::close(std::exchange(m_fd, -1)) != 0) return fail_call("close", m_path);
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) return fail_call("rename", m_path);
    m_installed = true;
    // The rename itself reaches the disk with the folder's entry.
    const auto folder = m_target.parent_path().empty() ? std::filesystem::path(".") : m_target.parent_path();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Ok{};
}

}  // namespace dm
