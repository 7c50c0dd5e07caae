// Tighter tool buttons for a wx toolbar on GTK, whose theme pads each button
// to about 36 pixels: a row of 20 tools would not fit a 500-pixel panel.
#pragma once
#include <wx/toolbar.h>

namespace platform {

// Gives `bar`'s buttons about 22 pixels each by a style rule of the toolkit,
// found at run time. False when the toolkit's functions could not be reached
// (the bar then keeps the theme's spacing and GTK moves what does not fit
// into an overflow menu).
bool make_toolbar_compact(wxToolBar* bar);

}  // namespace platform
