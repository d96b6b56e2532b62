// Routing: each message of the page to the dispatcher or to a facility, the core facilities the
// shell answers itself (app, event, window, the page's fetch of channel data), and answers,
// callbacks and events on their way back to the page.
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>

#include "ipc/call_args.h"
#include "ipc/facility_args.h"
#include "ipc/guard.h"
#include "ipc/page_message.h"
#include "shell/event_script.h"
#include "shell/message.h"
#include "shell/web_context.h"

namespace dm {
namespace {

// Compared with the whole name; this command skips command_allowed and goes straight to
// channel_fetch.
constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// Compact output with no ASCII escaping; invalid UTF-8 is replaced instead of thrown, so building
// page text never fails on bad bytes.
std::string json_text(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Holds WebKit's reply object of one page message; let go of on the main thread only.
struct WebReply {
    // Takes its own reference, so the WebKit reply outlives the signal that delivered it and can
    // be answered later.
    explicit WebReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    WebReply(const WebReply&) = delete;
    WebReply& operator=(const WebReply&) = delete;
    WebKitScriptMessageReply* reply;
    ~WebReply() {
        auto* r = reply;
        // The pointer is copied out because this WebReply is gone by the time the posted task
        // runs.
        run_on_main([r] { webkit_script_message_reply_unref(r); });
    }
};

}  // namespace

std::string not_supported_text(std::string_view command) {
    return std::string(command) + " is not supported by this launcher";
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    // Queued in the outbox, which later hands batches to deliver_events.
    m_outbox.post({std::string(event), json_text(payload)});
}

std::shared_ptr<Reply> Shell::reply_for(WebKitScriptMessageReply* web_reply) {
    // All copies of the Reply share this holder, so the WebKit reply is released only after the
    // last copy and the last queued answer.
    auto holder = std::make_shared<WebReply>(web_reply);
    // The answer goes back as plain text, which the page-side bridge decodes: no script value of
    // ours is ever made, so none can be given to another script engine of the process.
    return std::make_shared<Reply>([this, holder](Answer answer) {
        // The text is built on the sending thread; only the WebKit call moves to the main thread.
        run_on_main([this, holder, text = reply_text(answer)] {
            m_outbox.deliver_waiting();  // an install's last progress comes before its answer
            if (view()) webkit_script_message_reply_return_error_message(holder->reply, text.c_str());
        });
    });
}

// Bypasses the outbox. Example: event "tick", listener 3 on handler 7 and a null payload evaluate
// runCallback(7,{"event":"tick","id":3,"payload":null}).
void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
    for (const auto& l : m_listeners) {
        if (l.event != event) continue;
        run_callback(l.handler, R"({"event":)" + json_text(event) + R"(,"id":)" + std::to_string(l.id) +
                                    R"(,"payload":)" + payload_json + "}");
    }
}

// True only when a script was started; caught_up then comes from its completion.
bool Shell::deliver_events(const std::vector<EventOutbox::Event>& events) {
    WebKitWebView* v = view();
    if (!v) return false;
    const std::string script = events_script(events, m_listeners);
    if (script.empty()) return false;
    // WebKit answers every evaluation once, also with an error when the page has gone.
    auto* self = new std::weak_ptr<Shell*>(m_self);
    webkit_web_view_evaluate_javascript(
        v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<Shell*>> self(static_cast<std::weak_ptr<Shell*>*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            // If the Shell has gone meanwhile, lock fails and the outbox is left alone.
            if (auto shell = self->lock())
                guarded("events reaching the page", [&] { (*shell)->m_outbox.caught_up(); });
        },
        self);
    return true;
}

void Shell::run_callback(std::uint32_t callback, const std::string& json_data) {
    WebKitWebView* v = view();
    if (!v) return;
    // No completion is asked for. The && guard makes the call do nothing on a page without the
    // bridge object, and json_data is spliced in as a script expression.
    std::string script = "window.__DUNMARROW__&&window.__DUNMARROW__.runCallback(" + std::to_string(callback) + "," +
                         json_data + ")";
    webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

PageOrigin Shell::page_origin() const {
    WebKitWebView* v = view();
    const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
    // No view, or no address yet, is checked as an empty address.
    std::string_view u = uri ? uri : "";
    return on_page_origin(u, context()) ? PageOrigin::embedded : PageOrigin::outside;
}

void Shell::handle_message(std::string_view text, std::shared_ptr<Reply> reply) {
    auto message = parse_page_message(text);
    // An unparseable message gets the parser's error and goes no further.
    if (!message) {
        reply->send(Answer::failure(message.error()));
        return;
    }
    std::string name = std::move(message->cmd);
    nlohmann::json args = std::move(message->args);
    if (name.rfind("plugin:", 0) == 0) {
        facility_call(name, args, reply);
        return;
    }
    // The launcher's own commands come only from the embedded page.
    if (page_origin() != PageOrigin::embedded) {
        // Same text as an unknown command, so a page elsewhere cannot tell a refused command from
        // a missing one.
        reply->send(Answer::failure(command_not_found_text(name)));
        return;
    }
    CommandCall call{name, std::move(args), context().config.window.label, reply};
    if (!m_invoke(std::move(call), *this)) reply->send(Answer::failure(command_not_found_text(name)));
}

void Shell::facility_call(const std::string& name, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    if (name == channel_fetch_command) {  // the page's fetch of channel data passes unchecked
        channel_fetch(args, reply);
        return;
    }
    if (!command_allowed(name, context().config.window.label, page_origin())) {
        reply->send(Answer::failure(refusal_text(name)));
        return;
    }
    // Skips "plugin:". Example: "plugin:window|close" gives facility "window" and command "close".
    // With no bar, npos + 1 wraps to 0 and both parts are the whole rest.
    std::string_view rest = std::string_view(name).substr(7);
    auto bar = rest.find('|');
    std::string_view facility = rest.substr(0, bar), command = rest.substr(bar + 1);
    // Registered facilities come first, so one named like a core facility replaces it.
    for (auto& f : m_facilities) {
        if (f.name == facility) {
            f.handle(*this, command, args, reply);
            return;
        }
    }
    core_facility(facility, command, args, reply);
    // Each core branch answers at once, so only an unrecognised facility name reaches this.
    if (!reply->answered()) reply->send(Answer::failure("the " + std::string(facility) + " facility is not available"));
}

void Shell::core_facility(std::string_view facility, std::string_view command, const nlohmann::json& args,
                          std::shared_ptr<Reply> reply) {
    const std::string full = "plugin:" + std::string(facility) + "|" + std::string(command);
    if (facility == "app") {
        if (command == "version")
            reply->send(Answer::success(context().config.version));
        else
            reply->send(Answer::failure(not_supported_text(full)));
    } else if (facility == "event") {
        event_command(command, args, reply);
    } else if (facility == "window") {
        window_command(command, reply);
    } else if (facility == "image" || facility == "menu" || facility == "path" || facility == "resources" ||
               facility == "tray" || facility == "webview") {
        // Known but refused as unsupported, unlike an unknown name, which is reported as not
        // available.
        reply->send(Answer::failure(not_supported_text(full)));
    }
}

void Shell::event_command(std::string_view command, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    const std::string full = "plugin:event|" + std::string(command);
    CallArgs a(full, args);
    // The fields of read are used only after a shows no error.
    auto read = read_event_args(a, command);
    if (!a) {
        reply->send(Answer::failure(a.error()));
    } else if (command == "listen") {
        // The page passes this id back to unlisten; removing an id that no listener holds still
        // succeeds.
        std::uint32_t id = m_next_listener++;
        m_listeners.push_back({id, std::move(*read.event), *read.handler});
        reply->send(Answer::success(id));
    } else if (command == "unlisten") {
        std::erase_if(m_listeners, [&](const Listener& l) { return l.id == *read.listener; });
        reply->send(Answer::success(nullptr));
    } else if (command == "emit") {
        // Delivered at once, not queued; a missing payload becomes null.
        deliver_event(*read.event, read.payload ? json_text(*read.payload) : "null");
        reply->send(Answer::success(nullptr));
    } else {
        reply->send(Answer::failure(not_supported_text(full)));
    }
}

void Shell::window_command(std::string_view command, std::shared_ptr<Reply> reply) {
    GtkWindow* w = window();
    if (!w) return void(reply->send(Answer::failure("the window is closed")));
    if (command == "minimize") {
        gtk_window_iconify(w);
    } else if (command == "close") {
        // Answered before closing, while the window and view still exist.
        reply->send(Answer::success(nullptr));
        gtk_window_close(w);
        return;
    } else if (command == "start_dragging") {
        // Copied by the view's button-press handler; only a primary-button press can start the
        // move.
        const GdkEvent* press = m_last_press;
        if (!press || press->type != GDK_BUTTON_PRESS || press->button.button != GDK_BUTTON_PRIMARY) {
            reply->send(Answer::failure("no left-button press to start a window drag from"));
            return;
        }
        gtk_window_begin_move_drag(w, static_cast<gint>(press->button.button),
                                   static_cast<gint>(press->button.x_root), static_cast<gint>(press->button.y_root),
                                   press->button.time);
    } else if (command == "internal_toggle_maximize") {
        // A window that cannot be resized cannot be maximised either.
        if (gtk_window_get_resizable(w)) {
            // A window that is not resizable does nothing here and still answers success below.
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
        }
    } else {
        reply->send(Answer::failure(not_supported_text("plugin:window|" + std::string(command))));
        return;
    }
    reply->send(Answer::success(nullptr));
}

std::uint64_t Shell::channel_send(std::uint32_t channel, const nlohmann::json& message) {
    std::uint64_t index = m_next_channel_index++;
    m_channel_messages.push_back({channel, index, json_text(message)});
    // Only the index reaches the page; the message waits until it is fetched by channel and index.
    // One counter serves all channels.
    run_callback(channel, R"({"index":)" + std::to_string(index) + "}");
    return index;
}

void Shell::channel_fetch(const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    CallArgs a(channel_fetch_command, args);
    auto read = read_channel_fetch_args(a);
    if (!a) return void(reply->send(Answer::failure(a.error())));
    auto it = std::find_if(m_channel_messages.begin(), m_channel_messages.end(),
                           [&](const ChannelMessage& m) { return m.channel == read->channel && m.index == read->index; });
    // Erased once fetched, so a second fetch of the same pair ends here.
    if (it == m_channel_messages.end()) return void(reply->send(Answer::failure("no such channel message")));
    // Already JSON text, so it becomes the reply's value unchanged.
    Answer answer{true, std::move(it->json)};
    m_channel_messages.erase(it);
    reply->send(std::move(answer));
}

}  // namespace dm
