// The builder and the window: the GTK window holding the web view, the page's scripts and
// message handler, the signals of both, and the Shell's life from building to closing down.
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/page_files.h"
#include "ipc/guard.h"
#include "shell/render_policy.h"
#include "shell/text_rendering.h"
#include "shell/web_context.h"
#include "shell/window_icon.h"
#include "support/task_pool.h"

namespace dm {
namespace {

constexpr const char* message_handler = "dunmarrow";
// Native events reach the page at most once a frame, however many come meanwhile.
constexpr std::chrono::milliseconds event_spacing{16};

// The shell's own scripts come first, then each facility's, in the order of registration.
const std::vector<std::string> core_scripts = {"00-core.js", "10-drag.js"};

std::string_view script_source(std::string_view name) {
    for (const auto& s : page_files().scripts)
        if (s.name == name) return s.source;
    return {};
}

// The window's icon is the page's own emblem, drawn at the system's large-icon size. Without it
// the window simply has no icon of its own.
GObjectPtr<GdkPixbuf> window_icon() {
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), window_icon_png, window_icon_png_size, nullptr);
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return nullptr;
    return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// GTK keeps what its widgets remember (the picker's size, say) through GSettings, whose dconf
// store is reached over the session bus; where there is none (a virtual display, a bare session)
// each write would warn that it failed. Then the settings live in memory for the run; a backend
// that the environment names still wins.
void keep_settings_in_memory_without_a_session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        gchar* bus = g_build_filename(runtime, "bus", nullptr);
        const bool found = g_file_test(bus, G_FILE_TEST_EXISTS);
        g_free(bus);
        if (found) return;
    }
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
}

}  // namespace

// Signal handlers of the objects the Shell owns; each guards its body, no exception crosses into C.
struct ShellCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* web_reply,
                               gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        auto reply = shell->reply_for(web_reply);
        answer_guarded(*reply, [&] {
            if (!jsc_value_is_string(value)) {
                reply->send(Answer::failure("malformed message: not a string"));
                return;
            }
            char* text = jsc_value_to_string(value);
            std::string message = text ? text : "";
            g_free(text);
            shell->handle_message(message, reply);
        });
        return TRUE;
    }

    // The view never leaves the embedded page: other addresses are not loaded into it.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_page_origin(u, static_cast<Shell*>(data)->context()))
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

    // The view asks to be closed (a WebDriver session that ends, window.close()): a window without
    // its page has nothing left to show, so it closes as if the player had closed it.
    static void on_view_close(WebKitWebView*, gpointer data) {
        if (GtkWindow* w = static_cast<Shell*>(data)->window()) gtk_window_close(w);
    }

    // From here on nothing reaches the view or the window.
    static void on_window_destroy(GtkWidget*, gpointer data) {
        static_cast<Shell*>(data)->m_open = false;
        gtk_main_quit();
    }
};

ShellBuilder& ShellBuilder::plugin(Facility facility) {
    m_facilities.push_back(std::move(facility));
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
    m_invoke = handler;
    return *this;
}

namespace {

// The shell's own scripts, then each facility's, injected before the page's; and the handler of
// the page's messages.
Result<GObjectPtr<WebKitUserContentManager>> make_content_manager(const std::vector<Facility>& facilities) {
    auto content = adopt(webkit_user_content_manager_new());
    std::vector<std::string> scripts = core_scripts;
    for (const auto& f : facilities) scripts.insert(scripts.end(), f.scripts.begin(), f.scripts.end());
    for (const auto& name : scripts) {
        std::string source(script_source(name));
        if (source.empty()) return fail("the shell script " + name + " is not embedded");
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler,
                                                                               nullptr))
        return fail("cannot register the page's message handler");
    return content;
}

GObjectPtr<WebKitWebView> make_view(WebKitWebContext* web, WebKitUserContentManager* content, bool automation,
                                    const WindowConfig& wc) {
    auto view = adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                                   content, "is-controlled-by-automation", automation, nullptr)));
    if (renders_in_software(machine_rendering()))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA background{wc.background.r / 255.0, wc.background.g / 255.0, wc.background.b / 255.0,
                             wc.background.a / 255.0};
    webkit_web_view_set_background_color(view.get(), &background);
    return view;
}

