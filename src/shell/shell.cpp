#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ipc/page_message.h"
#include "shell/page_server.h"
#include "shell/render_policy.h"
#include "support/task_pool.h"

namespace dm {
namespace {

constexpr const char* scheme = "dunmarrow";
constexpr std::string_view origin_prefix = "dunmarrow://localhost/";
constexpr const char* message_handler = "dunmarrow";
constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";
// True for an address on the embedded page's own origin.
bool on_embedded_origin(std::string_view uri) {
    return uri.substr(0, origin_prefix.size()) == origin_prefix ||
           uri == origin_prefix.substr(0, origin_prefix.size() - 1);
}

// The shell's own scripts come first, then each facility's, in the order of registration.
const std::vector<std::string> core_scripts = {"00-core.js", "10-drag.js"};

std::string json_text(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_json(const Answer& answer) {
    return answer.ok ? R"({"ok":true,"value":)" + answer.json + "}" : R"({"ok":false,"error":)" + answer.json + "}";
}

std::string_view script_source(std::string_view name) {
    for (const auto& s : page_files().scripts)
        if (s.name == name) return s.source;
    return {};
}

bool wants_automation() {
#ifdef DM_AUTOMATION
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        if (arg == "--automation") return true;
#endif
    return false;
}

// Reply values are made in a script context of the shell's own: WebKit serialises them for the
// page, and the context of the incoming message does not outlive its signal.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

// Takes a reply of WebKit's back to the main thread, where it alone may be answered or dropped.
struct WebReply {
    explicit WebReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    WebReply(const WebReply&) = delete;
    WebReply& operator=(const WebReply&) = delete;
    WebKitScriptMessageReply* reply;
    ~WebReply() {
        auto* r = reply;
        run_on_main([r] { webkit_script_message_reply_unref(r); });
    }
};

// The window's icon is the page's own emblem, drawn at the system's large-icon size. Without it
// the window simply has no icon of its own.
GdkPixbuf* window_icon() {
    const PageFile* file = page_files().find("/favicon.svg");
    if (!file) return nullptr;
    auto svg = decompress(*file);
    if (!svg) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (!loader) return nullptr;
    gdk_pixbuf_loader_set_size(loader, 32, 32);
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace

// Signal handlers of GTK and WebKit; each catches everything, no exception crosses into C.
struct ShellCallbacks {
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        PageResponse r;
        try {
            std::string_view uri = webkit_uri_scheme_request_get_uri(request);
            const char* path = webkit_uri_scheme_request_get_path(request);
            if (on_embedded_origin(uri))
                r = serve_page(shell->context(), path ? path : "/");
            else
                r = {404, "text/plain", "not found", {}};
        } catch (const std::exception& e) {
            r = {500, "text/plain", e.what(), {}};
        }
        GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
        if (!r.content_policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", r.content_policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* web_reply,
                               gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        auto holder = std::make_shared<WebReply>(web_reply);
        auto reply = std::make_shared<Reply>([holder](Answer answer) {
            run_on_main([holder, text = reply_json(answer)] {
                JSCValue* v = jsc_value_new_string(reply_context(), text.c_str());
                webkit_script_message_reply_return_value(holder->reply, v);
                g_object_unref(v);
            });
        });
        try {
            if (!jsc_value_is_string(value)) {
                reply->send(Answer::failure("malformed message: not a string"));
                return TRUE;
            }
            char* text = jsc_value_to_string(value);
            std::string message = text ? text : "";
            g_free(text);
            shell->handle_message(message, reply);
        } catch (const std::exception& e) {
            reply->send(Answer::failure(e.what()));
        }
        return TRUE;
    }

    // The view never leaves the embedded page: other addresses are not loaded into it.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_embedded_origin(u))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (shell->m_last_press) gdk_event_free(shell->m_last_press);
        shell->m_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
        return FALSE;
    }

#ifdef DM_AUTOMATION
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<Shell*>(data)->m_view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Dunmarrow");
        webkit_application_info_set_version(info, 0, 0, 2);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    }
#endif
};

void run_on_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(p))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string not_supported_text(std::string_view command) {
    return std::string(command) + " is not supported by this launcher";
}

ShellBuilder& ShellBuilder::plugin(Facility facility) {
    m_facilities.push_back(std::move(facility));
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
    m_invoke = handler;
    return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context) {
    if (!m_invoke) return fail("no command handler installed");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    std::unique_ptr<Shell> shell(new Shell(std::move(context), std::move(m_states), std::move(m_facilities), m_invoke));
    const WindowConfig& wc = shell->m_context.config.window;
    const bool automation = wants_automation();

    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, scheme, ShellCallbacks::on_scheme_request, shell.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
#ifdef DM_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), shell.get());
    }
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<std::string> scripts = core_scripts;
    for (const auto& f : shell->m_facilities) scripts.insert(scripts.end(), f.scripts.begin(), f.scripts.end());
    for (const auto& name : scripts) {
        std::string source(script_source(name));
        if (source.empty()) return fail("the shell script " + name + " is not embedded");
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(content, "script-message-with-reply-received::dunmarrow", G_CALLBACK(ShellCallbacks::on_message),
                     shell.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler, nullptr))
        return fail("cannot register the page's message handler");

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                              content, "is-controlled-by-automation", automation, nullptr));
    g_object_unref(content);
    shell->m_view = view;
    if (renders_in_software(machine_rendering()))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA background{wc.background.r / 255.0, wc.background.g / 255.0, wc.background.b / 255.0,
                             wc.background.a / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), shell.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(ShellCallbacks::on_button_press), shell.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell->m_window = GTK_WINDOW(window);
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
    if (wc.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkCssProvider* css = gtk_css_provider_new();
    char rule[64];
    g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", wc.background.r, wc.background.g,
               wc.background.b);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    std::string start = std::string(origin_prefix) + wc.url;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return shell;
}

