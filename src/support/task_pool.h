// The shared run time of the task commands: a pool of worker threads on which each spawned task
// runs to its end. Tasks may block (files, hashing, a child process, a watch of seconds), so a
// task never waits for a free worker: when none is idle, a new worker is started. Idle workers
// stay for reuse. Nothing joins the workers; the pool lives until the process ends, and a task
// still running then ends with it.
//
//   shared_pool().spawn([] { do_slow_work(); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dm {

class TaskPool {
public:
    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` on a worker thread. Exceptions escaping a task are swallowed: a task reports
    // through its own answer.
    void spawn(std::function<void()> task);

private:
    void work();

    std::mutex m_mutex;  // guards the queue and the counts
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_idle = 0;
};

// Created at first use and never destroyed.
TaskPool& shared_pool();

}  // namespace dm
