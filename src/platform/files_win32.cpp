/*
 * Opens, reads, writes and replaces files on Windows, keeping every name given relative to a
 * Folder inside that folder. Folder methods split a relative name with parts_of, and walk opens
 * each middle part as a folder through open_in. The last part is then opened by open_in, which
 * maps NT failures to POSIX codes and refuses reparse points unless told otherwise. File wraps one
 * handle that it closes on destruction, close or move-assignment. durable_move needs its steps in
 * order: flush the data, rename the entry, then flush the folder. The functions that take a path
 * use plain CreateFileW and follow links.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <random>
#include <utility>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "platform/win32_support.h"

// Names below a folder are opened through NtCreateFile relative to the folder's handle, one part
// at a time, with FILE_OPEN_REPARSE_POINT: a junction or symbolic link planted in the game folder
// is opened as itself and refused, never followed. The NT names are taken as they stand, so "CON"
// or "a." below the folder is a file of that name and never a device or another name.

namespace dm {
namespace {

// Wraps a POSIX errno value in the generic category, so callers can compare it with std::errc
// values, as make_folders does with too_many_symbolic_link_levels.
Err<FileError> fail_code(int code) { return Err{FileError(code, std::generic_category())}; }
// Reads the thread's last Win32 error, so it must run right after the failing call, before any
// other API call can overwrite that error.
Err<FileError> fail_last(const char* call) { return Err{last_file_error(call)}; }
Err<FileError> fail_nt(const char* call, NTSTATUS status) { return Err{FileError::from_call(call, win32::nt_error(status))}; }
// Turns a FileError into its message text, for the functions whose errors are plain strings.
Err<std::string> fail_text(const FileError& e) { return fail(e.message()); }

// A NUL inside a path would cut the name short at the C API, so every path function refuses such a
// path with EINVAL.
bool holds_nul(const std::wstring& name) { return name.find(L'\0') != std::wstring::npos; }

HANDLE handle(const File& f) { return static_cast<HANDLE>(f.native()); }

// Reparse point is tested first, so a junction, which also carries the directory bit, reports as
// link and not folder; the DEVICE bit comes from info_of_handle.
FileInfo info_of(const BY_HANDLE_FILE_INFORMATION& i) {
    FileKind kind = FileKind::regular;
    if (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind = FileKind::link;
    else if (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind = FileKind::folder;
    else if (i.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) kind = FileKind::other;
    // Joins the high and low halves into 64 bits: nFileSizeHigh 1 and nFileSizeLow 5 give
    // 4294967301; the volume serial and file index together identify the file.
    return {kind, (static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow, i.nNumberOfLinks,
            i.dwVolumeSerialNumber, (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
}

Result<FileInfo, FileError> info_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION i{};
    if (!::GetFileInformationByHandle(h, &i)) return fail_last("GetFileInformationByHandle");
    // Pipes, consoles and character devices are not disk handles, so they are marked DEVICE and
    // info_of reports them as other.
    if (::GetFileType(h) != FILE_TYPE_DISK) i.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    return info_of(i);
}

// A relative name made of parts between "/" or "\"; "." parts and empty parts are dropped.
// Fails on a NUL, on a leading separator, a drive ("C:") or a stream (":"), and on a ".." part,
// which would leave the folder.
Result<std::vector<std::wstring>, FileError> parts_of(std::string_view relative) {
    if (!can_hold_name(relative)) return fail_code(EINVAL);
    // EXDEV stands for a name that would leave the folder, here through an absolute path.
    if (relative.starts_with('/') || relative.starts_with('\\')) return fail_code(EXDEV);
    // Any colon is refused, whether a drive letter or a stream name.
    if (relative.find(':') != std::string_view::npos) return fail_code(EXDEV);
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    // The `<=` lets the loop run once more after a final separator; "a//b/" (size 5) yields "a" at
    // 0, skips "" at 2, yields "b" at 3, skips "" at 5, then stops at start 6. An empty name gives
    // no parts.
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        // A ".." part fails even when a later part would come back inside the folder.
        if (part == "..") return fail_code(EXDEV);
        if (!part.empty() && part != ".") parts.push_back(win32::widen(part));
        start = end + 1;
    }
    return parts;
}

enum class Want { file, folder, any };

struct Access {
    ACCESS_MASK access;
    ULONG disposition;
};

// Each mode maps to its access rights and an NT disposition: FILE_OPEN needs an existing file,
// FILE_CREATE needs the name to be free, FILE_OPEN_IF takes either.
Access access_for(OpenMode mode) {
    switch (mode) {
    case OpenMode::read: return {GENERIC_READ, FILE_OPEN};
    case OpenMode::read_write: return {GENERIC_READ | GENERIC_WRITE, FILE_OPEN};
    case OpenMode::create_new: return {GENERIC_READ | GENERIC_WRITE, FILE_CREATE};
    // The user's own folders (the profile, the local application data) already keep others out.
    case OpenMode::create_new_private: return {GENERIC_READ | GENERIC_WRITE, FILE_CREATE};
    case OpenMode::read_write_create: return {GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF};
    // FILE_OVERWRITE_IF empties an existing file or creates a missing one.
    case OpenMode::write_truncate: return {GENERIC_WRITE, FILE_OVERWRITE_IF};
    }
    // Reached only for a value outside the enumeration; it opens for reading.
    return {GENERIC_READ, FILE_OPEN};
}

// Rights to list, traverse, add files and folders, read attributes and delete children;
// SYNCHRONIZE is needed for the synchronous I/O that open_in asks for.
constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                      FILE_READ_ATTRIBUTES | FILE_DELETE_CHILD | SYNCHRONIZE;

// One name in `dir`, the name itself never followed: a reparse point standing there fails with
// ELOOP (and is closed again), unless `allow_link` takes it as it is (to remove or rename it).
Result<File, FileError> open_in(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                                Want want, bool allow_link = false, bool follow = false) {
    UNICODE_STRING object{};
    object.Buffer = const_cast<wchar_t*>(name.c_str());
    // UNICODE_STRING counts bytes, not characters, and needs no terminator.
    object.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object.MaximumLength = object.Length;
    OBJECT_ATTRIBUTES attributes;
    // The root handle makes the name relative to `dir`, and OBJ_CASE_INSENSITIVE matches names the
    // way Win32 calls do.
    InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    // `follow`: a link at the name is followed wherever it points (files that are only read).
    ULONG options = (follow ? 0 : FILE_OPEN_REPARSE_POINT) | FILE_SYNCHRONOUS_IO_NONALERT;
    // FILE_NON_DIRECTORY_FILE and FILE_DIRECTORY_FILE make NtCreateFile itself refuse the wrong
    // kind; Want::any adds neither.
    if (want == Want::file) options |= FILE_NON_DIRECTORY_FILE;
    if (want == Want::folder) options |= FILE_DIRECTORY_FILE;
    HANDLE h = nullptr;
    // FILE_READ_ATTRIBUTES is always added, so the tag check below and info() work even on handles
    // opened only for DELETE. Full sharing leaves other opens of the name possible.
    const NTSTATUS status =
        ::NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                       FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                       options, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        const FileError e = FileError::from_call("NtCreateFile", win32::nt_error(status));
        // A file where a folder belongs: the POSIX code, which callers test.
        if (e.value() == ERROR_DIRECTORY && want == Want::folder) return fail_code(ENOTDIR);
        // A folder found where a file was wanted becomes EISDIR.
        if (want == Want::file && (status == static_cast<NTSTATUS>(0xC00000BAL) /* STATUS_FILE_IS_A_DIRECTORY */))
            return fail_code(EISDIR);
        return Err{e};
    }
    // Wrapped at once, so every early return below closes the handle.
    File opened(h);
    // FILE_OPEN_REPARSE_POINT opened the link itself, and this attribute query is what refuses it;
    // with allow_link the caller gets the link's own handle.
    if (!allow_link && !follow) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return fail_last("GetFileInformationByHandleEx");
        if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail_code(ELOOP);
    }
    return opened;
}

