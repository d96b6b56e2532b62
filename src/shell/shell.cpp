/*
 * Builds the window and routes traffic between its page and the native side. ShellBuilder::build
 * creates, in order, the content manager with the injected scripts, the web view, the web
 * context's page scheme and automation, and the window. It then connects the signal handlers with
 * the Shell as their data and loads the start address. Page messages go from on_message to
 * handle_message and facility_call, answers return through reply_for on the main thread, and
 * native events are posted to the outbox, which hands batches to deliver_events. run() spins the
 * GTK loop until the window's destroy handler quits it, and close_down then disconnects, drains
 * pending work and drops the references.
 */
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <sstream>

#include "ipc/guard.h"
#include "ipc/page_message.h"
#include "platform/own_program.h"
#include "shell/message.h"
#include "shell/page_server.h"
#include "shell/event_script.h"
#include "shell/render_policy.h"
#include "shell/text_rendering.h"
#include "support/task_pool.h"

namespace dm {
namespace {

// Registered with the web context in set_up_web_context; origin_prefix is this scheme's localhost
// origin.
constexpr const char* scheme = "dunmarrow";
// The final slash keeps the prefix test from matching a longer host name.
constexpr std::string_view origin_prefix = "dunmarrow://localhost/";
// Also the detail of the message signal connected in build; the two must stay the same.
constexpr const char* message_handler = "dunmarrow";
constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";
// Native events reach the page at most once a frame, however many come meanwhile.
constexpr std::chrono::milliseconds event_spacing{16};
// True for an address on the embedded page's own origin.
bool on_embedded_origin(std::string_view uri) {
    // Matches the prefix, or the origin alone without its final slash. Example:
    // ".../localhost/a.js" and ".../localhost" pass, while an address whose host is "localhost.x"
    // fails at the slash.
    return uri.substr(0, origin_prefix.size()) == origin_prefix ||
           uri == origin_prefix.substr(0, origin_prefix.size() - 1);
}

// Development builds show the page from the development server (./dm dev) instead of the
// embedded files; every other build only ever shows the embedded page.
#ifdef DM_DEV_SERVER
constexpr bool page_from_dev_server = true;
#else
// A constant, so the dev-server checks below drop out of every other build.
constexpr bool page_from_dev_server = false;
#endif

// True for an address of the window's own page: the embedded origin, or the development server.
bool on_page_origin(std::string_view uri, const AppContext& context) {
    if (on_embedded_origin(uri)) return true;
    const std::string_view dev = context.config.dev_url;
    // The development server's address counts only by prefix, and only in a development build.
    return page_from_dev_server && uri.substr(0, dev.size()) == dev;
}

std::string start_address(const AppContext& context) {
    if (page_from_dev_server) return context.config.dev_url;
    // Example: a window url of "index.html" starts the view at the origin prefix followed by
    // "index.html".
    return std::string(origin_prefix) + context.config.window.url;
}

// The shell's own scripts come first, then each facility's, in the order of registration.
const std::vector<std::string> core_scripts = {"00-core.js", "10-drag.js"};

std::string json_text(const nlohmann::json& v) {
    // No indent, no ASCII escaping, and invalid UTF-8 replaced rather than thrown.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view script_source(std::string_view name) {
    // A linear search over the embedded scripts. An unknown name gives an empty view, which
    // make_content_manager reports as not embedded.
    for (const auto& s : page_files().scripts)
        if (s.name == name) return s.source;
    return {};
}

bool wants_automation() {
#ifdef DM_AUTOMATION
    // Only in automation builds, and only for an argument that is exactly "--automation".
    for (const std::string& arg : own_arguments())
        if (arg == "--automation") return true;
#endif
    return false;
}

// Holds WebKit's reply object of one page message; let go of on the main thread only.
struct WebReply {
    // Referenced here so the reply can be answered after the signal handler returns.
    explicit WebReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    WebReply(const WebReply&) = delete;
    WebReply& operator=(const WebReply&) = delete;
    WebKitScriptMessageReply* reply;
    ~WebReply() {
        auto* r = reply;
        // Copied out first, because the unref task runs after this object is gone.
        run_on_main([r] { webkit_script_message_reply_unref(r); });
    }
};

// The window's icon is the page's own emblem, drawn at the system's large-icon size. Without it
// the window simply has no icon of its own.
GObjectPtr<GdkPixbuf> window_icon() {
    // Each failure (no file, bad data, a refused loader, a failed write or close) gives null, and
    // the window then keeps no icon.
    const PageFile* file = page_files().find("/favicon.svg");
    if (!file) return nullptr;
    auto svg = decompress(*file);
    if (!svg) return nullptr;
    auto loader = adopt(gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr));
    if (!loader) return nullptr;
    // The loader scales the drawing to 32 by 32 pixels as it decodes.
    gdk_pixbuf_loader_set_size(loader.get(), 32, 32);
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr);
    // close runs even when the write failed, so a loader that was written to is always finished
    // before it is dropped.
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return nullptr;
    // The loader owns the pixbuf it returns and goes away at the end of this function, so the icon
    // needs a reference of its own.
    return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The web context lives as long as the process; what its handlers need is given to it as its own.
struct SchemeData {
    // Shared with the Shell, so the context stays alive as long as the web context keeps this
    // data.
    std::shared_ptr<const AppContext> context;
};

void finish_scheme_request(WebKitURISchemeRequest* request, const PageResponse& r) {
    // g_bytes_new copies the body, and the stream keeps its own reference to the bytes, so ours
    // can go at once.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    // Only HTML responses carry a policy, since serve_page fills it for them alone.
    if (!r.content_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", r.content_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<SchemeData*>(data)->context;
    // The fallback answer if the guarded body throws; the request is finished whatever happens.
    PageResponse r{500, "text/plain", "the page could not be served", {}};
    guarded("serving the page", [&] {
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        // Requests of the scheme for any other host get 404; a missing path serves the entry page.
        if (on_embedded_origin(uri))
            r = serve_page(context, path ? path : "/");
        else
            r = {404, "text/plain", "not found", {}};
    });
    finish_scheme_request(request, r);
}

#ifdef DM_AUTOMATION
// The automation session asks for the one view; a weak reference, so a closed window gives none.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // g_weak_ref_get returns a new reference, or null once the view is finalised.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
    if (view) g_object_unref(view);  // the signal hands out no reference; the window still holds one
    return view;
}

void free_weak_ref(gpointer data, GClosure*) {
    auto* ref = static_cast<GWeakRef*>(data);
    // The destroy notify of a signal connection: clears and frees the weak reference that
    // connection owned.
    g_weak_ref_clear(ref);
    delete ref;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Dunmarrow");
    webkit_application_info_set_version(info, 0, 0, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Each session gets a weak reference of its own, since free_weak_ref frees it along with that
    // connection; the web context's reference stays for later sessions.
    gpointer view = g_weak_ref_get(static_cast<GWeakRef*>(data));
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, view);
    // The strong reference from g_weak_ref_get is only needed while the new weak reference is set
    // up.
    if (view) g_object_unref(view);
    g_signal_connect_data(session, "create-web-view", G_CALLBACK(on_create_web_view), ref, free_weak_ref,
                          GConnectFlags(0));
}
#endif

}  // namespace

