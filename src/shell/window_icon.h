// The window's icon: the emblem at 32 by 32 px, the PNG of icons/32x32.png, which the build
// embeds. A PNG needs nothing beyond the toolkit's own image code, where drawing the page's SVG
// emblem at start-up loaded the SVG renderer and its libraries (about 18 MiB resident) for one
// small picture.
#pragma once

#include <cstddef>

namespace dm {

extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;

}  // namespace dm
