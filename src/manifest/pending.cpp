#include "manifest/pending.h"

#include <system_error>

#include "manifest/entry_path.h"
#include "manifest/sha256_file.h"

namespace dm {

bool needs_download(const std::filesystem::path& game_folder, const Entry& entry) {
    const auto target = entry_file(game_folder, entry.path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(target, ec);
    // A folder, or anything else without a size, counts as missing.
    if (ec || size != entry.size) return true;
    const auto digest = sha256_file(target);
    return !digest || !digest_matches(*digest, entry.sha256);
}

Result<std::vector<Entry>> select_pending(const std::filesystem::path& game_folder,
                                          const std::vector<Entry>& entries) {
    for (const auto& entry : entries)
        if (!is_safe_entry_path(entry.path)) return fail("unsafe_path");
    std::vector<Entry> pending;
    for (const auto& entry : entries)
        if (needs_download(game_folder, entry)) pending.push_back(entry);
    return pending;
}

std::uint64_t total_size(const std::vector<Entry>& entries) {
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        if (__builtin_add_overflow(total, entry.size, &total)) return UINT64_MAX;
    return total;
}

}  // namespace dm
