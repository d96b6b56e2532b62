#include "download/move_batch.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/file_system_flush.h"
#include "platform/open_files.h"

namespace dm {
namespace {

using namespace std::chrono_literals;

// The stop flag has no wake-up of its own: waits look at it this often.
constexpr auto stop_look = 50ms;

}  // namespace

std::size_t MoveQueue::held_files_bound() { return std::clamp<std::size_t>(open_files_limit() / 2, 128, 8192); }

bool MoveQueue::add(Item item) {
    std::unique_lock lock(m_mutex);
    while (m_waiting.size() + m_moving >= m_most_held && !m_stop) m_changed.wait_for(lock, stop_look);
    if (m_stop) return false;
    if (m_waiting.empty()) m_since = std::chrono::steady_clock::now();
    m_bytes += item.size;
    m_waiting.push_back(std::move(item));
    m_changed.notify_all();
    return true;
}

void MoveQueue::finish() {
    std::lock_guard lock(m_mutex);
    m_finishing = true;
    m_changed.notify_all();
}

std::vector<MoveQueue::Item> MoveQueue::next_batch() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop) {
            m_waiting.clear();  // they stay as complete partial files, no longer held
            return {};
        }
        // Full also when no more may come.
        const bool full = m_waiting.size() >= std::min(batch_files, m_most_held) || m_bytes >= batch_bytes;
        const bool aged = !m_waiting.empty() && std::chrono::steady_clock::now() - m_since >= longest_wait;
        if (full || aged || (m_finishing && !m_waiting.empty())) break;
        if (m_finishing) return {};
        m_changed.wait_for(lock, stop_look);
    }
    m_moving = m_waiting.size();
    m_bytes = 0;
    return std::exchange(m_waiting, {});
}

void MoveQueue::moved(std::size_t files) {
    std::lock_guard lock(m_mutex);
    m_moving -= std::min(m_moving, files);
    m_changed.notify_all();
}

Status<DownloadError> MoveQueue::run() {
    // The file systems to flush next, each with a folder on it and an entry to name in a failure.
    struct Pending {
        std::shared_ptr<const Folder> folder;
        std::string entry_path;
    };
    std::map<std::uint64_t, Pending> to_flush;
    auto flush = [&]() -> Status<DownloadError> {
        for (const auto& [device, p] : to_flush)
            if (auto f = flush_file_system(*p.folder); !f) return Err{map_io_error(f.error(), p.entry_path)};
        to_flush.clear();
        return Ok{};
    };
    for (;;) {
        std::vector<Item> batch = next_batch();
        if (batch.empty()) return flush();  // the last names
        // One flush per file system, for the data of this batch and the names of the one
        // before: on a journalling file system one flush of everything costs less than one per
        // file, which would each wait for the disk's cache.
        for (const auto& item : batch) to_flush.try_emplace(item.device, Pending{item.folder, item.entry_path});
        Status<DownloadError> status = flush();
        for (std::size_t i = 0; status && i < batch.size(); ++i) {
            const Item& item = batch[i];
            if (auto m = item.folder->move(item.part_name, item.destination); !m)
                status = Err{map_io_error(m.error(), item.entry_path)};
            else
                to_flush.try_emplace(item.device, Pending{item.folder, item.entry_path});
        }
        const std::size_t count = batch.size();
        batch.clear();  // closed, unlocked and unclaimed: moved, or left complete partial files
        moved(count);
        if (!status) {
            (void)flush();  // what did move stays moved
            return status;
        }
    }
}

}  // namespace dm
