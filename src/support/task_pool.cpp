/*
 * Runs spawned tasks on detached worker threads that share one queue: spawn enqueues a task and
 * either wakes an idle worker or starts a new one, and each worker loops forever, waiting while
 * the queue is empty.
 */
#include "support/task_pool.h"

#include <thread>

namespace dm {

void TaskPool::spawn(std::function<void()> task) {
    bool start_worker = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        // When the idle workers cover every queued task, one is woken; otherwise a new thread is
        // started to take the surplus.
        if (m_idle >= m_queue.size())
            m_wake.notify_one();
        else
            start_worker = true;
    }
    if (start_worker) std::thread([this] { work(); }).detach();
}

void TaskPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_queue.empty()) {
            ++m_idle;
            m_wake.wait(lock);
            --m_idle;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;  // destroy captured state outside the lock
        lock.lock();
    }
}

TaskPool& shared_pool() {
    static TaskPool* pool = new TaskPool;  // never destroyed: workers may outlive main()
    return *pool;
}

}  // namespace dm
