#include "shell/event_script.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dm {
namespace {

// The calls the page would run: the script's one argument read as a string (JSON string syntax
// is the script's string syntax), and that text as JSON.
nlohmann::json calls_of(const std::string& script) {
    const std::string head = "window.__DUNMARROW__&&window.__DUNMARROW__.runCallbacksJson(";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
    EXPECT_EQ(script.back(), ')');
    const auto literal = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 1));
    return nlohmann::json::parse(literal.get<std::string>());
}

// Each event to each of its listeners, in order, every payload whole: paths with quotation marks,
// backslashes, control characters, line separators and Turkish letters come out as they went in.
TEST(EventScript, EveryEventReachesEachOfItsListenersInOrderWithItsPayloadWhole) {
    const std::vector<std::string> paths = {"a/b", "q\"uote\\back", "tab\there\nline", "sep\u2028par\u2029", "Ğüşİöç/ı"};
    std::vector<EventOutbox::Event> events;
    for (std::size_t i = 0; i < paths.size(); ++i)
        events.push_back({"progress", nlohmann::json::array({i, 99, paths[i]}).dump()});
    events.push_back({"other", "null"});
    const std::vector<EventListener> listeners = {{1, "progress", 7}, {2, "elsewhere", 8}, {3, "progress", 9}};

    const auto calls = calls_of(events_script(events, listeners));
    ASSERT_EQ(calls.size(), paths.size() * 2);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& call = calls[i * 2 + k];
            EXPECT_EQ(call[0], k == 0 ? 7 : 9);
            EXPECT_EQ(call[1], (nlohmann::json{{"event", "progress"}, {"id", k == 0 ? 1 : 3},
                                               {"payload", nlohmann::json::array({i, 99, paths[i]})}}));
        }
    }
}

// A payload written with line breaks between its values is still one string in the script.
TEST(EventScript, APayloadWithRawLineBreaksStaysOneString) {
    const auto calls = calls_of(events_script({{"progress", "[1,\n2,\r\t\"a\"]"}}, {{4, "progress", 5}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1]["payload"], nlohmann::json::array({1, 2, "a"}));
}

TEST(EventScript, NothingWhenNoListenerWantsTheEvents) {
    EXPECT_EQ(events_script({{"progress", "[1,2,\"a\"]"}}, {{1, "ping", 7}}), "");
    EXPECT_EQ(events_script({}, {{1, "progress", 7}}), "");
}

}  // namespace
}  // namespace dm
