// The launcher's one way to the file system: an owning descriptor with write-all, length and
// flush; whole-file reading and replacing; removal, durable moves and the disk-full test; and
// `Folder`, which opens everything below a folder without ever following a link, so that nothing
// planted inside the game folder can steer a write outside it. Failures are `FileError`s: the
// system's own code and the call that gave it; the message is the system's own description ("No
// space left on device"), `describe()` names the call too ("write: No space left on device").
//
//   auto game = Folder::open(game_path);                      // the anchor itself may be a link
//   auto bin = game->make_folders("bin");                     // no link followed on the way
//   auto part = bin->open_file("client.dll.part", OpenMode::read_write_create);
//   part->write_all(bytes);
//   durable_move(*part, *bin, "client.dll.part", "client.dll");
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/os_error.h"
#include "support/result.h"

namespace dm {

using FileError = OsError;

// What the system calls an open file: a descriptor here, a handle on Windows.
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle no_handle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle no_handle = -1;
#endif

// The system's description of an error number.
std::string error_text(int code);
// The system's last error (`errno`; GetLastError on Windows) as the failure of `call`.
FileError last_file_error(const char* call);

// Whether a full disk (or quota) caused the error: ENOSPC and EDQUOT here, the Windows codes 39
// and 112 on that system.
bool is_storage_full(const FileError& error);

// Whether the file system can hold the name as it stands; a NUL would cut it short.
bool can_hold_name(std::string_view name);

enum class FileKind { regular, folder, link, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t length = 0;
    std::uint64_t links = 0;  // hard links to the same file
    std::uint64_t device = 0, inode = 0;
    std::uint32_t permissions = 0;  // the mode's permission bits (07777); 0 where the system has none
    bool same_file(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};

// Owns one open file and closes it at the end. Move-only.
class File {
public:
    File() = default;
    explicit File(NativeHandle fd) : m_fd(fd) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return m_fd != no_handle; }
    NativeHandle native() const { return m_fd; }

    // Writes every byte at the current position, whatever the system takes per call.
    Status<FileError> write_all(std::span<const char> bytes);
    // Up to `into.size()` bytes from the current position; 0 at the end.
    Result<std::size_t, FileError> read(std::span<char> into);
    // Up to `into.size()` bytes from `offset`, the position unchanged; 0 at the end.
    Result<std::size_t, FileError> read_at(std::span<char> into, std::uint64_t offset) const;
    Result<FileInfo, FileError> info() const;
    // A hint that the file will be read from start to end, for the read-ahead.
    void expect_sequential_reads() const;
    // Reads from now on leave the file's access time as it was where the system allows (the
    // file is the caller's own), so that reading it writes nothing to the disk.
    void keep_access_time() const;
    Result<std::uint64_t, FileError> length() const;
    // Cuts or extends the file to `length` bytes and puts the position there.
    Status<FileError> resize_to(std::uint64_t length);
    // Puts the position at the end.
    Status<FileError> seek_to_end();
    // Waits until every write has reached the disk.
    Status<FileError> flush();
    // Gives the file the permission bits `permissions` (07777); nothing happens where the system
    // has no such bits (Windows).
    Status<FileError> set_permissions(std::uint32_t permissions);
    // Lets the file be started as a program: Windows starts any file, here every read permission
    // of a regular file gains its execute permission. Done through this descriptor, so no link
    // is followed; anything but a regular file is left as it is.
    Status<FileError> allow_execution();
    // Takes the advisory lock on the file, held until this descriptor closes, if nobody else
    // (another descriptor, in this process or another) holds it; false when someone does.
    Result<bool, FileError> try_lock();
    // Closes now; a write failure that shows only at the close is reported here.
    Status<FileError> close();

private:
    NativeHandle m_fd = no_handle;
};

enum class OpenMode {
    read,               // an existing file, for reading
    read_write,         // an existing file, for reading and writing
    create_new,         // a new file for reading and writing; EEXIST when the name is taken
    create_new_private, // the same, readable and writable by its owner alone
    read_write_create,  // created when missing, never truncated
    write_truncate,     // created when missing, emptied when present
};

// A folder held open; names below it are resolved without following any link, a link in the
// way failing with ELOOP or ENOTDIR, and never outside it ("/" at the start or a ".." part fails
// with EXDEV). Opening never blocks, whatever stands at a name (a FIFO, a device). Move-only.
class Folder {
public:
    // The folder at `path`, which must exist; links up to and including it are followed (it is
    // the player's own choice).
    static Result<Folder, FileError> open(const std::filesystem::path& path);
    // The same, creating it and every missing folder above it first.
    static Result<Folder, FileError> create(const std::filesystem::path& path);

