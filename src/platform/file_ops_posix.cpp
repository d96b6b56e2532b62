#include "platform/file_ops.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dm {
namespace {

std::string message(int error) { return std::generic_category().message(error); }

// An open descriptor, closed when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Status<> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(message(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Ok{};
}

// O_NONBLOCK: opening a pipe neither waits for its other end nor, when writing, succeeds without one.
int open_destination(const std::filesystem::path& destination, mode_t mode) {
    constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(destination.c_str(), flags, mode);
    if (fd < 0 && errno == ELOOP) {
        struct stat st {};
        if (::lstat(destination.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        if (::unlink(destination.c_str()) != 0) return -1;
        fd = ::open(destination.c_str(), flags | O_EXCL, mode);
    }
    return fd;
}

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string read_start(const std::filesystem::path& file, std::size_t limit) {
    Fd in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return {};
    std::string bytes(limit, '\0');
    ssize_t n;
    do {
        n = ::read(in.fd, bytes.data(), limit);
    } while (n < 0 && errno == EINTR);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

Status<> copy_over(const std::filesystem::path& source, const std::filesystem::path& destination) {
    Fd in{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return fail(message(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return fail(message(errno));
    if (!S_ISREG(st.st_mode)) return fail(message(EINVAL));
    Fd out{open_destination(destination, st.st_mode & 0777)};
    if (out.fd < 0) return fail(message(errno));
    struct stat dst {};
    if (::fstat(out.fd, &dst) != 0) return fail(message(errno));
    if (!S_ISREG(dst.st_mode)) return fail(message(EINVAL));
    if (::ftruncate(out.fd, 0) != 0) return fail(message(errno));
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(message(errno));
        if (n == 0) break;
        if (auto w = write_all(out.fd, buffer.data(), static_cast<std::size_t>(n)); !w) return w;
    }
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return fail(message(errno));
    return Ok{};
}

Status<> create_new_file(const std::filesystem::path& file, std::string_view bytes) {
    Fd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd < 0) return fail(message(errno));
    if (auto w = write_all(out.fd, bytes.data(), bytes.size()); !w) return w;
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return fail(message(errno));
    return Ok{};
}

}  // namespace dm
