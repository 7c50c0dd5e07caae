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

// Moves the keyboard focus from `w`, which holds it, to the next (or the
// previous) stop of its window's Tab order, as Tab and Shift+Tab do in a
// control that does not keep those keys for itself. Nothing happens when the
// toolkit cannot be reached.
void move_focus_on(wxWindow* w, bool forward);

// Gives `w` the keyboard focus where its keys go (for a web view, its page:
// wx would give it to the frame it keeps around the page, which reads as an
// unnamed pane and passes no key on), and makes the window draw where the
// focus is from now on, also when it was last moved by the mouse or by the
// program. Only the drawing is left out when the toolkit cannot be reached.
void give_keyboard_focus(wxWindow* w);

// Leaves the window `top` with no control holding its keyboard focus, so the
// first Tab lands on the first stop of its Tab order. Nothing happens when
// the toolkit cannot be reached.
void clear_keyboard_focus(wxWindow* top);

// Whether `w` is a stop of its window's Tab order and takes the focus when
// it is clicked. Controls are stops as they are made. Nothing happens when
// the toolkit cannot be reached.
void set_keyboard_stop(wxWindow* w, bool stop);

// A group box whose caption names the group only. The toolkit would tie the
// caption to the next control as that control's label, and screen readers
// would read the caption in place of the control's own name.
class WxGroupBox : public wxStaticBox {
 public:
  WxGroupBox(wxWindow* parent, const wxString& caption, const wxPoint& pos, const wxSize& size)
      : wxStaticBox(parent, wxID_ANY, caption, pos, size) {}

 protected:
  bool GTKWidgetNeedsMnemonic() const override { return false; }
};

// A text that is no control's label (a separator between two boxes, say);
// see WxGroupBox.
class WxFreeText : public wxStaticText {
 public:
  WxFreeText(wxWindow* parent, const wxString& text, const wxPoint& pos)
      : wxStaticText(parent, wxID_ANY, text, pos) {}

 protected:
  bool GTKWidgetNeedsMnemonic() const override { return false; }
};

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
  WxStatusBar(wxWindow* parent, int fields, long style = wxSTB_DEFAULT_STYLE);
  void SetStatusWidths(int n, const int widths[]) override;
  // The fields' texts take the font too.
  bool SetFont(const wxFont& font) override;

 protected:
  void DoUpdateStatusText(int field) override;
  void DrawFieldText(wxDC&, const wxRect&, int, int) override {}

 private:
  void place_labels();
  std::vector<wxStaticText*> labels_;
};

}  // namespace platform