// Gives the caller a handle of its own with the same access, which closes independently of `h`.
Result<File, FileError> duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return fail_last("DuplicateHandle");
    return File(copy);
}

// Starts from a copy so that `dir` stays open. Each move-assignment closes the previous folder's
// handle, and a link at any middle part stops the walk with ELOOP.
Result<File, FileError> walk(HANDLE dir, std::span<const std::wstring> parts) {
    auto current = duplicate(dir);
    if (!current) return current;
    for (const auto& part : parts) {
        auto next = open_in(handle(*current), part, folder_access, FILE_OPEN, Want::folder);
        if (!next) return next;
        current = std::move(next);
    }
    return current;
}

Result<File, FileError> open_beneath(HANDLE dir, std::string_view relative, ACCESS_MASK access, ULONG disposition,
                                     Want want) {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    // No parts means the folder itself ("" or "./."): a copy of it for folders, EISDIR when a file
    // was wanted.
    if (parts->empty()) {
        if (want == Want::file) return fail_code(EISDIR);
        return duplicate(dir);
    }
    // Opens every part but the last, which is opened below with the caller's own access and
    // disposition.
    auto parent = walk(dir, std::span(*parts).first(parts->size() - 1));
    if (!parent) return parent;
    return open_in(handle(*parent), parts->back(), access, disposition, want);
}

