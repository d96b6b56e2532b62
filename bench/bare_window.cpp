// The floor of the window benchmark: a bare WebKitGTK window of the launcher's size and
// background colour, showing one word of text, with every web view setting at its default.
//
//   bench_bare_window
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 620);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA background{0x14 / 255.0, 0x11 / 255.0, 0x0f / 255.0, 1};
    webkit_web_view_set_background_color(view, &background);
    gtk_widget_set_size_request(GTK_WIDGET(view), 960, 620);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(view, "<body style='background:#1c1a19;color:#f4efe6'>Dunmarrow</body>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
