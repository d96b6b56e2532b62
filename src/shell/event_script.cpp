#include "shell/event_script.h"

#include <nlohmann/json.hpp>

namespace dm {
namespace {

std::string json_text(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string events_script(const std::vector<EventOutbox::Event>& events, const std::vector<EventListener>& listeners) {
    std::string calls;
    for (const auto& e : events) {
        for (const auto& l : listeners) {
            if (l.event != e.name) continue;
            calls += calls.empty() ? "[" : ",";
            calls += "[" + std::to_string(l.handler) + R"(,{"event":)" + json_text(e.name) + R"(,"id":)" +
                     std::to_string(l.id) + R"(,"payload":)" + e.payload_json + "}]";
        }
    }
    if (calls.empty()) return {};
    calls += "]";
    return "window.__DUNMARROW__&&window.__DUNMARROW__.runCallbacksJson(" + json_text(calls) + ")";
}

}  // namespace dm
