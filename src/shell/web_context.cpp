/*
 * Serves the embedded page to WebKit through the shell's own dunmarrow scheme and decides which
 * addresses count as the page's origin. set_up_web_context registers the scheme handler and marks
 * the scheme secure and CORS-enabled. The handler answers each request with serve_page's response
 * for the embedded origin or a 404 for any other host, and it keeps its own shared AppContext. In
 * automation builds, a session asking for a view gets it through a weak reference, so a closed
 * window yields none.
 */
#include "shell/web_context.h"

#include <webkit2/webkit2.h>

#include "ipc/guard.h"
#include "platform/own_program.h"
#include "shell/gobject_ptr.h"
#include "shell/page_server.h"

namespace dm {
namespace {

constexpr const char* scheme = "dunmarrow";
constexpr std::string_view origin_prefix = "dunmarrow://localhost/";

// True for an address on the embedded page's own origin.
bool on_embedded_origin(std::string_view uri) {
    return uri.substr(0, origin_prefix.size()) == origin_prefix ||
           uri == origin_prefix.substr(0, origin_prefix.size() - 1);
}

// Development builds show the page from the development server (./dm dev) instead of the
// embedded files; every other build only ever shows the embedded page.
#ifdef DM_DEV_SERVER
constexpr bool page_from_dev_server = true;
#else
constexpr bool page_from_dev_server = false;
#endif

// What the scheme's handler needs, given to the web context as its own.
struct SchemeData {
    std::shared_ptr<const AppContext> context;
};

void finish_scheme_request(WebKitURISchemeRequest* request, const PageResponse& r) {
    // The memory stream holds its own reference to the bytes, so dropping ours at once still
    // leaves the body alive until WebKit has read it.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
    // The content type goes both on the response and into the explicit headers, because those
    // headers also carry the policy, which is added only when the page response has one.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    if (!r.content_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", r.content_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<SchemeData*>(data)->context;
    // Preset to a 500, so the request is still finished with an answer when the guarded work does
    // not get to assign r.
    PageResponse r{500, "text/plain", "the page could not be served", {}};
    guarded("serving the page", [&] {
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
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
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
    if (view) g_object_unref(view);  // the signal hands out no reference; the window still holds one
    return view;
}

void free_weak_ref(gpointer data, GClosure*) {
    auto* ref = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(ref);
    delete ref;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Dunmarrow");
    webkit_application_info_set_version(info, 0, 0, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Each session gets its own weak reference, owned and freed by its signal connection; the
    // strong reference that g_weak_ref_get returns is dropped again right after copying.
    gpointer view = g_weak_ref_get(static_cast<GWeakRef*>(data));
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, view);
    if (view) g_object_unref(view);
    g_signal_connect_data(session, "create-web-view", G_CALLBACK(on_create_web_view), ref, free_weak_ref,
                          GConnectFlags(0));
}
#endif

}  // namespace

bool on_page_origin(std::string_view uri, const AppContext& context) {
    if (on_embedded_origin(uri)) return true;
    const std::string_view dev = context.config.dev_url;
    // The dev_url prefix counts as the page's origin only in development builds, where the page
    // comes from that server.
    return page_from_dev_server && uri.substr(0, dev.size()) == dev;
}

std::string start_address(const AppContext& context) {
    if (page_from_dev_server) return context.config.dev_url;
    return std::string(origin_prefix) + context.config.window.url;
}

bool wants_automation() {
#ifdef DM_AUTOMATION
    // The flag is looked for only in automation builds; every other build answers false.
    for (const std::string& arg : own_arguments())
        if (arg == "--automation") return true;
#endif
    return false;
}

void set_up_web_context(WebKitWebContext* web, std::shared_ptr<const AppContext> context, bool automation,
                        WebKitWebView* view) {
    // The context is moved into a heap SchemeData that the web context owns and deletes through
    // the destroy notify, so the handler keeps the AppContext alive after the Shell.
    webkit_web_context_register_uri_scheme(web, scheme, on_scheme_request, new SchemeData{std::move(context)},
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
#ifdef DM_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        auto* ref = new GWeakRef;
        // A weak reference, so the web context, which outlives the view, never keeps the view
        // alive; it is cleared and freed along with the signal connection.
        g_weak_ref_init(ref, view);
        g_signal_connect_data(web, "automation-started", G_CALLBACK(on_automation_started), ref, free_weak_ref,
                              GConnectFlags(0));
    }
#else
    (void)automation;
    (void)view;
#endif
}

}  // namespace dm