    // The folder at `relative` below this one, every missing folder on the way created. A link
    // standing where a folder belongs is removed and a real folder made in its place; anything
    // else in the way fails.
    Result<Folder, FileError> make_folders(std::string_view relative) const;
    // An existing folder below this one.
    Result<Folder, FileError> open_folder(std::string_view relative) const;
    // A file below this one; the file itself must not be a link.
    Result<File, FileError> open_file(std::string_view relative, OpenMode mode) const;
    // A new file at `relative` for reading and writing, with the permissions a copy of `like`
    // takes (less the process's umask, as for any new file); EEXIST when the name is taken, by a
    // link too.
    Result<File, FileError> create_file_like(std::string_view relative, const File& like) const;
    // What stands at `relative`, links not followed.
    Result<FileInfo, FileError> info(std::string_view relative) const;
    // For files that are only read and may be links: what `relative` leads to and the file opened
    // for reading (never waiting, whatever it is), a link at its last name followed wherever it
    // points. Links on the way are refused as everywhere here.
    Result<FileInfo, FileError> target_info(std::string_view relative) const;
    Result<File, FileError> open_target_for_reading(std::string_view relative) const;
    // Removes whatever stands at the name in this folder: a file, a link (not its target), a
    // FIFO, an empty folder.
    Status<FileError> remove(std::string_view name) const;
    // Renames `from` over `to`, both names in this folder; a file or link at `to` is replaced.
    Status<FileError> move(std::string_view from, std::string_view to) const;
    // Waits until the folder's entries (the names made, moved or removed) have reached the disk.
    Status<FileError> flush() const;

    NativeHandle native() const { return m_dir.native(); }

private:
    explicit Folder(File dir) : m_dir(std::move(dir)) {}
    File m_dir;
};

// The durable move of a finished file: its data flushed, the rename, then the folder flushed,
// so that after a crash the name holds either the old file or the whole new one.
Status<FileError> durable_move(File& data, const Folder& folder, std::string_view from, std::string_view to);

// ---- by path, links followed as the system does ----

Result<File, FileError> open_for_reading(const std::filesystem::path& file);
// The same, and its reads leave the access time as `File::keep_access_time` does, in one call.
Result<File, FileError> open_for_reading_keeping_access_time(const std::filesystem::path& file);
Result<FileInfo, FileError> file_info(const std::filesystem::path& file);
Result<std::uint64_t, FileError> file_length(const std::filesystem::path& file);
bool path_exists(const std::filesystem::path& path);
Status<FileError> remove_file(const std::filesystem::path& file);

// The regular file at `file`, links followed, opened for reading without waiting for anyone: a
// FIFO, a device, a folder or any other kind fails with `not_regular_text`, so no read of it can
// hang on a peer that another program controls.
inline constexpr std::string_view not_regular_text = "not a regular file";
Result<File, std::string> open_regular_for_reading(const std::filesystem::path& file);

// The rest of an open file, which must hold at most `limit` more bytes; a longer one fails
// without being read to its end.
Result<std::string> read_rest(File& file, std::size_t limit);

// The whole regular file (as `open_regular_for_reading` opens it), which must hold at most
// `limit` bytes. Failures carry the system's own description of the error.
Result<std::string> read_file(const std::filesystem::path& file, std::size_t limit);

// Creates `folder` and every missing folder above it. An existing folder is fine, and so is the
// empty path (the current folder). A name holding a NUL byte is invalid, as on Windows.
Status<> create_folders(const std::filesystem::path& folder);

// Replaces the content of `file` at once: the bytes go to a new file in the same folder, are
// flushed to the disk, and that file is renamed over `file`. A reader sees the old content or the
// new one, never a part, and a failed write leaves the old file as it was. An `owner_only` file
// is readable and writable by this user alone.
enum class FileAudience { everyone, owner_only };
Status<> replace_file(const std::filesystem::path& file, std::string_view bytes,
                      FileAudience audience = FileAudience::everyone);

}  // namespace dm
