/*
 * Packs the progress numbers into a JSON array and sends it through the host, swallowing any
 * error.
 */
#include "download/progress.h"

namespace dm {

nlohmann::json progress_payload(std::uint64_t downloaded, std::uint64_t total, std::string_view path) {
    return nlohmann::json::array({downloaded, total, std::string(path)});
}

void emit_progress(CommandHost& host, std::string_view path, std::uint64_t downloaded, std::uint64_t total) {
    // A throwing send is swallowed, so progress reporting never breaks a download thread.
    try {
        host.emit("progress", progress_payload(downloaded, total, path));
    } catch (...) {
    }
}

}  // namespace dm
