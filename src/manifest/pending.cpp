#include "manifest/pending.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "manifest/entry_path.h"
#include "manifest/sha256_file.h"
#include "platform/thread_priority.h"
#include "platform/files.h"

namespace dm {
namespace {

// Whether the entry's file is there with the entry's size. A folder, or anything else without a
// size, counts as missing; so does a name that the file system cannot hold as it stands.
bool of_expected_size(const std::filesystem::path& game_folder, const Entry& entry) {
    const auto info = file_info(entry_file(game_folder, entry.path));
    return info && info->kind == FileKind::regular && info->length == entry.size;
}

// Whether the entry's file cannot be read or its digest is not the entry's.
bool digest_differs(const std::filesystem::path& game_folder, const Entry& entry) {
    const auto digest = sha256_file(entry_file(game_folder, entry.path));
    return !digest || !digest_matches(*digest, entry.sha256);
}

// Metadata is read in runs of this many entries per claim: threads meet less often. The runs
// are taken from both ends of the manifest towards its middle: an install stopped part of the
// way leaves the files it lacks towards the end, whose verdicts then start transfers at once.
constexpr std::size_t metadata_run = 64;

// The first entry of the run read at the `claim`th claim, of `runs` runs: the runs at the front
// and at the back in turn.
std::size_t run_start(std::size_t claim, std::size_t runs) {
    return metadata_run * (claim % 2 == 0 ? claim / 2 : runs - 1 - claim / 2);
}

// The judging threads of one `judge_entries`: all read metadata first; the last to finish sorts
// what must be hashed, and then all hash.
class Judging {
public:
    Judging(const std::filesystem::path& game_folder, const std::vector<Entry>& entries, const VerdictFn& verdict,
            const std::atomic<bool>& stop, std::size_t threads)
        : m_game_folder(game_folder), m_entries(entries), m_verdict(verdict), m_stop(stop), m_reading(threads) {}

    void work() {
        std::vector<std::size_t> same_size;
        const std::size_t runs = (m_entries.size() + metadata_run - 1) / metadata_run;
        for (std::size_t claim; !m_stop && (claim = m_next_claim.fetch_add(1)) < runs;) {
            const std::size_t first = run_start(claim, runs);
            const std::size_t end = std::min(m_entries.size(), first + metadata_run);
            for (std::size_t i = first; i < end && !m_stop; ++i) {
                if (of_expected_size(m_entries[i]))
                    same_size.push_back(i);
                else
                    m_verdict(i, Verdict::pending);
            }
        }
        {
            std::unique_lock lock(m_mutex);
            m_to_hash.insert(m_to_hash.end(), same_size.begin(), same_size.end());
            same_size = {};
            if (--m_reading == 0) {
                // Largest first, so one big file met last does not leave the other threads idle.
                std::sort(m_to_hash.begin(), m_to_hash.end(), [&](std::size_t a, std::size_t b) {
                    return m_entries[a].size > m_entries[b].size || (m_entries[a].size == m_entries[b].size && a < b);
                });
                m_all_read.notify_all();
            } else {
                m_all_read.wait(lock, [&] { return m_reading == 0; });
            }
        }
        for (std::size_t k; !m_stop && (k = m_next_hash.fetch_add(1)) < m_to_hash.size();) {
            const std::size_t i = m_to_hash[k];
            m_verdict(i, differs(m_entries[i]) ? Verdict::pending : Verdict::in_place);
        }
    }

    // A thread that was counted but never started.
    void not_started() {
        std::lock_guard lock(m_mutex);
        if (--m_reading == 0) m_all_read.notify_all();
    }

private:
    // What cannot be judged is fetched again, like an unreadable file.
    bool of_expected_size(const Entry& entry) const {
        try {
            return dm::of_expected_size(m_game_folder, entry);
        } catch (...) {
            return false;
        }
    }
    bool differs(const Entry& entry) const {
        try {
            return digest_differs(m_game_folder, entry);
        } catch (...) {
            return true;
        }
    }

    const std::filesystem::path& m_game_folder;
    const std::vector<Entry>& m_entries;
    const VerdictFn& m_verdict;
    const std::atomic<bool>& m_stop;
    std::atomic<std::size_t> m_next_claim{0};
    std::atomic<std::size_t> m_next_hash{0};

    std::mutex m_mutex;  // guards the three below
    std::condition_variable m_all_read;
    std::size_t m_reading;  // threads still reading metadata
    std::vector<std::size_t> m_to_hash;
};

}  // namespace

bool needs_download(const std::filesystem::path& game_folder, const Entry& entry) {
    return !of_expected_size(game_folder, entry) || digest_differs(game_folder, entry);
}

std::size_t hashing_threads(std::size_t entries) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores, entries);
}

Status<std::string> check_entry_paths(const std::vector<Entry>& entries) {
    for (const auto& entry : entries)
        if (!is_safe_entry_path(entry.path)) return fail("unsafe_path");
    return Ok{};
}

void judge_entries(const std::filesystem::path& game_folder, const std::vector<Entry>& entries,
                   const VerdictFn& verdict, const std::atomic<bool>& stop) {
    const std::size_t wanted = hashing_threads(entries.size());
    if (wanted == 0) return;
    Judging judging(game_folder, entries, verdict, stop, wanted);
    // Each thread reads through its own 1 MiB block (sha256_file's), freed when it ends.
    std::vector<std::jthread> helpers;
    std::size_t started = 1;
    for (; started < wanted; ++started) {
        try {
            helpers.emplace_back([&] {
                lower_this_thread_priority();
                judging.work();
            });
        } catch (const std::system_error&) {
            break;  // fewer threads than cores: the work is shared by those that started
        }
    }
    for (std::size_t t = started; t < wanted; ++t) judging.not_started();
    judging.work();
}

Result<std::vector<Entry>> select_pending(const std::filesystem::path& game_folder,
                                          const std::vector<Entry>& entries) {
    // Every path is judged before any file is touched.
    if (auto safe = check_entry_paths(entries); !safe) return fail(safe.error());
    std::vector<char> verdict(entries.size(), 0);
    const std::atomic<bool> never{false};
    judge_entries(game_folder, entries, [&](std::size_t i, Verdict v) { verdict[i] = v == Verdict::pending; }, never);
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
