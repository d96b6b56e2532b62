/*
 * Implements the file operations on POSIX with raw descriptors wrapped in File, each opened with
 * O_NONBLOCK and O_CLOEXEC so that no open waits on a pipe or reaches a child process. copy_over
 * checks that the source is regular. It then opens the destination through open_destination, which
 * never follows a link at the name, checks that it is regular too, cuts it to zero and copies in 1
 * MiB reads. The small helpers turn errno values and File failures into text.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace dm {
namespace {

// Status<> failures carry only text, so errno values are turned into the system's description.
std::string message(int error) { return std::generic_category().message(error); }

Status<> write_all(File& file, std::span<const char> bytes) {
    if (auto written = file.write_all(bytes); !written) return fail(written.error().message());
    return Ok{};
}

Status<> close_file(File& file) {
    if (auto closed = file.close(); !closed) return fail(closed.error().message());
    return Ok{};
}

// O_NONBLOCK: opening a pipe neither waits for its other end nor, when writing, succeeds without one.
int open_destination(const std::filesystem::path& destination, mode_t mode) {
    // With O_NOFOLLOW, a link at the last name fails with ELOOP, which the next step handles.
    constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(destination.c_str(), flags, mode);
    if (fd < 0 && errno == ELOOP) {
        struct stat st {};
        // Only a link is removed: an ELOOP from anything else returns -1, with errno left by lstat
        // or still ELOOP.
        if (::lstat(destination.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        if (::unlink(destination.c_str()) != 0) return -1;
        // O_EXCL: if anything, a new link included, appears between the unlink and this open, the
        // open fails.
        fd = ::open(destination.c_str(), flags | O_EXCL, mode);
    }
    return fd;
}

}  // namespace

// lstat does not follow a link, so a link that leads nowhere still counts as existing.
bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string read_start(const std::filesystem::path& file, std::size_t limit) {
    File in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.is_open()) return {};
    std::string bytes(limit, '\0');
    ssize_t n;
    do {
        // One read only, retried on EINTR; a short answer is kept as it is.
        n = ::read(in.native(), bytes.data(), limit);
    } while (n < 0 && errno == EINTR);
    // A failed read gives an empty string, and so does EAGAIN from an empty pipe.
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

Status<> copy_over(const std::filesystem::path& source, const std::filesystem::path& destination) {
    File in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.is_open()) return fail(message(errno));
    struct stat st {};
    if (::fstat(in.native(), &st) != 0) return fail(message(errno));
    // A folder or pipe source fails with EINVAL before the destination is touched.
    if (!S_ISREG(st.st_mode)) return fail(message(EINVAL));
    // The mode applies only when the file is created, so only a new destination takes the source's
    // permission bits, less the umask.
    File out(open_destination(destination, st.st_mode & 0777));
    if (!out.is_open()) return fail(message(errno));
    struct stat dst {};
    if (::fstat(out.native(), &dst) != 0) return fail(message(errno));
    // Checked on the opened descriptor, so a FIFO or device at the name fails before anything is
    // cut.
    if (!S_ISREG(dst.st_mode)) return fail(message(EINVAL));
    // Cut only after both checks: an earlier failure leaves the old content, a later one a partial
    // file.
    if (::ftruncate(out.native(), 0) != 0) return fail(message(errno));
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in.native(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(message(errno));
        if (n == 0) break;
        if (auto w = write_all(out, std::span(buffer.data(), static_cast<std::size_t>(n))); !w) return w;
    }
    // The close's result is returned, so a write error that shows only at the close still fails
    // the copy.
    return close_file(out);
}

Status<> create_new_file(const std::filesystem::path& file, std::string_view bytes) {
    // O_EXCL with O_NOFOLLOW: any entry at the name, a link included, fails with EEXIST; mode 0666
    // less the umask.
    File out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.is_open()) return fail(message(errno));
    if (auto w = write_all(out, bytes); !w) return w;
    return close_file(out);
}

}  // namespace dm