Shell::Shell(AppContext context, StateRegistry states, std::vector<Facility> facilities, InvokeHandler invoke)
    : m_context(std::move(context)), m_states(std::move(states)), m_facilities(std::move(facilities)),
      m_invoke(invoke) {}

Shell::~Shell() {
    if (m_last_press) gdk_event_free(m_last_press);
}

void Shell::run() { gtk_main(); }

void Shell::spawn(std::function<void()> task) { shared_pool().spawn(std::move(task)); }

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    run_on_main([this, event = std::string(event), payload = json_text(payload)] { deliver_event(event, payload); });
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
    for (const auto& l : m_listeners) {
        if (l.event != event) continue;
        run_callback(l.handler, R"({"event":)" + json_text(event) + R"(,"id":)" + std::to_string(l.id) +
                                    R"(,"payload":)" + payload_json + "}");
    }
}

void Shell::run_callback(std::uint32_t callback, const std::string& json_data) {
    std::string script = "window.__DUNMARROW__&&window.__DUNMARROW__.runCallback(" + std::to_string(callback) + "," +
                         json_data + ")";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

PageOrigin Shell::page_origin() const {
    const char* uri = webkit_web_view_get_uri(m_view);
    std::string_view u = uri ? uri : "";
    return on_embedded_origin(u) ? PageOrigin::embedded : PageOrigin::outside;
}

void Shell::handle_message(std::string_view text, std::shared_ptr<Reply> reply) {
    auto message = parse_page_message(text);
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
        reply->send(Answer::failure(command_not_found_text(name)));
        return;
    }
    CommandCall call{name, std::move(args), m_context.config.window.label, reply};
    if (!m_invoke(std::move(call), *this)) reply->send(Answer::failure(command_not_found_text(name)));
}

void Shell::facility_call(const std::string& name, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    if (name == channel_fetch_command) {  // the page's fetch of channel data passes unchecked
        channel_fetch(args, reply);
        return;
    }
    if (!command_allowed(name, m_context.config.window.label, page_origin())) {
        reply->send(Answer::failure(refusal_text(name)));
        return;
    }
    std::string_view rest = std::string_view(name).substr(7);
    auto bar = rest.find('|');
    std::string_view facility = rest.substr(0, bar), command = rest.substr(bar + 1);
    for (auto& f : m_facilities) {
        if (f.name == facility) {
            f.handle(*this, command, args, reply);
            return;
        }
    }
    core_facility(facility, command, args, reply);
    if (!reply->answered()) reply->send(Answer::failure("the " + std::string(facility) + " facility is not available"));
}

