// Slight hinting on a display whose desktop names no font settings; the desktop's own otherwise.
#include "shell/text_rendering.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace dm {
namespace {

std::string hint_style(GtkSettings* settings) {
    gchar* style = nullptr;
    g_object_get(settings, "gtk-xft-hintstyle", &style, nullptr);
    std::string out = style ? style : "";
    g_free(style);
    return out;
}

TEST(TextRendering, SlightHintingOnlyWhereNoSettingsManagerServesTheDisplay) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display to open";
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) GTEST_SKIP() << "not an X display";
    GtkSettings* settings = gtk_settings_get_default();
    ASSERT_FALSE(desktop_serves_settings(display)) << "this display has a settings manager already";

    g_object_set(settings, "gtk-xft-hintstyle", "hintmedium", nullptr);  // the toolkit's fallback
    use_even_text_spacing(display, settings);
    EXPECT_EQ(hint_style(settings), "hintslight");

    // A settings manager of the desktop: its choice stands.
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Window manager = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(x));
    XSetSelectionOwner(x, XInternAtom(x, selection.c_str(), False), manager, CurrentTime);
    XSync(x, False);
    g_object_set(settings, "gtk-xft-hintstyle", "hintfull", nullptr);
    EXPECT_TRUE(desktop_serves_settings(display));
    use_even_text_spacing(display, settings);
    EXPECT_EQ(hint_style(settings), "hintfull");
    XDestroyWindow(x, manager);
    XSync(x, False);
}

}  // namespace
}  // namespace dm
