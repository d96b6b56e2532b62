// Events for the page, posted from any thread and delivered on the window thread together: at
// most one delivery per `spacing`, each carrying every event posted since the one before, in the
// order posted. Every event stays whole, its own payload included; only the way to the page is
// shared, so a burst of events costs the window thread one script run instead of one each.
// A delivery that is on its way (`deliver` answered true) holds back the next one until the page
// has run it (`caught_up`): a page that falls behind gets one larger delivery instead of a queue
// of them, and a click never waits behind a backlog of event scripts.
//
//   EventOutbox outbox(16ms, schedule_on_main, [](std::vector<EventOutbox::Event> events) { ...; return true; });
//   outbox.post({"progress", "[10,25,\"a/b\"]"});  // any thread
//   outbox.caught_up();                              // the window thread, once the page ran it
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
    // True when the events are on their way and `caught_up` follows once the page has run them.
    using Deliver = std::function<bool(std::vector<Event> events)>;

    EventOutbox(std::chrono::milliseconds spacing, Schedule schedule, Deliver deliver)
        : m_spacing(spacing), m_schedule(std::move(schedule)), m_deliver(std::move(deliver)) {}

    // Any thread.
    void post(Event event);
    // On the window thread: delivers what waits now, so that what is sent next to the page (a
    // command's answer) comes after every event posted before it.
    // Whatever a delivery on its way holds back.
    void deliver_waiting();
    // On the window thread: the page has run the delivery on its way; what waits may follow.
    void caught_up();

private:
    void schedule_locked(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds m_spacing;
    const Schedule m_schedule;
    const Deliver m_deliver;
    std::mutex m_mutex;  // guards the four below
    std::vector<Event> m_waiting;
    bool m_scheduled = false;
    int m_on_its_way = 0;  // deliveries the page has not run yet
    Clock::time_point m_last_delivery{};
};

}  // namespace dm
