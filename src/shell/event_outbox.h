// Events for the page, posted from any thread and delivered on the window thread together: at
// most one delivery per `spacing`, each carrying every event posted since the one before, in the
// order posted. Every event stays whole, its own payload included; only the way to the page is
// shared, so a burst of events costs the window thread one script run instead of one each.
//
//   EventOutbox outbox(16ms, schedule_on_main, [](std::vector<EventOutbox::Event> events) { ... });
//   outbox.post({"progress", "[10,25,\"a/b\"]"});  // any thread
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dm {

class EventOutbox {
public:
    struct Event {
        std::string name;
        std::string payload_json;
    };
    using Clock = std::chrono::steady_clock;
    // Runs `task` on the window thread after `delay`.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
    using Deliver = std::function<void(std::vector<Event> events)>;

    EventOutbox(std::chrono::milliseconds spacing, Schedule schedule, Deliver deliver)
        : m_spacing(spacing), m_schedule(std::move(schedule)), m_deliver(std::move(deliver)) {}

    // Any thread.
    void post(Event event);
    // On the window thread: delivers what waits now, so that what is sent next to the page (a
    // command's answer) comes after every event posted before it.
    void deliver_waiting();

private:
    const std::chrono::milliseconds m_spacing;
    const Schedule m_schedule;
    const Deliver m_deliver;
    std::mutex m_mutex;  // guards the three below
    std::vector<Event> m_waiting;
    bool m_scheduled = false;
    Clock::time_point m_last_delivery{};
};

}  // namespace dm
