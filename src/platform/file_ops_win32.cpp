/*
 * Implements the file operations on Windows with handles wrapped in File, reading through
 * open_for_reading. The destination of copy_over is opened with FILE_FLAG_OPEN_REPARSE_POINT, so a
 * link or junction there is opened itself rather than followed. open_destination deletes such an
 * entry and opens the name again, so the copy lands in a real file at that name. Both ends must be
 * regular files before the destination is cut to zero and filled in 1 MiB reads.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <system_error>

#include <windows.h>

#include "platform/files.h"
#include "platform/win32_support.h"

namespace dm {
namespace {

// The message of win32::last_error() as the failure text.
std::string last_message() { return win32::last_error().message(); }
// Text for an errno value, used where the failure comes from a check rather than a Windows call
// (EINVAL, ELOOP).
std::string message(int error) { return std::generic_category().message(error); }

// While the destination is held, other openers are not locked out, whether they read, write or
// delete.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reparse points cover links and junctions; a failed query counts as no reparse point.
bool is_reparse_point(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A failed info() also counts as not regular.
bool is_regular(const File& f) {
    auto info = f.info();
    return info && info->kind == FileKind::regular;
}

// The destination for writing, never followed: a link standing there is removed first.
Result<File> open_destination(const std::filesystem::path& destination) {
    // At most four rounds, each removing one link found at the name; a link that is put back every
    // time ends in ELOOP.
    for (int round = 0; round < 4; ++round) {
        // OPEN_ALWAYS creates a missing file; BACKUP_SEMANTICS lets a folder or folder link be
        // opened so that it can be inspected.
        HANDLE h = ::CreateFileW(destination.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_message());
        File f(h);
        if (!is_reparse_point(h)) return f;
        (void)f.close();
        // DeleteFileW removes a file link and RemoveDirectoryW a folder link or junction; the
        // target is left as it is.
        if (!::DeleteFileW(destination.c_str()) && !::RemoveDirectoryW(destination.c_str()))
            return fail(last_message());
    }
    return fail(message(ELOOP));
}

}  // namespace

// Any failure, access denied included, counts as no entry.
bool entry_exists(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
}

std::string read_start(const std::filesystem::path& file, std::size_t limit) {
    auto in = open_for_reading(file);
    if (!in) return {};
    std::string bytes(limit, '\0');
    auto n = in->read(std::span(bytes.data(), bytes.size()));
    // A failed read gives an empty string.
    bytes.resize(n ? *n : 0);
    return bytes;
}

Status<> copy_over(const std::filesystem::path& source, const std::filesystem::path& destination) {
    auto in = open_for_reading(source);
    if (!in) return fail(in.error().message());
    // Checked on the open handle, so a folder or pipe source fails with EINVAL.
    if (!is_regular(*in)) return fail(message(EINVAL));
    auto out = open_destination(destination);
    // open_destination's error is already text.
    if (!out) return fail(out.error());
    // Anything but a regular file, such as a folder opened through backup semantics, fails here
    // before the cut.
    if (!is_regular(*out)) return fail(message(EINVAL));
    // Cut to zero only after both checks, so an earlier failure leaves the old content.
    if (auto cut = out->resize_to(0); !cut) return fail(cut.error().message());
    std::string buffer(1 << 20, '\0');
    for (;;) {
        auto n = in->read(std::span(buffer.data(), buffer.size()));
        if (!n) return fail(n.error().message());
        if (*n == 0) break;
        if (auto w = out->write_all(std::span(buffer.data(), *n)); !w) return fail(w.error().message());
    }
    // The close's result counts, so a write failure that shows only at the close fails the copy.
    if (auto closed = out->close(); !closed) return fail(closed.error().message());
    return Ok{};
}

Status<> create_new_file(const std::filesystem::path& file, std::string_view bytes) {
    // CREATE_NEW fails when the name is taken; sharing 0 keeps every other opener out until the
    // close.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_message());
    File out(h);
    if (auto w = out.write_all(bytes); !w) return fail(w.error().message());
    if (auto closed = out.close(); !closed) return fail(closed.error().message());
    return Ok{};
}

}  // namespace dm
