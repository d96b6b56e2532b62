// A preloaded library that records, in order, every change a process makes below one folder:
// file creations, writes (offset, length, bytes), truncations, flushes of files, folders and the
// whole file system, renames, links, removals and new folders. The power-loss test replays the
// record to build every state the disk may hold after a cut.
//
//   DM_FS_RECORD_ROOT=/tmp/x DM_FS_RECORD_LOG=/tmp/log LD_PRELOAD=libdm_fs_record.so program
//
// The log is text, one operation a line (fields below, names %-escaped); the written bytes go to
// LOG.data, each write line giving where its bytes start there:
//   C dir name ino    a regular file created       D dir name ino   a folder created
//   L dir name ino    a further name for ino      W ino offset length data_offset
//   T ino length      the size set                 S ino            fsync or fdatasync
//   F                 syncfs or sync               R dir name dir name   a rename
//   U dir name        a name removed               X ino            sync_file_range (no promise)
//   ? call            a call below the folder this record cannot model
// Every call is made and logged under one lock, so the log's order is the order of the calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Looks up the next definition of the name after this library, which is the libc function this
// file shadows. The result is cast to `F` without a check.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The state shared by every hook: the root, the log and data descriptors, the next free offset in
// LOG.data, a recursive lock, and the real write.
struct Recorder {
    std::string root;  // no trailing "/"
    int log = -1, data = -1;
    off_t data_end = 0;
    // Recursive, so a hook reached again on the same thread while the lock is held does not
    // deadlock.
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    // The real `write`, kept so the record's own writes bypass the write hook below.
    ssize_t (*write)(int, const void*, size_t) = nullptr;
};