void Shell::core_facility(std::string_view facility, std::string_view command, const nlohmann::json& args,
                          std::shared_ptr<Reply> reply) {
    const std::string full = "plugin:" + std::string(facility) + "|" + std::string(command);
    if (facility == "app") {
        if (command == "version")
            reply->send(Answer::success(m_context.config.version));
        else
            reply->send(Answer::failure(not_supported_text(full)));
    } else if (facility == "event") {
        event_command(command, args, reply);
    } else if (facility == "window") {
        window_command(command, reply);
    } else if (facility == "image" || facility == "menu" || facility == "path" || facility == "resources" ||
               facility == "tray" || facility == "webview") {
        reply->send(Answer::failure(not_supported_text(full)));
    }
}

void Shell::event_command(std::string_view command, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    const std::string full = "plugin:event|" + std::string(command);
    auto bad = [&](const char* key, const char* why) { reply->send(Answer::failure(argument_error_text(full, key, why))); };
    if (!args.is_object()) return bad("event", "expected an object of arguments");
    auto event = args.find("event");
    if (command == "listen" || command == "unlisten" || command == "emit") {
        if (event == args.end() || !event->is_string()) return bad("event", "expected a string");
    }
    if (command == "listen") {
        auto handler = args.find("handler");
        if (handler == args.end() || !handler->is_number_unsigned()) return bad("handler", "expected a callback id");
        std::uint32_t id = m_next_listener++;
        m_listeners.push_back({id, event->get<std::string>(), handler->get<std::uint32_t>()});
        reply->send(Answer::success(id));
    } else if (command == "unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned()) return bad("eventId", "expected a listener id");
        std::erase_if(m_listeners, [&](const Listener& l) { return l.id == id->get<std::uint32_t>(); });
        reply->send(Answer::success(nullptr));
    } else if (command == "emit") {
        auto payload = args.find("payload");
        deliver_event(event->get<std::string>(), payload == args.end() ? "null" : json_text(*payload));
        reply->send(Answer::success(nullptr));
    } else {
        reply->send(Answer::failure(not_supported_text(full)));
    }
}

void Shell::window_command(std::string_view command, std::shared_ptr<Reply> reply) {
    if (command == "minimize") {
        gtk_window_iconify(m_window);
    } else if (command == "close") {
        reply->send(Answer::success(nullptr));
        gtk_window_close(m_window);
        return;
    } else if (command == "start_dragging") {
        const GdkEvent* press = m_last_press;
        if (!press || press->type != GDK_BUTTON_PRESS || press->button.button != GDK_BUTTON_PRIMARY) {
            reply->send(Answer::failure("no left-button press to start a window drag from"));
            return;
        }
        gtk_window_begin_move_drag(m_window, static_cast<gint>(press->button.button),
                                   static_cast<gint>(press->button.x_root), static_cast<gint>(press->button.y_root),
                                   press->button.time);
    } else if (command == "internal_toggle_maximize") {
        // A window that cannot be resized cannot be maximised either.
        if (gtk_window_get_resizable(m_window)) {
            if (gtk_window_is_maximized(m_window))
                gtk_window_unmaximize(m_window);
            else
                gtk_window_maximize(m_window);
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
    run_callback(channel, R"({"index":)" + std::to_string(index) + "}");
    return index;
}

void Shell::channel_fetch(const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    const std::string name(channel_fetch_command);
    if (!args.is_object() || !args.contains("channel") || !args["channel"].is_number_unsigned())
        return void(reply->send(Answer::failure(argument_error_text(name, "channel", "expected a channel id"))));
    if (!args.contains("index") || !args["index"].is_number_unsigned())
        return void(reply->send(Answer::failure(argument_error_text(name, "index", "expected a message index"))));
    auto channel = args["channel"].get<std::uint32_t>();
    auto index = args["index"].get<std::uint64_t>();
    auto it = std::find_if(m_channel_messages.begin(), m_channel_messages.end(),
                           [&](const ChannelMessage& m) { return m.channel == channel && m.index == index; });
    if (it == m_channel_messages.end()) return void(reply->send(Answer::failure("no such channel message")));
    Answer answer{true, std::move(it->json)};
    m_channel_messages.erase(it);
    reply->send(std::move(answer));
}

}  // namespace dm
