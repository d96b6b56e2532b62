// What passes between the application shell and the command dispatcher: one call from the page,
// its answer channel, and the few services of the shell that command bodies use.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/state_registry.h"

namespace dm {

// A call's one answer, already serialised: the JSON text of the result, or of the error text
// (one JSON string) that the page's promise rejects with.
struct Answer {
    bool ok = true;
    std::string json;

    // Serialises `v` compactly, object keys in the order they were inserted; a value that cannot
    // be serialised (a string that is not UTF-8) becomes a failure holding the serialiser's
    // message.
    static Answer success(const nlohmann::ordered_json& v);
    static Answer failure(std::string_view text);
};

// The answer channel of one call, shared by whoever may answer it. The first answer is
// delivered; any later one is dropped, so a call is answered at most once. `deliver` is the
// shell's: it may be called from any thread and takes the answer to the page.
class Reply {
public:
    explicit Reply(std::function<void(Answer)> deliver) : m_deliver(std::move(deliver)) {}

    bool send(Answer answer) {
        m_offers.fetch_add(1);
        if (m_answered.exchange(true)) return false;
        m_deliver(std::move(answer));
        return true;
    }
    bool answered() const { return m_answered.load(); }
    // How many answers were offered; more than one means someone answered a call twice.
    int offers() const { return m_offers.load(); }

private:
    std::function<void(Answer)> m_deliver;
    std::atomic<bool> m_answered{false};
    std::atomic<int> m_offers{0};
};

struct CommandCall {
    std::string name;
    nlohmann::json args;  // normally the page's argument object
    std::string window;   // label of the calling window
    std::shared_ptr<Reply> reply;
};

// The shell's services that the dispatcher and the command bodies rely on.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    virtual StateRegistry& states() = 0;
    // Starts a detached task on the shared run time.
    virtual void spawn(std::function<void()> task) = 0;
    // Sends an event to every listener of the page; callable from any thread.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// The shell's own failure texts for calls the dispatcher does not run.
std::string command_not_found_text(std::string_view name);
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view why);

}  // namespace dm