// Signal handlers of the objects the Shell owns; each guards its body, no exception crosses into C.
struct ShellCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* web_reply,
                               gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        // Made before anything can fail, so answer_guarded can answer a throw through it.
        auto reply = shell->reply_for(web_reply);
        answer_guarded(*reply, [&] {
            if (!jsc_value_is_string(value)) {
                reply->send(Answer::failure("malformed message: not a string"));
                return;
            }
            // Newly allocated and freed with g_free once copied; a null result becomes an empty
            // message.
            char* text = jsc_value_to_string(value);
            std::string message = text ? text : "";
            g_free(text);
            shell->handle_message(message, reply);
        });
        // TRUE stops other handlers; the reply was referenced in reply_for and is answered later.
        return TRUE;
    }

    // The view never leaves the embedded page: other addresses are not loaded into it.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        // Responses are left to WebKit's default handling; only navigations are checked.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        // Only a plain navigation to the page's own origin passes; a new-window request is ignored
        // even for that origin.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_page_origin(u, static_cast<Shell*>(data)->context()))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        // TRUE tells WebKit the decision has been made.
        return TRUE;
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (shell->m_last_press) gdk_event_free(shell->m_last_press);
        // Keeps a copy of the latest press of any button, freeing the one before it; FALSE lets
        // the press reach the page as well.
        shell->m_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
        return FALSE;
    }

    // The view asks to be closed (a WebDriver session that ends, window.close()): a window without
    // its page has nothing left to show, so it closes as if the player had closed it.
    static void on_view_close(WebKitWebView*, gpointer data) {
        // Goes through gtk_window_close, as a close by the player does, so the window's destroy
        // handler follows.
        if (GtkWindow* w = static_cast<Shell*>(data)->window()) gtk_window_close(w);
    }

    // From here on nothing reaches the view or the window.
    static void on_window_destroy(GtkWidget*, gpointer data) {
        static_cast<Shell*>(data)->m_open = false;
        // Ends gtk_main, so run() moves on to close_down.
        gtk_main_quit();
    }
};

