// The shell's services for command bodies run without a window, for tests and benchmarks: a state
// registry, tasks run where the caller asks, and the events the bodies send, kept or handed to a
// hook of the caller's; with the answers of the calls it made replies for.
//
//   FakeHost host;                                      // tasks run at once, events are kept
//   install(host, false);
//   host.events();                                      // [{"progress", "[10,25,\"a/b\"]"}, ...]
//
//   FakeHost host(FakeHost::Tasks::on_shared_pool);     // as the launcher runs its tasks
//   invoke_handler({"status", {}, "main", host.reply()}, host);
//   host.wait_for(1);
//
//   FakeHost counting(FakeHost::Tasks::run_at_once, [&](std::string_view, const nlohmann::json&) { ++n; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/command_call.h"
#include "support/state_registry.h"
#include "support/task_pool.h"

namespace dm::test {

struct Event {
    std::string name;
    std::string payload;  // as the shell writes it
};

class FakeHost : public CommandHost {
public:
    enum class Tasks {
        run_at_once,     // inside spawn, on the caller's thread
        on_shared_pool,  // on the shared run time's workers, as in the launcher
    };
    // Called for each event, on the thread that sends it, instead of keeping it: a benchmark's
    // millions of events are counted, not stored.
    using OnEmit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

    explicit FakeHost(Tasks tasks = Tasks::run_at_once, OnEmit on_emit = nullptr)
        : m_tasks(tasks), m_on_emit(std::move(on_emit)) {}

    StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override {
        if (m_tasks == Tasks::on_shared_pool)
            shared_pool().spawn(std::move(task));
        else
            task();
    }
    void emit(std::string_view event, const nlohmann::json& payload) override {
        if (m_on_emit) return m_on_emit(event, payload);
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    struct Record {
        Answer answer;
        std::thread::id thread;  // the one it was answered on
    };
    // A reply channel whose answer this host keeps.
    std::shared_ptr<Reply> reply() {
        return std::make_shared<Reply>([this](Answer a) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back({std::move(a), std::this_thread::get_id()});
            m_changed.notify_all();
        });
    }
    // Waits up to `limit` until `n` answers have come (a task answers from a worker thread).
    std::vector<Record> wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_answers.size() >= n; });
        return m_answers;
    }

private:
    const Tasks m_tasks;
    const OnEmit m_on_emit;
    StateRegistry m_states;
    std::mutex m_mutex;  // guards the two below
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<Record> m_answers;
};

}  // namespace dm::test