// Allows a single entry of the folder only: not empty, not "." or "..", and with no separator or
// colon.
Status<FileError> check_single_name(std::string_view name) {
    if (!can_hold_name(name)) return fail_code(EINVAL);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos)
        return fail_code(EINVAL);
    return Ok{};
}

// Renames the open `from` to `to` in `dir`, replacing what stands there.
Status<FileError> rename_in(HANDLE dir, HANDLE from, const std::wstring& to) {
    // The struct already holds room for one character of FileName, so the buffer is at least the
    // struct plus the name's bytes.
    std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    // With RootDirectory set, `to` names an entry of `dir`, so the renamed entry stays in the same
    // folder.
    info->RootDirectory = dir;
    info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
    std::wmemcpy(info->FileName, to.data(), to.size());
    IO_STATUS_BLOCK io{};
    // The rename goes through the open handle of the source, which must carry DELETE access.
    const NTSTATUS status = ::NtSetInformationFile(from, &io, info, static_cast<ULONG>(buffer.size()),
                                                   static_cast<FILE_INFORMATION_CLASS>(10) /* FileRenameInformation */);
    if (!NT_SUCCESS(status)) return fail_nt("NtSetInformationFile", status);
    return Ok{};
}

// Marks the open entry for deletion; it disappears once the last handle to it closes. The handle
// needs DELETE access.
Status<FileError> delete_open(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return fail_last("SetFileInformationByHandle");
    return Ok{};
}

}  // namespace

std::string error_text(int code) { return std::generic_category().message(code); }
FileError last_file_error(const char* call) { return FileError::from_call(call, win32::last_error()); }

// Accepts both Win32 disk-full codes as well as the POSIX code.
bool is_storage_full(const FileError& error) {
    if (error.category() == win32::error_category())
        return error.value() == ERROR_HANDLE_DISK_FULL || error.value() == ERROR_DISK_FULL;
    return error == std::errc::no_space_on_device;
}

bool can_hold_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// ---- File ----

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, no_handle)) {}

// The self check keeps a self-assignment from closing its own handle.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd != no_handle) ::CloseHandle(m_fd);
        m_fd = std::exchange(other.m_fd, no_handle);
    }
    return *this;
}

File::~File() {
    if (m_fd != no_handle) ::CloseHandle(m_fd);
}

// Each call writes at most 1 GiB so the count fits a DWORD, and a short write just moves the span
// on; 3 GiB takes at least three calls.
Status<FileError> File::write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(m_fd, bytes.data(), chunk, &written, nullptr)) return fail_last("WriteFile");
        bytes = bytes.subspan(written);
    }
    return Ok{};
}

// Zero bytes means the end: a pipe whose writer has closed, or ERROR_HANDLE_EOF, both return 0
// instead of an error.
Result<std::size_t, FileError> File::read(std::span<char> into) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(m_fd, into.data(), chunk, &n, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return fail_last("ReadFile");
    }
    return static_cast<std::size_t>(n);
}

// Const, yet it moves the shared handle position during the call; a concurrent reader of the same
// File may see that position move.
Result<std::size_t, FileError> File::read_at(std::span<char> into, std::uint64_t offset) const {
    // A read at an offset moves a synchronous handle's position: it is put back afterwards.
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(m_fd, zero, &position, FILE_CURRENT)) return fail_last("SetFilePointerEx");
    OVERLAPPED at{};
    // Splits the 64-bit offset into the two 32-bit halves OVERLAPPED takes.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    const bool ok = ::ReadFile(m_fd, into.data(), chunk, &n, &at);
    // Taken before the position is restored, since SetFilePointerEx may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(m_fd, position, nullptr, FILE_BEGIN);
    if (!ok) {
        // A read starting at or past the end returns 0 bytes.
        if (error == ERROR_HANDLE_EOF) return std::size_t{0};
        return Err{FileError::from_call("ReadFile", win32::error(error))};
    }
    return static_cast<std::size_t>(n);
}

Result<FileInfo, FileError> File::info() const { return info_of_handle(m_fd); }

