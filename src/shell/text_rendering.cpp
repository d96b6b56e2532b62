/*
 * Asks for slight text hinting on an X display that no desktop settings manager serves, treating
 * the display as served when any client owns the XSETTINGS selection of its default screen.
 */
#include "shell/text_rendering.h"

#include <string>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace dm {

#ifdef GDK_WINDOWING_X11
bool x_settings_manager_serves(_XDisplay* display) {
    // For default screen 0 the selection name is _XSETTINGS_S0.
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}
#endif

void use_even_text_spacing(GdkDisplay* display, GtkSettings* settings) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display) && !x_settings_manager_serves(GDK_DISPLAY_XDISPLAY(display)))
        g_object_set(settings, "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", nullptr);
#endif
}

}  // namespace dm
