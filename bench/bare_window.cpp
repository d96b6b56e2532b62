// The floor of the window benchmark: a bare WebKitGTK window of the launcher's size and
// background colour, showing one word of text, rendering as the launcher renders on this machine
// (hardware acceleration NEVER where the launcher turns it off), every other setting at its default.
//
//   bench_bare_window              as the launcher renders
//   bench_bare_window --default    the engine's default acceleration policy
//   bench_bare_window --ring       with the launcher's server light (8 px dot, the endless ping ring)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "shell/render_policy.h"

// The light as the page draws it: a ring that grows to twice its size and fades, once a second.
constexpr const char* ring =
    "<style>@keyframes ping{75%,100%{transform:scale(2);opacity:0}}</style>"
    "<span style='position:absolute;left:120px;top:580px;width:8px;height:8px;display:flex'>"
    "<span style='position:absolute;inset:0;border-radius:50%;background:#3ddc84;opacity:.6;"
    "animation:ping 1s cubic-bezier(0,0,.2,1) infinite'></span>"
    "<span style='position:relative;width:8px;height:8px;border-radius:50%;background:#3ddc84'></span></span>";

int main(int argc, char** argv) {
    const bool engine_default = argc > 1 && std::strcmp(argv[1], "--default") == 0;
    const bool with_ring = argc > 1 && std::strcmp(argv[1], "--ring") == 0;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 620);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (!engine_default && dm::renders_in_software(dm::machine_rendering()))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA background{0x14 / 255.0, 0x11 / 255.0, 0x0f / 255.0, 1};
    webkit_web_view_set_background_color(view, &background);
    gtk_widget_set_size_request(GTK_WIDGET(view), 960, 620);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const std::string page = std::string("<body style='background:#1c1a19;color:#f4efe6'>Dunmarrow") +
                             (with_ring ? ring : "") + "</body>";
    webkit_web_view_load_html(view, page.c_str(), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