// No sequential-read hint is given on Windows; the call does nothing.
void File::expect_sequential_reads() const {}

// The result of SetFileTime is ignored, so a refusal leaves reads as they were.
void File::keep_access_time() const {
    // All ones: the system leaves the access time alone for this handle's reads.
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    (void)::SetFileTime(m_fd, nullptr, &keep, nullptr);
}

// Permission bits have no meaning here and are accepted without effect.
Status<FileError> File::set_permissions(std::uint32_t) { return Ok{}; }

// Windows starts any file as a program.
Status<FileError> File::allow_execution() { return Ok{}; }

Result<std::uint64_t, FileError> File::length() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(m_fd, &size)) return fail_last("GetFileSizeEx");
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Moves the file position to `length` before cutting the file there, so later writes through this
// handle start at the new end.
Status<FileError> File::resize_to(std::uint64_t length) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(m_fd, at, nullptr, FILE_BEGIN)) return fail_last("SetFilePointerEx");
    if (!::SetEndOfFile(m_fd)) return fail_last("SetEndOfFile");
    return Ok{};
}

// Later writes through this handle then append.
Status<FileError> File::seek_to_end() {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(m_fd, zero, nullptr, FILE_END)) return fail_last("SetFilePointerEx");
    return Ok{};
}

Status<FileError> File::flush() {
    if (!::FlushFileBuffers(m_fd)) return fail_last("FlushFileBuffers");
    return Ok{};
}

// Returns true when the lock is taken and false when another handle holds it; the lock lasts until
// it is released or the handle closes.
Result<bool, FileError> File::try_lock() {
    // Windows locks are mandatory for the bytes they cover: the lock takes one byte far past any
    // end, so that reads and writes of the file itself go on as with an advisory lock.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    if (::LockFileEx(m_fd, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) return false;
    return fail_last("LockFileEx");
}

// The handle is cleared before CloseHandle, so the destructor never closes it a second time, even
// after a failure.
Status<FileError> File::close() {
    const NativeHandle h = std::exchange(m_fd, no_handle);
    if (h != no_handle && !::CloseHandle(h)) return fail_last("CloseHandle");
    return Ok{};
}

// ---- Folder ----

