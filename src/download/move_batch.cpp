#include "download/move_batch.h"

#include <set>
#include <utility>

#include "platform/file_system_flush.h"

namespace dm {
namespace {

using namespace std::chrono_literals;

// The stop flag has no wake-up of its own: waits look at it this often.
constexpr auto stop_look = 50ms;

// One flush per file system that holds a file of the batch: on a journalling file system one
// flush of everything costs less than one per file, which would each wait for the disk's cache.
Status<DownloadError> flush_each_file_system(std::vector<MoveQueue::Item>& items) {
    std::set<std::uint64_t> flushed;
    for (auto& item : items) {
        if (!flushed.insert(item.device).second) continue;
        if (auto f = flush_file_system(item.part); !f) return Err{map_io_error(f.error(), item.entry_path)};
    }
    return Ok{};
}

}  // namespace

bool MoveQueue::add(Item item) {
    std::unique_lock lock(m_mutex);
    while (m_waiting.size() >= most_files && !m_stop) m_changed.wait_for(lock, stop_look);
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

Status<DownloadError> MoveQueue::run() {
    for (;;) {
        std::vector<Item> batch;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stop) {
                    m_waiting.clear();  // they stay as complete partial files, no longer held
                    return Ok{};
                }
                const bool full = m_waiting.size() >= most_files || m_bytes >= most_bytes;
                const bool aged =
                    !m_waiting.empty() && std::chrono::steady_clock::now() - m_since >= longest_wait;
                if (full || aged || (m_finishing && !m_waiting.empty())) break;
                if (m_finishing) return Ok{};
                m_changed.wait_for(lock, stop_look);
            }
            batch = std::exchange(m_waiting, {});
            m_bytes = 0;
            m_changed.notify_all();
        }
        if (auto flushed = flush(batch); !flushed) return flushed;
    }
}

Status<DownloadError> MoveQueue::flush(std::vector<Item>& items) {
    if (auto data = flush_each_file_system(items); !data) return data;
    for (auto& item : items)
        if (auto moved = item.folder->move(item.part_name, item.destination); !moved)
            return Err{map_io_error(moved.error(), item.entry_path)};
    return flush_each_file_system(items);  // the new names
}

}  // namespace dm