GObjectPtr<GtkWindow> make_window(const WindowConfig& wc, WebKitWebView* view) {
    // A toplevel belongs to GTK's list of windows; ours is a second reference, let go after it closes.
    auto window = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_title(window.get(), wc.title.c_str());
    if (auto icon = window_icon()) gtk_window_set_icon(window.get(), icon.get());
    gtk_window_set_decorated(window.get(), wc.decorations);
    gtk_window_set_default_size(window.get(), static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_window_set_resizable(window.get(), wc.resizable);
    if (wc.center) gtk_window_set_position(window.get(), GTK_WIN_POS_CENTER);
    auto css = adopt(gtk_css_provider_new());
    char rule[64];
    g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", wc.background.r, wc.background.g,
               wc.background.b);
    gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window.get())), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
    return window;
}

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context) {
    if (!m_invoke) return fail("no command handler installed");
    keep_settings_in_memory_without_a_session_bus();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    use_even_text_spacing(gdk_display_get_default(), gtk_settings_get_default());
    std::unique_ptr<Shell> shell(new Shell(std::move(context), std::move(m_states), std::move(m_facilities), m_invoke));
    const WindowConfig& wc = shell->context().config.window;
    const bool automation = wants_automation();

    auto content = make_content_manager(shell->m_facilities);
    if (!content) return fail(content.error());
    shell->m_content = std::move(content.value());
    WebKitWebContext* web = webkit_web_context_get_default();
    shell->m_view = make_view(web, shell->m_content.get(), automation, wc);
    set_up_web_context(web, shell->m_context, automation, shell->m_view.get());
    shell->m_window = make_window(wc, shell->m_view.get());

    Shell* s = shell.get();  // the handlers are disconnected when the window closes (close_down)
    g_signal_connect(s->m_content.get(), "script-message-with-reply-received::dunmarrow",
                     G_CALLBACK(ShellCallbacks::on_message), s);
    g_signal_connect(s->m_view.get(), "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), s);
    g_signal_connect(s->m_view.get(), "button-press-event", G_CALLBACK(ShellCallbacks::on_button_press), s);
    g_signal_connect(s->m_view.get(), "close", G_CALLBACK(ShellCallbacks::on_view_close), s);
    g_signal_connect(s->m_window.get(), "destroy", G_CALLBACK(ShellCallbacks::on_window_destroy), s);
    s->m_open = true;

    std::string start = start_address(s->context());
    webkit_web_view_load_uri(s->m_view.get(), start.c_str());
    gtk_widget_show_all(GTK_WIDGET(s->m_window.get()));
    gtk_window_present(s->m_window.get());
    gtk_widget_grab_focus(GTK_WIDGET(s->m_view.get()));
    return shell;
}

Shell::Shell(AppContext context, StateRegistry states, std::vector<Facility> facilities, InvokeHandler invoke)
    : m_context(std::make_shared<const AppContext>(std::move(context))), m_states(std::move(states)),
      m_facilities(std::move(facilities)), m_invoke(invoke),
      m_outbox(event_spacing, run_on_main_after,
               [this](std::vector<EventOutbox::Event> events) { return deliver_events(events); }) {}

Shell::~Shell() { close_down(); }

void Shell::run() {
    gtk_main();
    close_down();
}

// After the window is gone: no handler of ours stays connected, what is queued for the view is
// run (and drops itself, the view being gone), and our references go.
void Shell::close_down() {
    m_open = false;
    if (m_content) g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        if (gtk_widget_get_realized(GTK_WIDGET(m_window.get()))) gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    }
    // Bounded: a task still running may keep queueing progress for the closed view.
    for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    m_window.reset();
    m_view.reset();
    m_content.reset();
    if (m_last_press) gdk_event_free(m_last_press);
    m_last_press = nullptr;
}

void Shell::spawn(std::function<void()> task) { shared_pool().spawn(std::move(task)); }

}  // namespace dm
