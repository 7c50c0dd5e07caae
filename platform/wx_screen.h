// The screen's pixels, read from the X server. A toolkit screen context on
// GTK 3 leaves every later read of the screen showing what the first one
// saw, so the screen is read here instead.
#pragma once
#include <wx/image.h>

namespace platform {

// The pixels of the screen rectangle (x, y, width, height), clipped to the
// screen. An invalid image when the screen cannot be read: no X display (a
// Wayland session needs GDK_BACKEND=x11), an empty rectangle, or a failed
// read.
wxImage read_screen(int x, int y, int width, int height);

}  // namespace platform