void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The task stays on the heap until GLib calls the destroy function, once the source has run or
    // been removed.
    auto* heap = new std::function<void()>(std::move(fn));
    // A negative delay is clamped. Example: a delay of -5 ms becomes 0.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
        [](gpointer p) -> gboolean {
            guarded("a task on the window thread", *static_cast<std::function<void()>*>(p));
            // G_SOURCE_REMOVE makes each task run once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_on_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // With the default context, the task runs at once when the calling thread owns or can acquire
    // that context; otherwise it is queued for the loop.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            guarded("a task on the window thread", *static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string not_supported_text(std::string_view command) {
    // Example: "plugin:tray|show" gives "plugin:tray|show is not supported by this launcher".
    return std::string(command) + " is not supported by this launcher";
}

ShellBuilder& ShellBuilder::plugin(Facility facility) {
    // Registration order decides both the order of the facilities' scripts and which facility wins
    // a name in facility_call.
    m_facilities.push_back(std::move(facility));
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
    // Required: build fails without it.
    m_invoke = handler;
    return *this;
}

namespace {

// The default web context, with the page's scheme and, in test builds, automation. It outlives
// the Shell, so its handlers get their own data.
void set_up_web_context(WebKitWebContext* web, std::shared_ptr<const AppContext> context, bool automation,
                        WebKitWebView* view) {
    // The web context owns the scheme data and deletes it through the destroy notify, so the
    // handler never depends on the Shell.
    webkit_web_context_register_uri_scheme(web, scheme, on_scheme_request, new SchemeData{std::move(context)},
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Marked secure and CORS-enabled with the security manager.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
#ifdef DM_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        // Weak, so the web context does not keep the view alive; freed by free_weak_ref when the
        // connection goes.
        auto* ref = new GWeakRef;
        g_weak_ref_init(ref, view);
        g_signal_connect_data(web, "automation-started", G_CALLBACK(on_automation_started), ref, free_weak_ref,
                              GConnectFlags(0));
    }
#else
    (void)automation;
    (void)view;
#endif
}

// The shell's own scripts, then each facility's, injected before the page's; and the handler of
// the page's messages.
Result<GObjectPtr<WebKitUserContentManager>> make_content_manager(const std::vector<Facility>& facilities) {
    auto content = adopt(webkit_user_content_manager_new());
    // Core scripts first, then each facility's in registration order; this list is the injection
    // order.
    std::vector<std::string> scripts = core_scripts;
    for (const auto& f : facilities) scripts.insert(scripts.end(), f.scripts.begin(), f.scripts.end());
    for (const auto& name : scripts) {
        std::string source(script_source(name));
        // An empty source counts as missing and fails the whole build.
        if (source.empty()) return fail("the shell script " + name + " is not embedded");
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        // The content manager keeps the script, so our reference goes at once.
        webkit_user_script_unref(script);
    }
    // Registered in the default script world; a refusal fails the build.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler,
                                                                               nullptr))
        return fail("cannot register the page's message handler");
    return content;
}

