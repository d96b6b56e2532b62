#include "shell/event_outbox.h"

namespace dm {

void EventOutbox::post(Event event) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(event));
        if (m_scheduled) return;
        m_scheduled = true;
        const auto due = m_last_delivery + m_spacing;
        const auto now = Clock::now();
        if (due > now) delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    }
    try {
        m_schedule(delay, [this] { deliver_waiting(); });
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;  // the next event tries again
        throw;
    }
}

void EventOutbox::deliver_waiting() {
    std::vector<Event> events;
    {
        std::lock_guard lock(m_mutex);
        events.swap(m_waiting);
        m_scheduled = false;
        m_last_delivery = Clock::now();
    }
    if (!events.empty()) m_deliver(std::move(events));
}

}  // namespace dm
