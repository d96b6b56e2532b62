#include "platform/file_system_flush.h"

#include <windows.h>

namespace dm {

// Windows flushes a whole volume only through a handle to the volume, which takes an
// administrator. Each file's data is flushed on its own instead, when its write-back is started
// (on the thread that starts them, before the file joins a batch); the flush of the file system
// then has only the folder's entries left, which NTFS's journal keeps.
Status<FileError> flush_file_system(const File& any_file) {
    if (!::FlushFileBuffers(static_cast<HANDLE>(any_file.native()))) return Err{last_file_error("FlushFileBuffers")};
    return Ok{};
}

Status<FileError> flush_file_system(const Folder& any_folder) { return any_folder.flush(); }

void start_writeback(const File& file) { (void)::FlushFileBuffers(static_cast<HANDLE>(file.native())); }

}  // namespace dm
