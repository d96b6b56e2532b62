#include "manifest/pending.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <system_error>
#include <thread>

#include "manifest/entry_path.h"
#include "manifest/sha256_file.h"
#include "platform/thread_priority.h"
#include "platform/files.h"

namespace dm {
namespace {

// Judges entries[order[k]] for k taken in turn from `next`; each verdict lands at its entry's
// index, so the pending list keeps the manifest's order whichever thread judged it.
void judge(const std::filesystem::path& game_folder, const std::vector<Entry>& entries,
           const std::vector<std::size_t>& order, std::atomic<std::size_t>& next, std::vector<char>& verdict) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) {
        const std::size_t i = order[k];
        try {
            verdict[i] = needs_download(game_folder, entries[i]);
        } catch (...) {
            verdict[i] = true;  // what cannot be judged is fetched again, like an unreadable file
        }
    }
}

}  // namespace

bool needs_download(const std::filesystem::path& game_folder, const Entry& entry) {
    const auto target = entry_file(game_folder, entry.path);
    const auto info = file_info(target);
    // A folder, or anything else without a size, counts as missing; so does a name that the
    // file system cannot hold as it stands.
    if (!info || info->kind != FileKind::regular || info->length != entry.size) return true;
    const auto digest = sha256_file(target);
    return !digest || !digest_matches(*digest, entry.sha256);
}

std::size_t hashing_threads(std::size_t entries) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores, entries);
}

Result<std::vector<Entry>> select_pending(const std::filesystem::path& game_folder,
                                          const std::vector<Entry>& entries) {
    // Every path is judged before any file is touched.
    for (const auto& entry : entries)
        if (!is_safe_entry_path(entry.path)) return fail("unsafe_path");

    // Largest first, so one big file met last does not leave the other threads idle.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });

    std::vector<char> verdict(entries.size(), 0);
    std::atomic<std::size_t> next{0};
    {
        // Each thread reads through its own 1 MiB block (sha256_file's), freed when it ends.
        std::vector<std::jthread> helpers;
        const std::size_t wanted = hashing_threads(entries.size());
        for (std::size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back([&] {
                    lower_this_thread_priority();
                    judge(game_folder, entries, order, next, verdict);
                });
            } catch (const std::system_error&) {
                break;  // fewer threads than cores: the work is shared by those that started
            }
        }
        judge(game_folder, entries, order, next, verdict);
    }

    std::vector<Entry> pending;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (verdict[i]) pending.push_back(entries[i]);
    return pending;
}

std::uint64_t total_size(const std::vector<Entry>& entries) {
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        if (__builtin_add_overflow(total, entry.size, &total)) return UINT64_MAX;
    return total;
}

}  // namespace dm
