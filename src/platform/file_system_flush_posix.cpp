/*
 * Flushes a whole file system with syncfs through any descriptor on it, and starts write-back with
 * sync_file_range.
 */
#include "platform/file_system_flush.h"

#include <fcntl.h>
#include <unistd.h>

namespace dm {
namespace {

Status<FileError> flush_file_system_of(int fd) {
    if (::syncfs(fd) != 0) return Err{last_file_error("syncfs")};
    return Ok{};
}

}  // namespace

Status<FileError> flush_file_system(const File& any_file) { return flush_file_system_of(any_file.native()); }

Status<FileError> flush_file_system(const Folder& any_folder) { return flush_file_system_of(any_folder.native()); }

// Offset 0 and length 0 cover the whole file; as a hint, its result is ignored.
void start_writeback(const File& file) { (void)::sync_file_range(file.native(), 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace dm
