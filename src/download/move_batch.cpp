#include "download/move_batch.h"

#include <set>

#include "platform/file_system_flush.h"

namespace dm {
namespace {

// One flush per file system that holds a file of the batch.
Status<DownloadError> flush_each_file_system(std::vector<MoveBatch::Item>& items) {
    std::set<std::uint64_t> flushed;
    for (auto& item : items) {
        auto info = item.part.info();
        if (!info) return Err{map_io_error(info.error(), item.entry_path)};
        if (!flushed.insert(info->device).second) continue;
        if (auto f = flush_file_system(item.part); !f) return Err{map_io_error(f.error(), item.entry_path)};
    }
    return Ok{};
}

}  // namespace

void MoveBatch::add(Item item) {
    if (m_items.empty()) m_since = std::chrono::steady_clock::now();
    m_bytes += item.size;
    m_items.push_back(std::move(item));
}

Status<DownloadError> MoveBatch::flush() {
    auto items = std::move(m_items);
    m_items.clear();
    m_bytes = 0;
    if (items.empty()) return Ok{};
    if (auto data = flush_each_file_system(items); !data) return data;
    for (auto& item : items)
        if (auto moved = item.folder.move(item.part_name, item.destination); !moved)
            return Err{map_io_error(moved.error(), item.entry_path)};
    return flush_each_file_system(items);  // the new names
}

}  // namespace dm