Recorder* recorder() {
    // Initialised once, on the first call from any hook.
    static Recorder* r = [] {
        auto* made = new Recorder;  // never destroyed: calls may come during exit
        const char* root = std::getenv("DM_FS_RECORD_ROOT");
        const char* log = std::getenv("DM_FS_RECORD_LOG");
        made->write = real<ssize_t (*)(int, const void*, size_t)>("write");
        // Without both variables the log stays -1 and `active()` is false, so every hook just
        // forwards its call.
        if (!root || !log || !*root || !*log) return made;
        made->root = root;
        while (made->root.size() > 1 && made->root.back() == '/') made->root.pop_back();
        // The real `open`, so opening the log is not itself recorded.
        auto open_real = real<int (*)(const char*, int, ...)>("open");
        made->log = open_real(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        made->data = open_real((std::string(log) + ".data").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        struct stat st;
        // `data_end` starts at the file's current size. W lines then name correct offsets when
        // LOG.data already holds bytes from an earlier process appending to the same files.
        if (made->data >= 0 && ::fstat(made->data, &st) == 0) made->data_end = st.st_size;
        return made;
    }();
    return r;
}

// Both files must have opened; otherwise nothing is recorded.
bool active() { return recorder()->log >= 0 && recorder()->data >= 0; }

class Locked {
public:
    Locked() { pthread_mutex_lock(&recorder()->mutex); }
    ~Locked() { pthread_mutex_unlock(&recorder()->mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Retries short writes and `EINTR`. Any other failure, or a zero-byte write, aborts the process.
void write_whole(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = recorder()->write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // a record with holes would prove nothing
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void log_line(const std::string& line) {
    const std::string whole = line + "\n";
    write_whole(recorder()->log, whole.data(), whole.size());
}

std::string escaped(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Control bytes, space, '%' and bytes from 0x7f up become %XX in uppercase hex, so names
        // never contain spaces and the space-separated fields stay parseable. For example "a b"
        // becomes "a%20b" and "50%" becomes "50%25".
        if (c <= ' ' || c == '%' || c >= 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string number(unsigned long long v) { return std::to_string(v); }

// The path of an open descriptor; empty when unknown.
std::string fd_path(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Reads the descriptor's /proc link, at most 4095 bytes; a failed or empty read gives an empty
    // path.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, static_cast<size_t>(n));
}

bool below_root(const std::string& path) {
    const std::string& root = recorder()->root;
    // The path must be longer than the root and have a '/' right after it. So "/tmp/xy" is not
    // below "/tmp/x", and the root itself is not below itself.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Includes the root itself, so calls on the folder's own descriptor, such as its fsync, are
// tracked.
bool is_root_or_below(const std::string& path) { return path == recorder()->root || below_root(path); }

// The absolute path of `name` seen from `dir`, with "." and empty parts dropped; ".." is kept
// as written (the launcher never uses it below the folder).
std::string full_path(int dir, const char* name) {
    std::string base;
    // An absolute name needs no base; the doubled slash it produces is dropped with the other
    // empty parts.
    if (name[0] == '/') {
    } else if (dir == AT_FDCWD) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        base = cwd;
    } else {
        base = fd_path(dir);
        if (base.empty()) return {};
    }
    // For example, a working folder of "/tmp/x" and the name "./a//b" join to "/tmp/x/./a//b",
    // which comes out as "/tmp/x/a/b".
    std::string joined = base + "/" + name;
    std::string out;
    size_t start = 0;
    // `<=` so the part after the last slash is handled; `start` then moves past the end and the
    // loop stops.
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (!part.empty() && part != ".") out += "/" + part;
        start = end + 1;
    }
    // A path whose parts were all dropped is "/".
    return out.empty() ? "/" : out;
}

struct Split {
    std::string parent, name;
};
Split split(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For example, "/tmp/x/a" splits into "/tmp/x" and "a", and "/a" into "/" and "a". Paths from
    // `full_path` always hold a slash.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// `lstat`, so a symbolic link is not followed.
bool stat_path(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

unsigned long long ino_of_path(const std::string& path) {
    struct stat st;
    // 0 stands for a path that does not exist.
    return stat_path(path, st) ? st.st_ino : 0;
}

// The inode of an open descriptor below the folder, 0 when it is not below it.
unsigned long long tracked_fd(int fd) {
    if (!active() || fd < 0) return 0;
    std::string path = fd_path(fd);
    // A file removed while still open shows " (deleted)" at the end of its link. The suffix is
    // stripped so writes to that file are still recorded.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    if (!is_root_or_below(path)) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    return st.st_ino;
}

// --- the calls ---

// An open that may create or truncate: what stood at the name before, then the call, then the record.
template <class Call>
int record_open(int dir, const char* name, int flags, Call call) {
    // Opens without `O_CREAT` or `O_TRUNC` change nothing the record models, so they skip the lock
    // and forward at once.
    if (!active() || !(flags & (O_CREAT | O_TRUNC)) || !name) return call();
    Locked lock;
    const std::string path = full_path(dir, name);
    if (!below_root(path)) return call();
    struct stat before;
    // Looked up before the call; this is what tells a creation from an open of an existing file.
    const bool existed = stat_path(path, before);
    const int fd = call();
    if (fd < 0) return fd;
    // Kept because `fstat`, `lstat` and the log writes may change `errno` before the caller sees
    // it.
    const int saved = errno;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        const Split s = split(path);
        // C is written only for a regular file that did not exist before. T is written only for an
        // existing regular file opened with `O_TRUNC` and write access. `O_CREAT` on an existing
        // file without truncation logs nothing.
        if (!existed && S_ISREG(st.st_mode))
            log_line("C " + number(ino_of_path(s.parent)) + " " + escaped(s.name) + " " + number(st.st_ino));
        else if (existed && (flags & O_TRUNC) && S_ISREG(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY)
            log_line("T " + number(st.st_ino) + " 0");
    }
    errno = saved;
    return fd;
}

// `ino` is looked up before the call: once it returns, another thread may close the descriptor
// and reuse its number for another file.
ssize_t record_write(unsigned long long ino, const void* bytes, ssize_t written, long long offset) {
    // Failed or empty writes, and writes to untracked files, record nothing; the result passes
    // through unchanged.
    if (written <= 0 || !ino) return written;
    const int saved = errno;
    Recorder* r = recorder();
    // The bytes are appended to LOG.data first, then the W line gives where they start there. For
    // example, with `data_end` at 100, a 20-byte write at offset 0 logs "W ino 0 20 100" and
    // `data_end` becomes 120.
    write_whole(r->data, static_cast<const char*>(bytes), static_cast<size_t>(written));
    log_line("W " + number(ino) + " " + number(static_cast<unsigned long long>(offset)) + " " +
             number(static_cast<unsigned long long>(written)) + " " +
             number(static_cast<unsigned long long>(r->data_end)));
    r->data_end += written;
    errno = saved;
    return written;
}

// Where a write through `fd` lands: its position, or the end for an appending descriptor.
long long write_position(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // For an appending descriptor, the write lands at the current size. It is taken under the
    // lock, before the call, so no other hooked write moves it in between.
    if (flags >= 0 && (flags & O_APPEND)) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? st.st_size : 0;
    }
    return ::lseek(fd, 0, SEEK_CUR);
}

void record_unmodelled(int fd, const char* call) {
    // Logged only when the descriptor is below the folder.
    if (tracked_fd(fd)) log_line(std::string("? ") + call);
}

void record_removal(const std::string& path, unsigned long long parent, int result) {
    // U is logged only when the removal succeeded.
    if (result == 0) log_line("U " + number(parent) + " " + escaped(split(path).name));
}

int do_unlink(int dir, const char* name, int flags, int (*call)(int, const char*, int)) {
    if (!active()) return call(dir, name, flags);
    Locked lock;
    const std::string path = full_path(dir, name);
    if (!below_root(path)) return call(dir, name, flags);
    // The parent's inode is looked up before the call, while the name still exists.
    const unsigned long long parent = ino_of_path(split(path).parent);
    const int result = call(dir, name, flags);
    const int saved = errno;
    record_removal(path, parent, result);
    errno = saved;
    return result;
}

int do_rename(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    // Resolved once, on the first rename.
    static auto call = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (!active()) return call(from_dir, from, to_dir, to, flags);
    Locked lock;
    const std::string a = full_path(from_dir, from), b = full_path(to_dir, to);
    // Forwarded without a record only when both ends lie outside the folder.
    if (!below_root(a) && !below_root(b)) return call(from_dir, from, to_dir, to, flags);
    const int result = call(from_dir, from, to_dir, to, flags);
    const int saved = errno;
    if (result == 0) {
        // A move across the folder's edge, or an exchange of two names, cannot be written as one R
        // line, so it is logged as unmodelled.
        if (!below_root(a) || !below_root(b) || (flags & RENAME_EXCHANGE)) log_line("? rename");
        else
            log_line("R " + number(ino_of_path(split(a).parent)) + " " + escaped(split(a).name) + " " +
                     number(ino_of_path(split(b).parent)) + " " + escaped(split(b).name));
    }
    errno = saved;
    return result;
}

int do_mkdir(int dir, const char* name, mode_t mode) {
    static auto call = real<int (*)(int, const char*, mode_t)>("mkdirat");
    if (!active()) return call(dir, name, mode);
    Locked lock;
    const std::string path = full_path(dir, name);
    if (!below_root(path)) return call(dir, name, mode);
    const int result = call(dir, name, mode);
    const int saved = errno;
    if (result == 0)
        log_line("D " + number(ino_of_path(split(path).parent)) + " " + escaped(split(path).name) + " " +
                 number(ino_of_path(path)));
    errno = saved;
    return result;
}

int do_link(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (!active()) return call(from_dir, from, to_dir, to, flags);
    Locked lock;
    const std::string a = full_path(from_dir, from), b = full_path(to_dir, to);
    // Only links whose new name lies below the folder are recorded.
    if (!below_root(b)) return call(from_dir, from, to_dir, to, flags);
    const int result = call(from_dir, from, to_dir, to, flags);
    const int saved = errno;
    if (result == 0) {
        // A link from outside the folder into it is logged as unmodelled.
        if (!below_root(a)) log_line("? link");
        else
            log_line("L " + number(ino_of_path(split(b).parent)) + " " + escaped(split(b).name) + " " +
                     number(ino_of_path(b)));
    }
    errno = saved;
    return result;
}

int do_truncate(int fd, off_t length, int (*call)(int, off_t)) {
    if (!active()) return call(fd, length);
    Locked lock;
    // The inode is taken before the call, for the same reason as in `record_write`.
    const auto ino = tracked_fd(fd);
    const int result = call(fd, length);
    const int saved = errno;
    if (result == 0 && ino)
        if (ino) log_line("T " + number(ino) + " " + number(static_cast<unsigned long long>(length)));
    errno = saved;
    return result;
}

int do_sync_fd(int fd, int (*call)(int)) {
    if (!active()) return call(fd);
    Locked lock;
    const auto ino = tracked_fd(fd);
    const int result = call(fd);
    const int saved = errno;
    // S is written for both fsync and fdatasync, on files and on the folder's own descriptors
    // alike.
    if (result == 0 && ino) log_line("S " + number(ino));
    errno = saved;
    return result;
}

mode_t mode_argument(int flags, va_list args) {
    // The mode is a variadic argument only present with `O_CREAT` or `O_TMPFILE`, so it is read
    // only then; otherwise the mode is 0.
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static auto call = real<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    // The real call is wrapped in a lambda so `record_open` can stat before it and log after it.
    return record_open(AT_FDCWD, path, flags, [&] { return call(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
    static auto call = real<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return record_open(AT_FDCWD, path, flags, [&] { return call(path, flags, mode); });
}
int openat(int dir, const char* path, int flags, ...) {
    static auto call = real<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return record_open(dir, path, flags, [&] { return call(dir, path, flags, mode); });
}
int openat64(int dir, const char* path, int flags, ...) {
    static auto call = real<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return record_open(dir, path, flags, [&] { return call(dir, path, flags, mode); });
}
// These entry points forward to the hooks above, so opens through them are recorded too.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dir, const char* path, int flags) { return openat(dir, path, flags); }
int __openat64_2(int dir, const char* path, int flags) { return openat64(dir, path, flags); }
// `creat` is `open` with write-only, create and truncate, and is recorded the same way.
int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

// openat2 has no libc wrapper: it comes through syscall().
long syscall(long number, ...) {
    static auto call = real<long (*)(long, ...)>("syscall");
    va_list args;
    va_start(args, number);
    long a[6];
    // Six argument slots are taken and passed on to the real `syscall`.
    for (long& v : a) v = va_arg(args, long);
    va_end(args);
    if (number == SYS_openat2) {
        // `openat2` carries its flags inside the `open_how` struct given as the third argument.
        const auto* how = reinterpret_cast<const open_how*>(a[2]);
        return record_open(static_cast<int>(a[0]), reinterpret_cast<const char*>(a[1]), static_cast<int>(how->flags),
                           [&] { return static_cast<int>(call(number, a[0], a[1], a[2], a[3])); });
    }
    // These calls made through `syscall()` bypass the libc hooks, so each is logged as "? syscall"
    // plus its number. This happens whatever descriptor or path they name.
    if (number == SYS_write || number == SYS_pwrite64 || number == SYS_rename || number == SYS_renameat ||
        number == SYS_renameat2 || number == SYS_unlink || number == SYS_unlinkat || number == SYS_fsync ||
        number == SYS_fdatasync || number == SYS_ftruncate || number == SYS_mkdirat || number == SYS_linkat) {
        if (active()) {
            Locked lock;
            log_line("? syscall " + std::to_string(number));
        }
    }
    return call(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t write(int fd, const void* bytes, size_t length) {
    static auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
    // Untracked descriptors go straight through, without the lock.
    if (!active() || !tracked_fd(fd)) return call(fd, bytes, length);
    Locked lock;
    // Looked up again under the lock, because the first check ran before the lock was taken.
    const unsigned long long ino = tracked_fd(fd);
    // Taken before the call, since the write moves the position.
    const long long at = write_position(fd);
    return record_write(ino, bytes, call(fd, bytes, length), at);
}
ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
    static auto call = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (!active() || !tracked_fd(fd)) return call(fd, bytes, length, offset);
    Locked lock;
    const unsigned long long ino = tracked_fd(fd);
    return record_write(ino, bytes, call(fd, bytes, length, offset), offset);
}
ssize_t pwrite64(int fd, const void* bytes, size_t length, off64_t offset) {
    return pwrite(fd, bytes, length, static_cast<off_t>(offset));
}
ssize_t writev(int fd, const iovec* parts, int count) {
    static auto call = real<ssize_t (*)(int, const iovec*, int)>("writev");
    if (!active() || !tracked_fd(fd)) return call(fd, parts, count);
    Locked lock;
    const unsigned long long ino = tracked_fd(fd);
    const long long at = write_position(fd);
    const ssize_t n = call(fd, parts, count);
    std::string joined;
    // Buffers are gathered until at least `n` bytes are in, then trimmed to `n`. For example,
    // parts of 10 and 20 bytes with `n` = 15 join to 30 bytes and are cut to 15.
    for (int i = 0; i < count && n > 0 && joined.size() < static_cast<size_t>(n); ++i)
        joined.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    // A failed call leaves `joined` empty, and `record_write` returns the negative result
    // untouched.
    if (n > 0) joined.resize(static_cast<size_t>(n));
    return record_write(ino, joined.data(), n, at);
}
ssize_t pwritev(int fd, const iovec* parts, int count, off_t offset) {
    static auto call = real<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
    if (!active() || !tracked_fd(fd)) return call(fd, parts, count, offset);
    Locked lock;
    const unsigned long long ino = tracked_fd(fd);
    const ssize_t n = call(fd, parts, count, offset);
    std::string joined;
    for (int i = 0; i < count && n > 0 && joined.size() < static_cast<size_t>(n); ++i)
        joined.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    if (n > 0) joined.resize(static_cast<size_t>(n));
    return record_write(ino, joined.data(), n, offset);
}
ssize_t pwritev64(int fd, const iovec* parts, int count, off64_t offset) {
    return pwritev(fd, parts, count, static_cast<off_t>(offset));
}

int ftruncate(int fd, off_t length) { return do_truncate(fd, length, real<int (*)(int, off_t)>("ftruncate")); }
int ftruncate64(int fd, off64_t length) { return ftruncate(fd, static_cast<off_t>(length)); }
int truncate(const char* path, off_t length) {
    static auto call = real<int (*)(const char*, off_t)>("truncate");
    // A truncate by path is logged as unmodelled before the call, whether or not it then succeeds.
    if (active() && below_root(full_path(AT_FDCWD, path))) {
        Locked lock;
        log_line("? truncate");
    }
    return call(path, length);
}
int truncate64(const char* path, off64_t length) { return truncate(path, static_cast<off_t>(length)); }

int fsync(int fd) { return do_sync_fd(fd, real<int (*)(int)>("fsync")); }
int fdatasync(int fd) { return do_sync_fd(fd, real<int (*)(int)>("fdatasync")); }
int syncfs(int fd) {
    static auto call = real<int (*)(int)>("syncfs");
    if (!active()) return call(fd);
    Locked lock;
    const int result = call(fd);
    const int saved = errno;
    struct stat st, root;
    // F is logged only when the descriptor lies on the same device as the folder, since `syncfs`
    // flushes only that file system.
    if (result == 0 && ::fstat(fd, &st) == 0 && ::stat(recorder()->root.c_str(), &root) == 0 &&
        st.st_dev == root.st_dev)
        log_line("F");
    errno = saved;
    return result;
}
void sync() {
    static auto call = real<void (*)()>("sync");
    // `sync` flushes every file system, so F is logged whenever recording is active.
    if (!active()) return call();
    Locked lock;
    call();
    log_line("F");
}
int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
    static auto call = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    if (!active()) return call(fd, offset, length, flags);
    Locked lock;
    const auto ino = tracked_fd(fd);
    const int result = call(fd, offset, length, flags);
    const int saved = errno;
    // X marks a `sync_file_range` on a tracked file; the replay may not treat it as making
    // anything durable.
    if (result == 0 && ino) log_line("X " + number(ino));
    errno = saved;
    return result;
}

// Every rename form goes through `do_rename`, the plain forms with flags 0.
int rename(const char* from, const char* to) { return do_rename(AT_FDCWD, from, AT_FDCWD, to, 0); }
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return do_rename(from_dir, from, to_dir, to, 0);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    return do_rename(from_dir, from, to_dir, to, flags);
}

int unlinkat(int dir, const char* name, int flags) {
    return do_unlink(dir, name, flags, real<int (*)(int, const char*, int)>("unlinkat"));
}
int unlink(const char* name) { return unlinkat(AT_FDCWD, name, 0); }
int rmdir(const char* name) { return unlinkat(AT_FDCWD, name, AT_REMOVEDIR); }
int remove(const char* name) {
    struct stat st;
    // A folder is detected without following a symbolic link, and the choice decides between a
    // folder removal and an unlink.
    const bool folder = ::lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
    return unlinkat(AT_FDCWD, name, folder ? AT_REMOVEDIR : 0);
}

int mkdirat(int dir, const char* name, mode_t mode) { return do_mkdir(dir, name, mode); }
int mkdir(const char* name, mode_t mode) { return do_mkdir(AT_FDCWD, name, mode); }

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return do_link(from_dir, from, to_dir, to, flags);
}
int link(const char* from, const char* to) { return do_link(AT_FDCWD, from, AT_FDCWD, to, 0); }
int symlink(const char* target, const char* name) {
    static auto call = real<int (*)(const char*, const char*)>("symlink");
    // Only the new name's place is checked, and the log line comes before the call.
    if (active() && below_root(full_path(AT_FDCWD, name))) {
        Locked lock;
        log_line("? symlink");
    }
    return call(target, name);
}

// Calls that change a file's bytes in ways the record does not model: logged so the test fails
// rather than proving something about a record with a hole in it.
int fallocate(int fd, int mode, off_t offset, off_t length) {
    static auto call = real<int (*)(int, int, off_t, off_t)>("fallocate");
    if (active()) {
        Locked lock;
        // Logged before the call, whether or not it succeeds.
        record_unmodelled(fd, "fallocate");
    }
    return call(fd, mode, offset, length);
}
int posix_fallocate(int fd, off_t offset, off_t length) {
    static auto call = real<int (*)(int, off_t, off_t)>("posix_fallocate");
    if (active()) {
        Locked lock;
        record_unmodelled(fd, "posix_fallocate");
    }
    return call(fd, offset, length);
}
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t length, unsigned int flags) {
    static auto call = real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    if (active()) {
        Locked lock;
        // Only the output descriptor is checked, since only its file's bytes change.
        record_unmodelled(out, "copy_file_range");
    }
    return call(in, in_at, out, out_at, length, flags);
}
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    static auto call = real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    if (active()) {
        Locked lock;
        record_unmodelled(out, "sendfile");
    }
    return call(out, in, offset, count);
}
ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
    return sendfile(out, in, reinterpret_cast<off_t*>(offset), count);
}

}  // extern "C"