Result<Folder, FileError> Folder::open(const std::filesystem::path& path) {
    if (holds_nul(path.native())) return fail_code(EINVAL);
    // An empty path opens the current directory.
    const std::wstring name = path.empty() ? L"." : path.native();
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory. This top folder's path is
    // resolved by Win32 and follows links, unlike names below it.
    HANDLE h = ::CreateFileW(name.c_str(), folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_last("CreateFileW");
    File dir(h);
    BY_HANDLE_FILE_INFORMATION i{};
    if (!::GetFileInformationByHandle(h, &i)) return fail_last("GetFileInformationByHandle");
    if (!(i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail_code(ENOTDIR);
    return Folder(std::move(dir));
}

// Creates any missing folders along the path, then opens the last one; an empty path opens the
// current directory.
Result<Folder, FileError> Folder::create(const std::filesystem::path& path) {
    if (holds_nul(path.native())) return fail_code(EINVAL);
    std::error_code ec;
    if (!path.empty()) std::filesystem::create_directories(path, ec);
    if (ec) return Err{ec};
    return open(path);
}

// Opens or creates each part in turn with FILE_OPEN_IF, so parts that already exist as folders are
// kept.
Result<Folder, FileError> Folder::make_folders(std::string_view relative) const {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    auto current = duplicate(handle(m_dir));
    if (!current) return Err{current.error()};
    for (const auto& name : *parts) {
        // A few rounds: another process may make or remove the same name meanwhile.
        Result<File, FileError> next = fail_code(ENOENT);
        // After eight rounds without a real folder, the last error is returned.
        for (int round = 0; round < 8; ++round) {
            next = open_in(handle(*current), name, folder_access, FILE_OPEN_IF, Want::folder);
            if (next) break;
            // Only ELOOP, a link at the name, is handled here; any other failure ends the call.
            if (next.error() != std::errc::too_many_symbolic_link_levels) return Err{next.error()};
            // A link where a folder belongs: removed, and a real folder made in its place.
            auto link = open_in(handle(*current), name, DELETE, FILE_OPEN, Want::any, true);
            if (!link) {
                // The link vanished meanwhile, so the next round tries to make the folder again.
                if (link.error() == std::errc::no_such_file_or_directory) continue;
                return Err{link.error()};
            }
            // The delete takes effect when `link` closes at the end of this round; the next round
            // then creates a real folder.
            if (auto removed = delete_open(handle(*link)); !removed) return Err{removed.error()};
        }
        if (!next) return Err{next.error()};
        current = std::move(next);
    }
    return Folder(std::move(*current));
}

Result<Folder, FileError> Folder::open_folder(std::string_view relative) const {
    auto dir = open_beneath(handle(m_dir), relative, folder_access, FILE_OPEN, Want::folder);
    if (!dir) return Err{dir.error()};
    return Folder(std::move(*dir));
}

// Access and disposition come from the mode, and links at any part are refused.
Result<File, FileError> Folder::open_file(std::string_view relative, OpenMode mode) const {
    const Access a = access_for(mode);
    // DELETE: so that the file can be renamed through its own handle (durable_move).
    auto file = open_beneath(handle(m_dir), relative, a.access | DELETE, a.disposition, Want::file);
    if (!file) return file;
    // Anything but a regular file, such as a device, fails with EINVAL; if info itself fails, the
    // file is still returned.
    if (auto i = info_of_handle(handle(*file)); i && i->kind != FileKind::regular) return fail_code(EINVAL);
    return file;
}

Result<File, FileError> Folder::create_file_like(std::string_view relative, const File&) const {
    return open_file(relative, OpenMode::create_new);  // no permission bits to copy on Windows
}

// Only the last part may be a link and is followed; middle parts still refuse links.
Result<File, FileError> Folder::open_target_for_reading(std::string_view relative) const {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    if (parts->empty()) return fail_code(EISDIR);
    auto parent = walk(handle(m_dir), std::span(*parts).first(parts->size() - 1));
    if (!parent) return parent;
    return open_in(handle(*parent), parts->back(), GENERIC_READ, FILE_OPEN, Want::any, false, true);
}

// Describes what the last part points to, not the link itself.
Result<FileInfo, FileError> Folder::target_info(std::string_view relative) const {
    auto target = open_target_for_reading(relative);
    if (!target) return Err{target.error()};
    return target->info();
}

// allow_link makes a link report FileKind::link instead of failing with ELOOP; only attributes are
// requested.
Result<FileInfo, FileError> Folder::info(std::string_view relative) const {
    auto parts = parts_of(relative);
    if (!parts) return Err{parts.error()};
    if (parts->empty()) return m_dir.info();
    auto parent = walk(handle(m_dir), std::span(*parts).first(parts->size() - 1));
    if (!parent) return Err{parent.error()};
    auto it = open_in(handle(*parent), parts->back(), FILE_READ_ATTRIBUTES, FILE_OPEN, Want::any, true);
    if (!it) return Err{it.error()};
    return it->info();
}

// A link is removed itself, never its target; the entry goes when `it`, and any other handle to
// it, closes.
Status<FileError> Folder::remove(std::string_view name) const {
    if (auto ok = check_single_name(name); !ok) return ok;
    auto it = open_in(handle(m_dir), win32::widen(name), DELETE, FILE_OPEN, Want::any, true);
    if (!it) return Err{it.error()};
    return delete_open(handle(*it));
}

// Both names must be entries of this folder; an entry already named `to` is replaced.
Status<FileError> Folder::move(std::string_view from, std::string_view to) const {
    if (auto ok = check_single_name(from); !ok) return ok;
    if (auto ok = check_single_name(to); !ok) return ok;
    auto it = open_in(handle(m_dir), win32::widen(from), DELETE, FILE_OPEN, Want::any, true);
    if (!it) return Err{it.error()};
    return rename_in(handle(m_dir), handle(*it), win32::widen(to));
}

Status<FileError> Folder::flush() const {
    // NTFS writes a folder's entries through its journal; Wine and some file systems refuse a
    // folder's flush, which then has nothing more to wait for.
    if (!::FlushFileBuffers(handle(m_dir))) {
        const DWORD e = ::GetLastError();
        // These three codes count as a folder flush with nothing to wait for.
        if (e != ERROR_ACCESS_DENIED && e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_HANDLE)
            return Err{FileError::from_call("FlushFileBuffers", win32::error(e))};
    }
    return Ok{};
}

// Data reaches the disk before the rename, so the new name never stands for unwritten contents;
// the folder flush then makes the rename itself durable.
Status<FileError> durable_move(File& data, const Folder& folder, std::string_view from, std::string_view to) {
    if (auto ok = data.flush(); !ok) return ok;
    if (auto ok = folder.move(from, to); !ok) return ok;
    return folder.flush();
}

// ---- by path ----

namespace {

// Follows links, and FILE_FLAG_BACKUP_SEMANTICS lets folders open too, which file_info relies on.
Result<File, FileError> open_read_only(const std::filesystem::path& file, DWORD access) {
    if (holds_nul(file.native())) return fail_code(EINVAL);
    HANDLE h = ::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_last("CreateFileW");
    return File(h);
}

}  // namespace

Result<File, FileError> open_for_reading(const std::filesystem::path& file) {
    auto f = open_read_only(file, GENERIC_READ);
    if (!f) return f;
    // A folder fails with EISDIR; if info fails, the file is still returned.
    if (auto i = f->info(); i && i->kind == FileKind::folder) return fail_code(EISDIR);
    return f;
}

Result<File, FileError> open_for_reading_keeping_access_time(const std::filesystem::path& file) {
    auto f = open_for_reading(file);
    if (f) f->keep_access_time();
    return f;
}

Result<FileInfo, FileError> file_info(const std::filesystem::path& file) {
    // Asks only FILE_READ_ATTRIBUTES, which is all info() needs.
    auto f = open_read_only(file, FILE_READ_ATTRIBUTES);
    if (!f) return Err{f.error()};
    return f->info();
}

Result<std::uint64_t, FileError> file_length(const std::filesystem::path& file) {
    auto i = file_info(file);
    if (!i) return Err{i.error()};
    return i->length;
}

// Any failure, not only a missing path, counts as not existing.
bool path_exists(const std::filesystem::path& path) { return file_info(path).ok(); }

Status<FileError> remove_file(const std::filesystem::path& file) {
    if (holds_nul(file.native())) return fail_code(EINVAL);
    if (!::DeleteFileW(file.c_str())) return fail_last("DeleteFileW");
    return Ok{};
}

// Like open_for_reading, but errors are text and anything other than a regular file is refused.
Result<File, std::string> open_regular_for_reading(const std::filesystem::path& file) {
    auto f = open_read_only(file, GENERIC_READ);
    if (!f) return fail_text(f.error());
    auto info = f->info();
    if (!info) return fail_text(info.error());
    if (info->kind != FileKind::regular) return fail(std::string(not_regular_text));
    return std::move(*f);
}

// Reads from the current position until a read returns 0; content may reach `limit` exactly. With
// a limit of 100000, the first 65536 bytes fit, the next full chunk makes 131072 and fails with
// EFBIG.
Result<std::string> read_rest(File& file, std::size_t limit) {
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        auto n = file.read(buffer);
        if (!n) return fail_text(n.error());
        if (*n == 0) return content;
        if (content.size() + *n > limit) return fail(error_text(EFBIG));
        content.append(buffer, *n);
    }
}

Result<std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
    auto f = open_regular_for_reading(file);
    if (!f) return fail(f.error());
    return read_rest(*f, limit);
}

// An empty path is accepted without creating anything.
Status<> create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return Ok{};
    if (holds_nul(folder.native())) return fail(error_text(EINVAL));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return Ok{};
}

