// The launcher's application shell: one GTK window holding a WebKit web view that shows the
// embedded page from the shell's own URI scheme, carries the page's calls to the command
// dispatcher or to the shell's facilities, and sends events back.
//
//   ShellBuilder builder;
//   builder.plugin(opener_facility()).manage<AuthState>().invoke_handler(&invoke_handler);
//   auto shell = builder.build(std::move(context));  // opens the window
//   shell.value()->run();                             // until the window closes
//
// Threads: every GTK and WebKit call happens on the main thread, which runs the window loop.
// Answers and events may be produced on any thread; they are handed to the main thread, which
// alone touches the web view.
//
// Where it lives: window.cpp builds the Shell, its window and view and runs it; web_context.cpp
// serves the page's URI scheme and, in test builds, the automation; routing.cpp takes each message
// of the page to the dispatcher or a facility, answers the core facilities (app, event, window)
// and carries answers and events back; facilities.cpp holds the four registered facilities.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/built_in_config.h"
#include "config/capability.h"
#include "ipc/command_call.h"
#include "shell/event_outbox.h"
#include "shell/event_script.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "support/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef union _GdkEvent GdkEvent;

namespace dm {

class Shell;

// One facility: its name (the part between "plugin:" and "|"), the page scripts it injects, and
// the handler of its commands. A handler answers every call through the reply, exactly once.
struct Facility {
    using Handler =
        std::function<void(Shell&, std::string_view command, const nlohmann::json& args, std::shared_ptr<Reply>)>;
    std::string name;
    std::vector<std::string> scripts;  // names of files in src/shell/scripts
    Handler handle;
};

Facility opener_facility();
Facility updater_facility();
Facility process_facility();
Facility dialog_facility();

using InvokeHandler = bool (*)(CommandCall, CommandHost&);

class ShellBuilder {
public:
    ShellBuilder& plugin(Facility facility);
    template <typename T>
    ShellBuilder& manage() {
        m_states.manage<T>();
        return *this;
    }
    ShellBuilder& invoke_handler(InvokeHandler handler);

    // Opens the configured window on the entry page; fails when there is no display.
    [[nodiscard]] Result<std::unique_ptr<Shell>> build(AppContext context);

private:
    std::vector<Facility> m_facilities;
    StateRegistry m_states;
    InvokeHandler m_invoke = nullptr;
};

// Lifetimes: the Shell is the host of every command and lives until the process ends (tasks
// still running keep using it). The window and the web view are owned by the Shell and end when
// the window closes; from then on `view()` and `window()` are null, and events, replies and dialog
// answers that arrive later are dropped on the main thread. Nothing of the Shell itself is left
// with the web context, which outlives it.
class Shell final : public CommandHost {
public:
    ~Shell() override;

    // Runs the window loop until the window is closed, then lets go of the window, the view and
    // everything still queued for them.
    void run();

    StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override;
    void emit(std::string_view event, const nlohmann::json& payload) override;

    const AppContext& context() const { return *m_context; }
    // Main thread only; null once the window is gone.
    GtkWindow* window() const { return m_open ? m_window.get() : nullptr; }
    WebKitWebView* view() const { return m_open ? m_view.get() : nullptr; }

    // One message from the page. Always answers the reply once.
    void handle_message(std::string_view text, std::shared_ptr<Reply> reply);

    // Calls a page callback registered with the bridge object (main thread only; nothing once the
    // view is gone).
    void run_callback(std::uint32_t callback, const std::string& json_data);

    // Channel messages for the page; the page fetches each one by its index.
    std::uint64_t channel_send(std::uint32_t channel, const nlohmann::json& message);

    // The reply channel of one message of the page, answered on the main thread while the view
    // lives.
    std::shared_ptr<Reply> reply_for(WebKitScriptMessageReply* web_reply);

private:
    friend class ShellBuilder;
    friend struct ShellCallbacks;
    Shell(AppContext context, StateRegistry states, std::vector<Facility> facilities, InvokeHandler invoke);

    PageOrigin page_origin() const;
    void facility_call(const std::string& name, const nlohmann::json& args, std::shared_ptr<Reply> reply);
    void core_facility(std::string_view facility, std::string_view command, const nlohmann::json& args,
                       std::shared_ptr<Reply> reply);
    void event_command(std::string_view command, const nlohmann::json& args, std::shared_ptr<Reply> reply);
    void window_command(std::string_view command, std::shared_ptr<Reply> reply);
    void channel_fetch(const nlohmann::json& args, std::shared_ptr<Reply> reply);
    void deliver_event(const std::string& event, const std::string& payload_json);
    // Native events, many in one script run; true when a script went to the page, whose end
    // tells the outbox that the page has caught up.
    bool deliver_events(const std::vector<EventOutbox::Event>& events);
    void close_down();

    using Listener = EventListener;
    struct ChannelMessage {
        std::uint32_t channel;
        std::uint64_t index;
        std::string json;
    };

    std::shared_ptr<const AppContext> m_context;  // shared with the page's URI scheme handler
    StateRegistry m_states;
    std::vector<Facility> m_facilities;
    InvokeHandler m_invoke;
    // Main thread only.
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<GtkWindow> m_window;
    bool m_open = false;  // from the window's showing until its destruction
    GdkEvent* m_last_press = nullptr;
    std::vector<Listener> m_listeners;
    EventOutbox m_outbox;
    // Lives as long as the Shell: what WebKit answers later finds out whether it still does.
    std::shared_ptr<Shell*> m_self = std::make_shared<Shell*>(this);
    std::uint32_t m_next_listener = 1;
    std::vector<ChannelMessage> m_channel_messages;
    std::uint64_t m_next_channel_index = 0;
};

// The text of a facility command that is allowed but not offered by this launcher.
std::string not_supported_text(std::string_view command);

}  // namespace dm
