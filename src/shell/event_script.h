// The script that hands a delivery of native events to the page's listeners in one run.
//
//   std::string s = events_script(events, {{1, "progress", 7}});
//   // window.__DUNMARROW__&&window.__DUNMARROW__.runCallbacksJson("[[7,{\"event\":...}]]")
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/event_outbox.h"

namespace dm {

struct EventListener {
    std::uint32_t id;
    std::string event;
    std::uint32_t handler;  // the page's callback
};

// Every event, in order, to each of its listeners as {"event","id","payload"}; the calls travel
// as one JSON text in a string, which the page reads far faster than a script of the same values.
// Empty when no listener wants any of the events.
std::string events_script(const std::vector<EventOutbox::Event>& events, const std::vector<EventListener>& listeners);

}  // namespace dm