// An owner_only file needs nothing more here: the launcher's files lie in the user's own folders,
// whose access lists keep other users out.
Status<> replace_file(const std::filesystem::path& file, std::string_view bytes, FileAudience) {
    if (holds_nul(file.native())) return fail(error_text(EINVAL));
    // Seeded once per thread, so threads do not share a generator.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::wstring temporary;
    File out;
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, which moves to the next attempt;
    // any other failure ends the call. Share mode 0 keeps other opens out while writing.
    for (int attempt = 0; attempt < 16 && !out.is_open(); ++attempt) {
        wchar_t suffix[32];
        // Sixteen hex digits of the random number: 255 gives ".00000000000000ff.tmp" after the
        // target's name.
        std::swprintf(suffix, 32, L".%016llx.tmp", static_cast<unsigned long long>(random()));
        temporary = file.native() + suffix;
        HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return fail_text(last_file_error("CreateFileW"));
        if (h != INVALID_HANDLE_VALUE) out = File(h);
    }
    // All sixteen names were taken.
    if (!out.is_open()) return fail(error_text(EEXIST));

    // Each step runs only if the one before succeeded; the handle is closed before the rename.
    Status<FileError> written = out.write_all(bytes);
    if (written) written = out.flush();
    if (written) written = out.close();
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to disk.
    if (written && !::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        written = fail_last("MoveFileExW");
    if (!written) {
        ::DeleteFileW(temporary.c_str());
        return fail_text(written.error());
    }
    return Ok{};
}

}  // namespace dm
