/*
 * Names each download failure kind for `install`'s answer, and turns a failed file operation into
 * `disk_full` when the platform reports storage full, otherwise into `io` carrying the entry path
 * and the system's text.
 */
#include "download/download_error.h"

#include "platform/files.h"

namespace dm {

std::string_view kind_name(DownloadError::Kind kind) {
    switch (kind) {
    case DownloadError::Kind::network: return "network";
    case DownloadError::Kind::hash_mismatch: return "hash_mismatch";
    case DownloadError::Kind::disk_full: return "disk_full";
    case DownloadError::Kind::io: return "io";
    }
    // Reached only for a value outside the four named kinds, which answers as `io`.
    return "io";
}

DownloadError map_io_error(const OsError& error, std::string_view entry_path) {
    if (is_storage_full(error)) return {DownloadError::Kind::disk_full, std::string(entry_path)};
    return {DownloadError::Kind::io, std::string(entry_path) + ": " + error.describe()};
}

}  // namespace dm
