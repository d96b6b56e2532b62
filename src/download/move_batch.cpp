#include "download/move_batch.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "platform/file_system_flush.h"
#include "platform/open_files.h"
#include "support/scope_guard.h"

namespace dm {
namespace {

using namespace std::chrono_literals;

// The stop flag has no wake-up of its own: waits look at it this often.
constexpr auto stop_look = 50ms;

// Renames each file of the batch over its destination and lets go of it, on several threads
// when the batch is large (the renames of different folders do not wait for each other), until
// the first failure, which it answers. The batch's destinations differ from each other.
Status<DownloadError> move_all(std::vector<MoveQueue::Item>& batch) {
    constexpr std::size_t per_thread = 256;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::optional<DownloadError> failure;
    auto fail = [&](auto make) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = make();
        failed = true;
    };
    auto work = [&] {
        try {
            for (std::size_t i; !failed && (i = next++) < batch.size();) {
                MoveQueue::Item item = std::move(batch[i]);  // let go of when it has moved
                if (auto m = item.folder->move(item.part_name, item.destination); !m)
                    fail([&] { return map_io_error(m.error(), item.entry_path); });
            }
        } catch (...) {
            fail([] { return DownloadError{DownloadError::Kind::io, "files could not be moved into place"}; });
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, (batch.size() + per_thread - 1) / per_thread) - 1;
    {
        std::vector<std::jthread> threads;
        try {
            for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // fewer threads: those that started and this one share the batch
        }
        work();
    }
    if (failure) return Err{*failure};
    return Ok{};
}

}  // namespace

std::size_t MoveQueue::held_files_bound() { return std::clamp<std::size_t>(open_files_limit() / 2, 128, 8192); }

bool MoveQueue::add(Item item) {
    std::unique_lock lock(m_mutex);
    while (m_queued.size() + m_starting + m_waiting.size() + m_moving >= m_most_held && !m_stop)
        m_changed.wait_for(lock, stop_look);
    if (m_stop) return false;
    m_queued.push_back(std::move(item));
    m_changed.notify_all();
    return true;
}

void MoveQueue::start_writebacks() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_queued.empty() && !m_stop && !m_ended && !m_finishing) m_changed.wait_for(lock, stop_look);
        if (m_stop || m_ended || m_queued.empty()) return;
        std::vector<Item> items = std::exchange(m_queued, {});
        m_starting = items.size();
        lock.unlock();
        for (const auto& item : items) start_writeback(item.part);
        lock.lock();
        m_starting = 0;
        m_changed.notify_all();
        if (m_stop) return;  // `items` stay complete partial files, let go of here
        pass_on(items);
    }
}

void MoveQueue::pass_on(std::vector<Item>& items) {
    if (items.empty()) return;
    if (m_waiting.empty()) m_since = std::chrono::steady_clock::now();
    for (auto& item : items) {
        m_bytes += item.size;
        m_waiting.push_back(std::move(item));
    }
    items.clear();
    m_changed.notify_all();
}

void MoveQueue::end() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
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
            m_queued.clear();  // they stay as complete partial files, no longer held
            m_waiting.clear();
            return {};
        }
        if (!m_writebacks_run) pass_on(m_queued);  // no thread to start the writes: they wait as they are
        // Full also when no more may come.
        const bool full = m_waiting.size() >= std::min(batch_files, m_most_held) || m_bytes >= batch_bytes;
        const bool aged = !m_waiting.empty() && std::chrono::steady_clock::now() - m_since >= longest_wait;
        const bool last = m_finishing && m_queued.empty() && m_starting == 0;
        if (full || aged || (last && !m_waiting.empty())) break;
        if (last) return {};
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
    // Each file's data starts for the disk as soon as it is queued, so that the flush of its
    // batch, and above all the last one, finds little left to write.
    std::jthread writebacks;
    try {
        writebacks = std::jthread([this] { start_writebacks(); });
        std::lock_guard lock(m_mutex);
        m_writebacks_run = true;
    } catch (const std::system_error&) {
    }
    ScopeGuard ended = [this] { end(); };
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
        std::map<std::uint64_t, Pending> holding;  // the file systems holding this batch
        for (const auto& item : batch) holding.try_emplace(item.device, Pending{item.folder, item.entry_path});
        to_flush.insert(holding.begin(), holding.end());
        Status<DownloadError> status = flush();
        if (status) status = move_all(batch);
        to_flush.insert(holding.begin(), holding.end());  // whatever moved has a name to flush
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
