// What screen readers read of controls (the toolkit's accessibility layer),
// where the wx API leaves it empty, and the keyboard reach of tool bars.
#pragma once
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/wx.h>

#include <vector>

class wxDataViewColumn;

namespace platform {

// The name screen readers give `w` (its focusable part).
void set_accessible_name(wxWindow* w, const wxString& name);

// True while the keyboard focus of `w`'s window lies in `w` or inside it
// (also where the toolkit tells wx nothing, as inside a web view's page).
bool holds_keyboard_focus(wxWindow* w);

// `box` reads as `label`'s text (without a closing colon) and is tied to it
// as the label's target.
void label_box(wxStaticText* label, wxWindow* box);

// The button of `bar` with id `tool_id` reads as `name`.
void name_tool(wxToolBar* bar, int tool_id, const wxString& name);

// A column's header reads as `name` (its visible title is left as it is).
void name_column_header(wxDataViewColumn* column, const wxString& name);

// A tool bar that is a stop in its window's Tab order. Tab enters it at its
// first control, the arrow keys move within it and Tab leaves it, as GTK's own
// tool bars do.
class WxKeyboardToolBar : public wxToolBar {
 public:
  WxKeyboardToolBar(wxWindow* parent, const wxPoint& pos, const wxSize& size, long style);
  bool AcceptsFocusFromKeyboard() const override { return true; }
};

// A status bar whose fields are text labels, so screen readers read them; it
// reads as a status bar.
class WxStatusBar : public wxStatusBar {
 public:
  WxStatusBar(wxWindow* parent, int fields);
  void SetStatusWidths(int n, const int widths[]) override;

 protected:
  void DoUpdateStatusText(int field) override;
  void DrawFieldText(wxDC&, const wxRect&, int, int) override {}

 private:
  void place_labels();
  std::vector<wxStaticText*> labels_;
};

}  // namespace platform
