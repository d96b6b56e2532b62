#include "shell/event_script.h"

#include <nlohmann/json.hpp>

namespace dm {
namespace {

std::string json_text(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `json`, valid JSON text, as a string literal: its quotation marks and backslashes escaped, and
// any control character, though JSON text written compactly holds none outside its strings.
void append_quoted(std::string& out, const std::string& json) {
    out.reserve(out.size() + json.size() + json.size() / 4 + 2);
    out += '"';
    for (const char c : json) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string events_script(const std::vector<EventOutbox::Event>& events, const std::vector<EventListener>& listeners) {
    // What comes before each payload, once per listener.
    std::vector<std::string> heads;
    heads.reserve(listeners.size());
    for (const auto& l : listeners)
        heads.push_back("[" + std::to_string(l.handler) + R"(,{"event":)" + json_text(l.event) + R"(,"id":)" +
                        std::to_string(l.id) + R"(,"payload":)");
    std::string calls;
    for (const auto& e : events) {
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (listeners[i].event != e.name) continue;
            calls += calls.empty() ? '[' : ',';
            calls += heads[i];
            calls += e.payload_json;
            calls += "}]";
        }
    }
    if (calls.empty()) return {};
    calls += ']';
    std::string script = "window.__DUNMARROW__&&window.__DUNMARROW__.runCallbacksJson(";
    append_quoted(script, calls);
    script += ')';
    return script;
}

}  // namespace dm
