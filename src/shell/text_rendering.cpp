#include "shell/text_rendering.h"

#include <string>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace dm {

bool desktop_serves_settings(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(x));
        return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
    }
#endif
    return true;
}

void use_even_text_spacing(GdkDisplay* display, GtkSettings* settings) {
    if (desktop_serves_settings(display)) return;
    g_object_set(settings, "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", nullptr);
}

}  // namespace dm
