#include "platform/files.h"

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

std::string message(int error) { return std::generic_category().message(error); }
Err<std::string> fail_errno() { return fail(message(errno)); }

// Closes on scope exit; `release` hands the descriptor back.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

Status<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

// A name beside `file` that no one else uses: the file's name, a random part, ".tmp".
std::string temporary_name(const std::filesystem::path& file) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return file.native() + suffix;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail_errno();
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) return content;
        if (content.size() + static_cast<std::size_t>(n) > limit) return fail(message(EFBIG));
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Status<> create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return Ok{};
    if (folder.native().find('\0') != std::string::npos) return fail(message(EINVAL));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return Ok{};
}

Status<> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    std::string temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temporary = temporary_name(file);
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) return fail_errno();
    }
    if (raw < 0) return fail_errno();
    Fd fd(raw);

    auto written = write_all(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0) written = fail_errno();
    if (written && ::close(fd.release()) != 0) written = fail_errno();
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = fail_errno();
    if (!written) ::unlink(temporary.c_str());
    return written;
}

}  // namespace dm