GObjectPtr<WebKitWebView> make_view(WebKitWebContext* web, WebKitUserContentManager* content, bool automation,
                                    const WindowConfig& wc) {
    // adopt sinks the floating reference of the new view, so this pointer owns it.
    auto view = adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                                   content, "is-controlled-by-automation", automation, nullptr)));
    // Decided once, at creation, from the machine's render nodes and environment.
    if (renders_in_software(machine_rendering()))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Config channels run from 0 to 255 and GDK's from 0 to 1. Example: 255 gives 1.0 and 51 gives
    // 0.2.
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
    // The size request makes the configured size the view's minimum, so the window cannot shrink
    // below it.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_window_set_resizable(window.get(), wc.resizable);
    if (wc.center) gtk_window_set_position(window.get(), GTK_WIN_POS_CENTER);
    auto css = adopt(gtk_css_provider_new());
    char rule[64];
    // Alpha is not used here. Example: r=16, g=32, b=48 gives "#102030", and the longest rule fits
    // easily in 64 bytes.
    g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", wc.background.r, wc.background.g,
               wc.background.b);
    // Paints the window behind the view in the page's colour, matching the view background set in
    // make_view.
    gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window.get())), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window keeps a reference of its own to the view.
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
    return window;
}

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context) {
    // Checked before GTK is touched, so a builder without a handler fails without opening the
    // display.
    if (!m_invoke) return fail("no command handler installed");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    use_even_text_spacing(gdk_display_get_default(), gtk_settings_get_default());
    // m_states and m_facilities are moved out, so a builder serves one build.
    std::unique_ptr<Shell> shell(new Shell(std::move(context), std::move(m_states), std::move(m_facilities), m_invoke));
    const WindowConfig& wc = shell->context().config.window;
    const bool automation = wants_automation();

    // Built before the view, which takes the content manager at creation.
    auto content = make_content_manager(shell->m_facilities);
    if (!content) return fail(content.error());
    shell->m_content = std::move(content.value());
    WebKitWebContext* web = webkit_web_context_get_default();
    shell->m_view = make_view(web, shell->m_content.get(), automation, wc);
    // Comes after the view, since automation keeps a weak reference to it.
    set_up_web_context(web, shell->m_context, automation, shell->m_view.get());
    shell->m_window = make_window(wc, shell->m_view.get());

    Shell* s = shell.get();  // the handlers are disconnected when the window closes (close_down)
    // The detail matches the handler name registered in make_content_manager, so only its messages
    // arrive here.
    g_signal_connect(s->m_content.get(), "script-message-with-reply-received::dunmarrow",
                     G_CALLBACK(ShellCallbacks::on_message), s);
    g_signal_connect(s->m_view.get(), "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), s);
    g_signal_connect(s->m_view.get(), "button-press-event", G_CALLBACK(ShellCallbacks::on_button_press), s);
    g_signal_connect(s->m_view.get(), "close", G_CALLBACK(ShellCallbacks::on_view_close), s);
    g_signal_connect(s->m_window.get(), "destroy", G_CALLBACK(ShellCallbacks::on_window_destroy), s);
    // Set after every handler is connected; on_window_destroy and close_down clear it.
    s->m_open = true;

    std::string start = start_address(s->context());
    // Loaded before the window is shown; on_decide_policy lets it through as an address on the
    // page's origin.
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

// close_down may already have run from run(); each of its steps checks what is still held, so a
// second pass has nothing left to release.
Shell::~Shell() { close_down(); }

void Shell::run() {
    // Blocks until on_window_destroy calls gtk_main_quit.
    gtk_main();
    close_down();
}

// After the window is gone: no handler of ours stays connected, what is queued for the view is
// run (and drops itself, the view being gone), and our references go.
void Shell::close_down() {
    m_open = false;
    // Disconnected first, so no handler reaches a Shell that is being taken apart.
    if (m_content) g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        // A window that is already destroyed is not realized, so it is not destroyed twice.
        if (gtk_widget_get_realized(GTK_WIDGET(m_window.get()))) gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    }
    // Bounded: a task still running may keep queueing progress for the closed view.
    for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    // Window, then view, then content: the reverse of construction.
    m_window.reset();
    m_view.reset();
    m_content.reset();
    // The last copied press is freed and cleared, so a later call frees nothing twice.
    if (m_last_press) gdk_event_free(m_last_press);
    m_last_press = nullptr;
}

// Runs the task on the shared pool rather than on the window thread.
void Shell::spawn(std::function<void()> task) { shared_pool().spawn(std::move(task)); }

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    // Only queues; delivery waits for the outbox's next batch.
    m_outbox.post({std::string(event), json_text(payload)});
}

