// The failure of one file's download, and how a failed file operation becomes one.
#pragma once

#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace dm {

struct DownloadError {
    enum class Kind { network, hash_mismatch, disk_full, io };
    Kind kind = Kind::io;
    std::string message;  // for developers; names the entry's manifest path; never reaches the page
};

// "network", "hash_mismatch", "disk_full" or "io": what `install` answers.
std::string_view kind_name(DownloadError::Kind kind);

// `disk_full` (the platform's storage-full test) with the entry path as message, or `io` with
// "PATH: CALL: the system's text" ("bin/a.dll: renameat: Permission denied").
DownloadError map_io_error(const OsError& error, std::string_view entry_path);

}  // namespace dm
