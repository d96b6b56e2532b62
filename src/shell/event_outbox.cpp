/*
 * Batches posted events for the window thread, at most one delivery per spacing. post queues an
 * event and schedules only when nothing is scheduled or in flight. deliver_waiting swaps the queue
 * out and hands it to the deliverer. caught_up closes an in-flight delivery and schedules whatever
 * piled up meanwhile. One mutex guards the queue, flag, count and time.
 */
#include "shell/event_outbox.h"

namespace dm {

void EventOutbox::post(Event event) {
    std::unique_lock lock(m_mutex);
    m_waiting.push_back(std::move(event));
    if (!m_scheduled && m_on_its_way == 0) schedule_locked(lock);
}

// Called with the lock held and nothing scheduled; returns with it held.
void EventOutbox::schedule_locked(std::unique_lock<std::mutex>& lock) {
    m_scheduled = true;
    std::chrono::milliseconds delay{0};
    const auto due = m_last_delivery + m_spacing;
    const auto now = Clock::now();
    // Example: with a 16 ms spacing and the last delivery 10 ms ago, the delay is 6 ms; rounding
    // up never schedules early.
    if (due > now) delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    lock.unlock();
    try {
        m_schedule(delay, [this] { deliver_waiting(); });
    } catch (...) {
        lock.lock();
        m_scheduled = false;  // the next event tries again
        throw;
    }
    lock.lock();
}

void EventOutbox::deliver_waiting() {
    std::vector<Event> events;
    {
        std::lock_guard lock(m_mutex);
        events.swap(m_waiting);
        m_scheduled = false;
        m_last_delivery = Clock::now();
        if (events.empty()) return;
        ++m_on_its_way;  // until told otherwise: no post schedules meanwhile
    }
    bool on_its_way = false;
    try {
        on_its_way = m_deliver(std::move(events));
    } catch (...) {
        caught_up();
        throw;
    }
    if (!on_its_way) caught_up();
}

void EventOutbox::caught_up() {
    std::unique_lock lock(m_mutex);
    if (m_on_its_way > 0) --m_on_its_way;
    if (m_on_its_way == 0 && !m_waiting.empty() && !m_scheduled) schedule_locked(lock);
}

}  // namespace dm
