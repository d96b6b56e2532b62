// Whether a desktop settings manager serves the X display, which decides the hint style.
#include "shell/text_rendering.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <string>

namespace dm {
namespace {

TEST(TextRendering, ASettingsManagerIsSeenOnlyWhileItOwnsItsSelection) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) GTEST_SKIP() << "no X display to open";
    ASSERT_FALSE(x_settings_manager_serves(x)) << "this display has a settings manager already";

    // The test stands in for a desktop's settings manager.
    Window manager = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(x));
    XSetSelectionOwner(x, XInternAtom(x, selection.c_str(), False), manager, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(x_settings_manager_serves(x));

    XDestroyWindow(x, manager);
    XSync(x, False);
    EXPECT_FALSE(x_settings_manager_serves(x)) << "the selection ends with its owner's window";
    XCloseDisplay(x);
}

}  // namespace
}  // namespace dm
