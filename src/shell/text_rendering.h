// How the web view hints its text. Full or medium hinting rounds every glyph's advance to a whole
// pixel and turns the engine's subpixel placement off, so 11-12 px lines get uneven letter spacing
// and words that touch ("46 MBto download"). A desktop names its hint style through its settings
// manager; on an X server without one the toolkit falls back to medium hinting. There the launcher
// asks for slight hinting, the common desktop default, which keeps subpixel placement.
//
//   gtk_init_check(nullptr, nullptr);
//   use_even_text_spacing(gdk_display_get_default(), gtk_settings_get_default());
#pragma once

struct _XDisplay;
typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkSettings GtkSettings;

namespace dm {

// Whether a settings manager of the desktop serves this X display: the owner of the
// _XSETTINGS_S<screen> selection.
bool x_settings_manager_serves(_XDisplay* display);

// Slight hinting in `settings` where `display` is an X display that no settings manager serves;
// displays of other kinds always take the desktop's settings.
void use_even_text_spacing(GdkDisplay* display, GtkSettings* settings);

}  // namespace dm