std::shared_ptr<Reply> Shell::reply_for(WebKitScriptMessageReply* web_reply) {
    // The holder is shared by every copy of the Reply and by each queued answer; the last one
    // releases the WebKit reply on the main thread.
    auto holder = std::make_shared<WebReply>(web_reply);
    // The answer goes back as plain text, which the page-side bridge decodes: no script value of
    // ours is ever made, so none can be given to another script engine of the process.
    return std::make_shared<Reply>([this, holder](Answer answer) {
        // reply_text runs on the sender's thread; the WebKit call itself waits for the main
        // thread.
        run_on_main([this, holder, text = reply_text(answer)] {
            m_outbox.deliver_waiting();  // an install's last progress comes before its answer
            // Once the view is gone, the answer is dropped.
            if (view()) webkit_script_message_reply_return_error_message(holder->reply, text.c_str());
        });
    });
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
    for (const auto& l : m_listeners) {
        if (l.event != event) continue;
        // Each matching listener gets its own evaluation, with the event name re-encoded and
        // payload_json spliced in unchanged.
        run_callback(l.handler, R"({"event":)" + json_text(event) + R"(,"id":)" + std::to_string(l.id) +
                                    R"(,"payload":)" + payload_json + "}");
    }
}

bool Shell::deliver_events(const std::vector<EventOutbox::Event>& events) {
    WebKitWebView* v = view();
    if (!v) return false;
    // Built from the batch and the current listeners; an empty script means nothing to send and no
    // completion.
    const std::string script = events_script(events, m_listeners);
    if (script.empty()) return false;
    // WebKit answers every evaluation once, also with an error when the page has gone.
    auto* self = new std::weak_ptr<Shell*>(m_self);
    webkit_web_view_evaluate_javascript(
        v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taken back into a unique_ptr first, so the weak copy is freed even when the Shell is
            // gone.
            std::unique_ptr<std::weak_ptr<Shell*>> self(static_cast<std::weak_ptr<Shell*>*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            // Reports the batch as landed, whether or not the script succeeded.
            if (auto shell = self->lock())
                guarded("events reaching the page", [&] { (*shell)->m_outbox.caught_up(); });
        },
        self);
    return true;
}

void Shell::run_callback(std::uint32_t callback, const std::string& json_data) {
    WebKitWebView* v = view();
    // With no view there is no call; the script is evaluated without waiting for a result.
    if (!v) return;
    std::string script = "window.__DUNMARROW__&&window.__DUNMARROW__.runCallback(" + std::to_string(callback) + "," +
                         json_data + ")";
    webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

PageOrigin Shell::page_origin() const {
    WebKitWebView* v = view();
    const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
    std::string_view u = uri ? uri : "";
    // The page's current address decides, not the one first loaded.
    return on_page_origin(u, context()) ? PageOrigin::embedded : PageOrigin::outside;
}

void Shell::handle_message(std::string_view text, std::shared_ptr<Reply> reply) {
    auto message = parse_page_message(text);
    if (!message) {
        reply->send(Answer::failure(message.error()));
        return;
    }
    std::string name = std::move(message->cmd);
    nlohmann::json args = std::move(message->args);
    // Facility commands carry their own check; plain commands need the embedded page.
    if (name.rfind("plugin:", 0) == 0) {
        facility_call(name, args, reply);
        return;
    }
    // The launcher's own commands come only from the embedded page.
    if (page_origin() != PageOrigin::embedded) {
        // Refused like an unknown command.
        reply->send(Answer::failure(command_not_found_text(name)));
        return;
    }
    CommandCall call{name, std::move(args), context().config.window.label, reply};
    // The invoke handler answers through reply; false means it has no such command.
    if (!m_invoke(std::move(call), *this)) reply->send(Answer::failure(command_not_found_text(name)));
}

void Shell::facility_call(const std::string& name, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    if (name == channel_fetch_command) {  // the page's fetch of channel data passes unchecked
        channel_fetch(args, reply);
        return;
    }
    // Checked against the window label and the page's current origin.
    if (!command_allowed(name, context().config.window.label, page_origin())) {
        reply->send(Answer::failure(refusal_text(name)));
        return;
    }
    std::string_view rest = std::string_view(name).substr(7);
    auto bar = rest.find('|');
    // Example: "plugin:event|listen" gives "event" and "listen".
    std::string_view facility = rest.substr(0, bar), command = rest.substr(bar + 1);
    for (auto& f : m_facilities) {
        if (f.name == facility) {
            f.handle(*this, command, args, reply);
            return;
        }
    }
    core_facility(facility, command, args, reply);
    // Reached only for a facility name that is neither registered nor core.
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
        reply->send(Answer::failure(not_supported_text(full)));
    }
}

