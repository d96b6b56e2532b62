/*
 * Implements files.h on Linux. File wraps one descriptor and retries calls interrupted by EINTR.
 * Folder holds a folder descriptor and resolves relative names through open_beneath or place_of:
 * open_beneath asks openat2 to refuse every link and every way out, and where that call is missing
 * it walks the parts one openat at a time with O_NOFOLLOW. Single-name operations such as remove
 * and move check the name and act on the folder descriptor directly. The path functions follow
 * links as the system does, and replace_file writes a temporary file beside the target, flushes
 * it, renames it over the target and flushes the folder.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dm {
namespace {

// A failure from a known errno value, for checks made without a system call.
Err<FileError> fail_code(int code) { return Err{FileError(code, std::generic_category())}; }
Err<FileError> fail_last(const char* call) { return Err{last_file_error(call)}; }
// For the functions with string errors below, which carry only the system's description.
Err<std::string> fail_text(const FileError& e) { return fail(e.message()); }

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

// The permissions keep the setuid, setgid and sticky bits (07777), not just the 0777 ones.
FileInfo info_of(const struct stat& st) {
    return {kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_nlink),
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// Every open of ours: no descriptor leaks into children, no terminal is taken over, and no open
// waits for a peer (a FIFO) or follows a link at the last name.
constexpr int base_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// open_beneath and open_in add base_flags to each of these, so no mode follows a link at the last
// name.
int flags_for(OpenMode mode) {
    switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::read_write: return O_RDWR;
    case OpenMode::create_new:
    // The private and public modes differ only in the creation mode the caller passes.
    case OpenMode::create_new_private: return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::read_write_create: return O_RDWR | O_CREAT;
    case OpenMode::write_truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    }
    // Reached only by a value outside the enum.
    return O_RDONLY;
}

// A relative name made of parts between "/"; "." parts and empty parts are dropped. Fails on a
// NUL, on a leading "/" and on a ".." part, which would leave the folder.
Result<std::vector<std::string_view>, FileError> parts_of(std::string_view relative) {
    // Example: "a//./b/" gives {"a", "b"}, while "" and "." give no parts and so name the folder
    // itself.
    if (!can_hold_name(relative)) return fail_code(EINVAL);
    if (relative.starts_with('/')) return fail_code(EXDEV);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The <= lets the empty part after a trailing "/" be visited; the loop ends once start passes
    // the end.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        // A ".." anywhere fails, even in "a/../b", which would stay inside.
        if (part == "..") return fail_code(EXDEV);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

Result<File, FileError> duplicate(int fd) {
    // A copy, so that the walk can replace it step by step without closing the folder's own
    // descriptor.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail_last("fcntl");
    return File(copy);
}

// One name in `dir`, not followed when it is a link.
Result<File, FileError> open_in(int dir, const std::string& name, int flags, mode_t mode = 0644) {
    // EINTR is retried; base_flags adds O_NOFOLLOW, so a link at `name` fails with ELOOP.
    for (;;) {
        const int fd = ::openat(dir, name.c_str(), flags | base_flags, mode);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return fail_last("openat");
    }
}

// The walk that opens `parts` below `dir` one by one without following links; the fallback
// where the kernel has no openat2.
Result<File, FileError> walk(int dir, std::span<const std::string_view> parts) {
    auto current = duplicate(dir);
    if (!current) return current;
    for (auto part : parts) {
        // With O_DIRECTORY and O_NOFOLLOW, a link on the way fails with ELOOP and a file with
        // ENOTDIR.
        auto next = open_in(current->native(), std::string(part), O_RDONLY | O_DIRECTORY);
        if (!next) return next;
        current = std::move(next);
    }
    return current;
}

// `relative` below `dir` by openat2, which refuses every link and every way out of `dir`.
Result<File, FileError> open_beneath(int dir, std::string_view relative, int flags, mode_t mode) {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    std::string joined;
    for (auto part : *parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    // No parts means the folder itself, opened as ".".
    if (joined.empty()) joined = ".";
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | base_flags);
    // openat2 rejects a nonzero mode without O_CREAT, so the mode is passed only then.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // RESOLVE_BENEATH refuses absolute names, ".." and anything leading out of dir;
    // RESOLVE_NO_SYMLINKS refuses a link at any part, the last one included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, joined.c_str(), &how, sizeof how);
        if (fd >= 0) return File(static_cast<int>(fd));
        if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the look-up
        // On ENOSYS or EPERM, as a kernel or sandbox without the call answers, the walk below is
        // used instead; any other error is final.
        if (errno != ENOSYS && errno != EPERM) return fail_last("openat2");
        break;
    }
    // The folder itself, opened again with the caller's flags.
    if (parts->empty()) return open_in(dir, ".", flags, mode);
    // Every part but the last is walked as a folder, and the last is opened with the caller's
    // flags, still never followed.
    auto parent = walk(dir, std::span(*parts).first(parts->size() - 1));
    if (!parent) return parent;
    return open_in(parent->native(), std::string(parts->back()), flags, mode);
}

// A single name inside a folder: no "/", not empty, not "." or "..".
Status<FileError> check_single_name(std::string_view name) {
    // Unlike parts_of, a "/" here is invalid rather than a separator, and "." is refused rather
    // than dropped.
    if (!can_hold_name(name)) return fail_code(EINVAL);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return fail_code(EINVAL);
    return Ok{};
}

}  // namespace

std::string error_text(int code) { return std::generic_category().message(code); }
FileError last_file_error(const char* call) { return FileError::from_call(call, errno); }

bool is_storage_full(const FileError& error) {
    // EDQUOT is compared by number because std::errc has no name for it.
    return error == std::errc::no_space_on_device || (error.category() == std::generic_category() && error.value() == EDQUOT);
}

// A NUL would end the C string the system sees, so every path and name here is checked for one
// first.
bool can_hold_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// ---- File ----

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// The descriptor held before is closed and its close error lost; close() is the way to see such an
// error.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        // The moved-from File gets -1, so its destructor closes nothing.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

File::~File() {
    // A close error here goes unseen; close() reports it.
    if (m_fd >= 0) ::close(m_fd);
}

Status<FileError> File::write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
        // After a short write the rest is written again; EINTR retries without moving on.
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_last("write");
        }
        // write never returns more than it was given, so the subspan stays in range.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return Ok{};
}

Result<std::size_t, FileError> File::read(std::span<char> into) {
    for (;;) {
        const ssize_t n = ::read(m_fd, into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_last("read");
    }
}

Result<std::size_t, FileError> File::read_at(std::span<char> into, std::uint64_t offset) const {
    for (;;) {
        // pread leaves the descriptor's position as it was, which lets this be const and used
        // beside read.
        const ssize_t n = ::pread(m_fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_last("pread");
    }
}

Result<FileInfo, FileError> File::info() const {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return fail_last("fstat");
    return info_of(st);
}

// Offset and length 0 cover the whole file; as a hint, its result is ignored.
void File::expect_sequential_reads() const { ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// O_NOATIME is set on this open descriptor, and only when it is not set already.
void File::keep_access_time() const {
#ifdef O_NOATIME
    // Refused for another user's file: its reads then record the time as before.
    if (const int flags = ::fcntl(m_fd, F_GETFL); flags >= 0 && !(flags & O_NOATIME))
        (void)::fcntl(m_fd, F_SETFL, flags | O_NOATIME);
#endif
}

Result<std::uint64_t, FileError> File::length() const {
    auto i = info();
    if (!i) return Err{i.error()};
    return i->length;
}

Status<FileError> File::resize_to(std::uint64_t length) {
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) return fail_last("ftruncate");
    // ftruncate leaves the position where it was, so it is moved to the new end here.
    if (::lseek(m_fd, static_cast<off_t>(length), SEEK_SET) < 0) return fail_last("lseek");
    return Ok{};
}

Status<FileError> File::seek_to_end() {
    if (::lseek(m_fd, 0, SEEK_END) < 0) return fail_last("lseek");
    return Ok{};
}

Status<FileError> File::flush() {
    if (::fsync(m_fd) != 0) return fail_last("fsync");
    return Ok{};
}

Status<FileError> File::set_permissions(std::uint32_t permissions) {
    if (::fchmod(m_fd, static_cast<mode_t>(permissions & 07777)) != 0) return fail_last("fchmod");
    return Ok{};
}

Status<FileError> File::allow_execution() {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return fail_last("fstat");
    if (!S_ISREG(st.st_mode)) return Ok{};
    // Example: mode 0640 gives add = 0110, and the file becomes 0750; a file without any read bit
    // gets nothing.
    const mode_t add = ((st.st_mode & S_IRUSR) ? S_IXUSR : 0) | ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) |
                       ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
    // The fchmod is skipped when every needed execute bit is already set.
    if ((st.st_mode & add) == add) return Ok{};
    if (::fchmod(m_fd, (st.st_mode & 07777) | add) != 0) return fail_last("fchmod");
    return Ok{};
}

Result<bool, FileError> File::try_lock() {
    for (;;) {
        // LOCK_NB makes a held lock answer at once rather than wait; flock locks belong to the
        // open file, so another descriptor in this same process is refused too.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return fail_last("flock");
    }
}

Status<FileError> File::close() {
    // The descriptor is given up before the close, so the destructor later closes nothing, even
    // after a failed close.
    const int fd = std::exchange(m_fd, -1);
    // EINTR counts as success, since Linux releases the descriptor even then and a retry could
    // close another file.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail_last("close");
    return Ok{};
}

// ---- Folder ----

Result<Folder, FileError> Folder::open(const std::filesystem::path& path) {
    if (!can_hold_name(path.native())) return fail_code(EINVAL);
    // A plain open: links up to and including the folder are followed, and an empty path means the
    // current folder.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_last("open");
    return Folder(File(fd));
}

Result<Folder, FileError> Folder::create(const std::filesystem::path& path) {
    if (!can_hold_name(path.native())) return fail_code(EINVAL);
    std::error_code ec;
    // create_directories accepts folders that already exist; an empty path goes straight to
    // opening ".".
    if (!path.empty()) std::filesystem::create_directories(path, ec);
    if (ec) return Err{FileError::from_call("mkdir", ec)};
    return open(path);
}

Result<Folder, FileError> Folder::make_folders(std::string_view relative) const {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    // A copy of the folder's descriptor, replaced part by part on the way down.
    auto current = duplicate(m_dir.native());
    if (!current) return Err{current.error()};
    for (auto part : *parts) {
        const std::string name(part);
        // A few rounds: another process may make or remove the same name meanwhile.
        Result<File, FileError> next = fail_code(ENOENT);
        // Each round opens the folder, makes it when missing, or removes a link in its place, and
        // then tries again.
        for (int round = 0; round < 8; ++round) {
            next = open_in(current->native(), name, O_RDONLY | O_DIRECTORY);
            if (next) break;
            const int code = next.error().value();
            if (code == ENOENT) {
                // EEXIST means another process made it meanwhile; the next round opens it.
                if (::mkdirat(current->native(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail_last("mkdirat");
                continue;
            }
            // ELOOP or ENOTDIR means something other than a folder stands at the name; any other
            // error fails at once.
            if (code != ELOOP && code != ENOTDIR) return Err{next.error()};
            struct stat st;
            if (::fstatat(current->native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_last("fstatat");
            // Only a link is removed; a file or anything else standing there fails with ENOTDIR.
            if (!S_ISLNK(st.st_mode)) return fail_code(ENOTDIR);
            // Only the link goes, its target untouched; ENOENT means another process removed it
            // first.
            if (::unlinkat(current->native(), name.c_str(), 0) != 0 && errno != ENOENT) return fail_last("unlinkat");
        }
        if (!next) return Err{next.error()};
        current = std::move(next);
    }
    return Folder(std::move(*current));
}

Result<Folder, FileError> Folder::open_folder(std::string_view relative) const {
    // Mode 0, since nothing is created.
    auto dir = open_beneath(m_dir.native(), relative, O_RDONLY | O_DIRECTORY, 0);
    if (!dir) return Err{dir.error()};
    return Folder(std::move(*dir));
}

Result<File, FileError> Folder::open_file(std::string_view relative, OpenMode mode) const {
    // 0600 for a private file and 0644 otherwise, both less the umask, used only when the file is
    // created.
    return open_beneath(m_dir.native(), relative, flags_for(mode), mode == OpenMode::create_new_private ? 0600 : 0644);
}

Result<File, FileError> Folder::create_file_like(std::string_view relative, const File& like) const {
    struct stat st;
    if (::fstat(like.native(), &st) != 0) return fail_last("fstat");
    // The mode of `like` without its type; create_new makes a taken name, a link included, fail
    // with EEXIST.
    return open_beneath(m_dir.native(), relative, flags_for(OpenMode::create_new), st.st_mode & 0777);
}

namespace {

// Where the last part of a relative name lies: the folder that holds it (`dir` itself, or one
// opened below it without following links) and the part's name.
struct Place {
    // Keeps the holding folder open as long as the Place lives, since `dir` may be its descriptor.
    File opened;  // the holding folder when it is not `dir`
    // The descriptor the name is looked up in: the caller's folder or `opened`'s.
    int dir = -1;
    std::string name;
};

// Nothing when `relative` names `dir` itself.
Result<std::optional<Place>, FileError> place_of(int dir, std::string_view relative) {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    // No parts: `relative` names the folder itself, returned as an empty optional.
    if (parts->empty()) return std::optional<Place>{};
    Place place{.dir = dir, .name = std::string(parts->back())};
    if (parts->size() > 1) {  // a name in `dir` itself has nothing on the way to follow
        std::string parent;
        // Example: "a/b/c" gives the parent "a/b/" and the name "c".
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) (parent += (*parts)[i]) += '/';
        // The trailing "/" is harmless, since parts_of drops the empty part it leaves.
        auto holder = open_beneath(dir, parent, O_RDONLY | O_DIRECTORY, 0);
        if (!holder) return Err{holder.error()};
        place.opened = std::move(*holder);
        // Stays valid as long as place.opened is kept; moving the Place moves the same descriptor
        // with it.
        place.dir = place.opened.native();
    }
    return std::optional{std::move(place)};
}

Result<FileInfo, FileError> stat_in(int dir, const std::string& name, int flags) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, flags) != 0) return fail_last("fstatat");
    return info_of(st);
}

}  // namespace

Result<FileInfo, FileError> Folder::info(std::string_view relative) const {
    auto place = place_of(m_dir.native(), relative);
    if (!place) return Err{place.error()};
    // The folder itself.
    if (!*place) return m_dir.info();
    // AT_SYMLINK_NOFOLLOW: a link at the last name is described itself.
    return stat_in((*place)->dir, (*place)->name, AT_SYMLINK_NOFOLLOW);
}

Result<FileInfo, FileError> Folder::target_info(std::string_view relative) const {
    auto place = place_of(m_dir.native(), relative);
    if (!place) return Err{place.error()};
    if (!*place) return m_dir.info();
    // Flags 0: a link at the last name is followed wherever it points; links on the way were
    // already refused by place_of.
    return stat_in((*place)->dir, (*place)->name, 0);
}

Result<File, FileError> Folder::open_target_for_reading(std::string_view relative) const {
    auto place = place_of(m_dir.native(), relative);
    if (!place) return Err{place.error()};
    // The folder itself is not a file to read.
    if (!*place) return fail_code(EISDIR);
    // EINTR is retried; O_NONBLOCK keeps a FIFO target from waiting for a writer.
    for (;;) {
        // base_flags without O_NOFOLLOW: the last link is the one followed.
        const int fd =
            ::openat((*place)->dir, (*place)->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return fail_last("openat");
    }
}

Status<FileError> Folder::remove(std::string_view name) const {
    if (auto ok = check_single_name(name); !ok) return ok;
    const std::string n(name);
    // Without flags unlinkat removes a file, link or FIFO; a folder fails with EISDIR (EPERM on
    // some systems) and is then tried as an empty folder.
    if (::unlinkat(m_dir.native(), n.c_str(), 0) == 0) return Ok{};
    if (errno != EISDIR && errno != EPERM) return fail_last("unlinkat");
    // A folder holding anything fails with ENOTEMPTY.
    if (::unlinkat(m_dir.native(), n.c_str(), AT_REMOVEDIR) != 0) return fail_last("unlinkat");
    return Ok{};
}

Status<FileError> Folder::move(std::string_view from, std::string_view to) const {
    if (auto ok = check_single_name(from); !ok) return ok;
    if (auto ok = check_single_name(to); !ok) return ok;
    // Both names are single parts of this folder, so nothing on the way can be a link; an entry at
    // `to` is replaced in one step.
    if (::renameat(m_dir.native(), std::string(from).c_str(), m_dir.native(), std::string(to).c_str()) != 0)
        return fail_last("renameat");
    return Ok{};
}

Status<FileError> Folder::flush() const {
    // fsync on the folder's descriptor makes its entries durable.
    if (::fsync(m_dir.native()) != 0) return fail_last("fsync");
    return Ok{};
}

Status<FileError> durable_move(File& data, const Folder& folder, std::string_view from, std::string_view to) {
    // The data goes first: were the rename to reach the disk before it, a crash could leave the
    // new name over an empty or partial file.
    if (auto ok = data.flush(); !ok) return ok;
    if (auto ok = folder.move(from, to); !ok) return ok;
    // Then the folder, so that the rename itself survives a crash.
    return folder.flush();
}

// ---- by path ----

namespace {

// `flags` adds O_NONBLOCK or O_NOATIME; there is no O_NOFOLLOW, since the path functions follow
// links.
Result<File, FileError> open_read_only(const std::filesystem::path& file, int flags) {
    if (!can_hold_name(file.native())) return fail_code(EINVAL);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0) return fail_last("open");
    return File(fd);
}

}  // namespace

Result<File, FileError> open_for_reading(const std::filesystem::path& file) { return open_read_only(file, 0); }

Result<File, FileError> open_for_reading_keeping_access_time(const std::filesystem::path& file) {
#ifdef O_NOATIME
    auto opened = open_read_only(file, O_NOATIME);
    // Another user's file is refused: its reads record the time as before.
    if (opened || opened.error() != std::errc::operation_not_permitted) return opened;
#endif
    // Also the only open where O_NOATIME is not defined.
    return open_for_reading(file);
}

Result<FileInfo, FileError> file_info(const std::filesystem::path& file) {
    if (!can_hold_name(file.native())) return fail_code(EINVAL);
    struct stat st;
    // stat follows links, so a link is described by its target.
    if (::stat(file.c_str(), &st) != 0) return fail_last("stat");
    return info_of(st);
}

Result<std::uint64_t, FileError> file_length(const std::filesystem::path& file) {
    auto i = file_info(file);
    if (!i) return Err{i.error()};
    return i->length;
}

// Any failure counts as absent, a permission error or a link that leads nowhere included.
bool path_exists(const std::filesystem::path& path) { return file_info(path).ok(); }

Status<FileError> remove_file(const std::filesystem::path& file) {
    if (!can_hold_name(file.native())) return fail_code(EINVAL);
    // unlink removes a link itself, not its target, and fails on a folder.
    if (::unlink(file.c_str()) != 0) return fail_last("unlink");
    return Ok{};
}

namespace {

// A name beside `file` that no one else uses: the file's name, a random part, ".tmp".
std::string temporary_name(const std::filesystem::path& file) {
    // One generator per thread, seeded once, so threads need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    // Example: "/g/a.cfg" becomes "/g/a.cfg." followed by 16 hex digits and ".tmp"; the 21
    // characters and their NUL fit in 32.
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return file.native() + suffix;
}

}  // namespace

Result<File, std::string> open_regular_for_reading(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, for ever if none comes.
    auto f = open_read_only(file, O_NONBLOCK);
    if (!f) return fail_text(f.error());
    auto info = f->info();
    if (!info) return fail_text(info.error());
    // Checked on the opened descriptor, so the file that passes is the one that is read.
    if (info->kind != FileKind::regular) return fail(std::string(not_regular_text));
    return std::move(*f);
}

Result<std::string> read_rest(File& file, std::size_t limit) {
    std::string content;
    // 64 KiB per read, on the stack.
    char buffer[64 * 1024];
    for (;;) {
        auto n = file.read(buffer);
        if (!n) return fail_text(n.error());
        if (*n == 0) return content;
        // Checked before appending, so no more than `limit` bytes are ever held; a file of exactly
        // `limit` bytes passes, since its last read gives 0.
        if (content.size() + *n > limit) return fail(error_text(EFBIG));
        content.append(buffer, *n);
    }
}

Result<std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
    auto f = open_regular_for_reading(file);
    // The error is already text.
    if (!f) return fail(f.error());
    return read_rest(*f, limit);
}

Status<> create_folders(const std::filesystem::path& folder) {
    // The empty path is the current folder, which exists.
    if (folder.empty()) return Ok{};
    if (!can_hold_name(folder.native())) return fail(error_text(EINVAL));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return Ok{};
}

Status<> replace_file(const std::filesystem::path& file, std::string_view bytes, FileAudience audience) {
    // 0600 or 0666, less the umask, for the temporary file and so for the file that replaces the
    // old one.
    const mode_t mode = audience == FileAudience::owner_only ? 0600 : 0666;
    if (!can_hold_name(file.native())) return fail(error_text(EINVAL));
    std::string temporary;
    File out;
    // Up to 16 names: only EEXIST leads to a new random name, and any other error ends at once.
    for (int attempt = 0; attempt < 16 && !out.is_open(); ++attempt) {
        temporary = temporary_name(file);
        // O_CREAT with O_EXCL fails on any entry at the name, a link included, so nothing is
        // written through a planted link.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail(error_text(errno));
        if (fd >= 0) out = File(fd);
    }
    // Sixteen taken names in a row.
    if (!out.is_open()) return fail(error_text(EEXIST));

    // Each step runs only when the one before succeeded, and `written` keeps the first failure.
    Status<FileError> written = out.write_all(bytes);
    // The data reaches the disk before the rename, so a crash never leaves a partial file under
    // the name.
    if (written) written = out.flush();
    if (written) written = out.close();
    // rename replaces `file` in one step: a reader sees the old content or the new one.
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = fail_last("rename");
    if (!written) {
        ::unlink(temporary.c_str());
        return fail_text(written.error());
    }
    // The new name reaches the disk only with its folder: until then a power cut brings back the old file.
    auto folder = Folder::open(file.parent_path());
    // A bare name has an empty parent_path, which Folder::open takes as the current folder.
    if (!folder) return fail_text(folder.error());
    if (auto flushed = folder->flush(); !flushed) return fail_text(flushed.error());
    // A failure of the folder flush is reported even though the new content is already in place.
    return Ok{};
}

}  // namespace dm
