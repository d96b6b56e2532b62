// One flush for many files: everything written to the file system that holds a file reaches the
// disk in one wait, in place of one flush per file. It also waits for other programs' writes to
// that file system.
#pragma once

#include "platform/files.h"

namespace dm {

// Waits until every write to the file system holding `any_file` has reached the disk.
Status<FileError> flush_file_system(const File& any_file);
// The same for the file system holding `any_folder`.
Status<FileError> flush_file_system(const Folder& any_folder);

// Starts writing the file's data to the disk without waiting, so that a later flush has less
// left to wait for. A hint: where the system cannot, nothing happens.
void start_writeback(const File& file);

}  // namespace dm