void Shell::event_command(std::string_view command, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    const std::string full = "plugin:event|" + std::string(command);
    // Returns void, so each check can return bad(...) directly.
    auto bad = [&](const char* key, const char* why) { reply->send(Answer::failure(argument_error_text(full, key, why))); };
    // Example: args of [1,2] fail here for every command, even an unsupported one.
    if (!args.is_object()) return bad("event", "expected an object of arguments");
    auto event = args.find("event");
    if (command == "listen" || command == "unlisten" || command == "emit") {
        // Only the three known commands need an event name; the others fall through to
        // unsupported.
        if (event == args.end() || !event->is_string()) return bad("event", "expected a string");
    }
    if (command == "listen") {
        auto handler = args.find("handler");
        // is_number_unsigned rejects negative and fractional numbers.
        if (handler == args.end() || !handler->is_number_unsigned()) return bad("handler", "expected a callback id");
        // Post-increment: the page gets this id back for a later unlisten.
        std::uint32_t id = m_next_listener++;
        m_listeners.push_back({id, event->get<std::string>(), handler->get<std::uint32_t>()});
        reply->send(Answer::success(id));
    } else if (command == "unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned()) return bad("eventId", "expected a listener id");
        // An id that no listener holds removes nothing and still succeeds.
        std::erase_if(m_listeners, [&](const Listener& l) { return l.id == id->get<std::uint32_t>(); });
        reply->send(Answer::success(nullptr));
    } else if (command == "emit") {
        auto payload = args.find("payload");
        // Delivered at once through deliver_event, bypassing the outbox; a missing payload becomes
        // null.
        deliver_event(event->get<std::string>(), payload == args.end() ? "null" : json_text(*payload));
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
        // Answered before the window starts closing.
        reply->send(Answer::success(nullptr));
        gtk_window_close(w);
        return;
    } else if (command == "start_dragging") {
        const GdkEvent* press = m_last_press;
        // Needs the last copied press to be a primary-button press.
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
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
        }
    } else {
        reply->send(Answer::failure(not_supported_text("plugin:window|" + std::string(command))));
        return;
    }
    // Success for minimize, a started drag and the maximise toggle, including the toggle that does
    // nothing on a fixed-size window.
    reply->send(Answer::success(nullptr));
}

std::uint64_t Shell::channel_send(std::uint32_t channel, const nlohmann::json& message) {
    // Indices run across all channels, so the channel and index pair names one stored message.
    std::uint64_t index = m_next_channel_index++;
    m_channel_messages.push_back({channel, index, json_text(message)});
    // The page's callback learns only the index and fetches the text itself.
    run_callback(channel, R"({"index":)" + std::to_string(index) + "}");
    return index;
}

void Shell::channel_fetch(const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    const std::string name(channel_fetch_command);
    // Both ids must be unsigned integers; the channel is checked before the index.
    if (!args.is_object() || !args.contains("channel") || !args["channel"].is_number_unsigned())
        return void(reply->send(Answer::failure(argument_error_text(name, "channel", "expected a channel id"))));
    if (!args.contains("index") || !args["index"].is_number_unsigned())
        return void(reply->send(Answer::failure(argument_error_text(name, "index", "expected a message index"))));
    auto channel = args["channel"].get<std::uint32_t>();
    auto index = args["index"].get<std::uint64_t>();
    auto it = std::find_if(m_channel_messages.begin(), m_channel_messages.end(),
                           [&](const ChannelMessage& m) { return m.channel == channel && m.index == index; });
    // Unknown pairs and pairs already fetched end here.
    if (it == m_channel_messages.end()) return void(reply->send(Answer::failure("no such channel message")));
    Answer answer{true, std::move(it->json)};
    // Erased after the text is moved out, so each message is fetched at most once.
    m_channel_messages.erase(it);
    reply->send(std::move(answer));
}

}  // namespace dm
