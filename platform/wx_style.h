// Compact control style: the GTK theme's paddings and minimum heights are made
// for larger controls than the programs' fixed layouts give them.
#pragma once
#include <wx/window.h>

namespace platform {

// Names `w`'s widget `name` and adds the style sheet `css` (whose rules select
// that name) for the program's screen, once per name. False when the toolkit
// offers no style sheets.
bool style_by_name(wxWindow* w, const char* name, const char* css);

// Gives `top` and every control inside it the compact style; false when the
// toolkit offers no style sheets.
bool make_window_compact(wxWindow* top);

// Keeps `w` at least `width` pixels wide where a container (a toolbar) would
// give it only its natural width.
void request_min_width(wxWindow* w, int width);

// Gives the controls of the top-level window `top` their places and sizes at
// once, at the window's present size. A window manager that reports another
// frame than the toolkit expected (because a window of another kind, such as
// a start window, was shown before) leaves the toolkit waiting for a size
// change that never comes: controls shown or moved meanwhile get no place and
// are never drawn. Does nothing while `top` is not shown.
void place_controls_now(wxWindow* top);

// Hides the caption a check box or radio button draws beside its mark, so the
// control takes only the mark's width; screen readers still read the caption.
void hide_own_caption(wxWindow* w);

}  // namespace platform
