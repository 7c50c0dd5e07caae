/*
 * Reaches GTK directly, through functions looked up by name with toolkit_function, to set what
 * screen readers read and to steer the keyboard focus where wx offers no call. The helpers first
 * map a wx window to the widget that really takes the focus, then to that widget's accessible
 * object, on which a name is set. Each toolkit call is guarded, so a lookup that yields null makes
 * the function do nothing or return false or null. WxStatusBar keeps one static label per field
 * and places them again whenever the field layout, font, size or text changes.
 */
#include "platform/wx_access.h"

#include <wx/dataview.h>
#include <wx/pickerbase.h>
#include <wx/webview.h>

#include <algorithm>

#include "platform/wx_toolkit.h"

namespace platform {

namespace {

// The widget that takes the focus: the text view of a multi-line box, the
// button of a picker, the engine of a web view, the control itself otherwise.
void* focus_widget(wxWindow* w) {
  if (!w) return nullptr;
  // wx wraps the engine's own widget in a scrolled window.
  if (auto* view = dynamic_cast<wxWebView*>(w)) return view->GetNativeBackend();
  // A picker is replaced by its picker control and then goes on down the checks, so its button's
  // connect widget is what is used.
  if (auto* picker = dynamic_cast<wxPickerBase*>(w)) w = picker->GetPickerCtrl();
  if (auto* list = dynamic_cast<wxDataViewCtrl*>(w)) return list->GtkGetTreeView();
  // When wx gives no connect widget, the window's own handle is the widget.
  void* widget = w->GetConnectWidget();
  return widget ? widget : w->GetHandle();
}

void* accessible_of(void* widget) {
  // The lookup runs once, on the first call; a null result makes every call return null.
  static auto get = toolkit_function<void* (*)(void*)>("gtk_widget_get_accessible");
  return widget && get ? get(widget) : nullptr;
}

void set_name(void* widget, const wxString& name) {
  static auto set = toolkit_function<void (*)(void*, const char*)>("atk_object_set_name");
  // utf8_str's buffer lives until the end of the full expression, so it outlasts the call.
  if (void* a = accessible_of(widget); a && set) set(a, name.utf8_str());
}

void* inner_toolbar(wxToolBar* bar) {
  static auto child = toolkit_function<void* (*)(void*)>("gtk_bin_get_child");
  // The wx widget is an event box around the toolkit's tool bar.
  return bar && bar->GetHandle() && child ? child(bar->GetHandle()) : nullptr;
}

// The button inside the tool item at `pos`; null for separators and controls.
void* tool_button(wxToolBar* bar, int pos) {
  static auto nth = toolkit_function<void* (*)(void*, int)>("gtk_toolbar_get_nth_item");
  static auto child = toolkit_function<void* (*)(void*)>("gtk_bin_get_child");
  const wxToolBarToolBase* tool = bar->GetToolByPos(pos);
  void* toolbar = inner_toolbar(bar);
  // Only tools that are buttons have a button to name; the wx position is used as the GTK item
  // index, so both must count items the same way.
  if (!tool || !tool->IsButton() || !toolbar || !nth || !child) return nullptr;
  void* item = nth(toolbar, pos);
  // The tool item is a bin holding the button, so its child is the result.
  return item ? child(item) : nullptr;
}

wxString without_colon(wxString text) {
  text.Trim();
  // Example: "Name: " trims to "Name:" and then to "Name"; only one colon, full-width or ASCII, is
  // removed.
  if (text.EndsWith(wxS("：")) || text.EndsWith(wxS(":"))) text.RemoveLast();
  return text;
}

}  // namespace

void set_accessible_name(wxWindow* w, const wxString& name) { set_name(focus_widget(w), name); }

bool holds_keyboard_focus(wxWindow* w) {
  static auto toplevel = toolkit_function<void* (*)(void*)>("gtk_widget_get_toplevel");
  static auto focus_of = toolkit_function<void* (*)(void*)>("gtk_window_get_focus");
  static auto is_ancestor = toolkit_function<int (*)(void*, void*)>("gtk_widget_is_ancestor");
  void* widget = w ? w->GetHandle() : nullptr;
  if (!widget || !toplevel || !focus_of || !is_ancestor) return false;
  void* focus = focus_of(toplevel(widget));
  // Example: a text box inside panel `w` holds the focus; the panel is its ancestor, so the result
  // is true.
  return focus && (focus == widget || is_ancestor(focus, widget));
}

void move_focus_on(wxWindow* w, bool forward) {
  static auto toplevel = toolkit_function<void* (*)(void*)>("gtk_widget_get_toplevel");
  static auto emit = toolkit_function<void (*)(void*, const char*, ...)>("g_signal_emit_by_name");
  const int tab_forward = 0, tab_backward = 1;  // GtkDirectionType
  void* widget = w ? w->GetHandle() : nullptr;
  // The signal goes to the top-level window, which moves its focus as a Tab or Shift+Tab press
  // would.
  if (widget && toplevel && emit) emit(toplevel(widget), "move-focus", forward ? tab_forward : tab_backward);
}

void give_keyboard_focus(wxWindow* w) {
  static auto grab = toolkit_function<void (*)(void*)>("gtk_widget_grab_focus");
  static auto toplevel = toolkit_function<void* (*)(void*)>("gtk_widget_get_toplevel");
  static auto set_visible = toolkit_function<void (*)(void*, int)>("gtk_window_set_focus_visible");
  if (!w) return;
  // Only a web view with its engine widget and grab available is grabbed directly; every other
  // window goes through SetFocus.
  if (void* engine = dynamic_cast<wxWebView*>(w) ? focus_widget(w) : nullptr; engine && grab)
    grab(engine);
  else
    w->SetFocus();
  void* widget = w->GetHandle();
  // Focus-visible on the top-level window makes it draw the focus indicator even after a mouse or
  // program focus change.
  if (widget && toplevel && set_visible) set_visible(toplevel(widget), 1);
}

void clear_keyboard_focus(wxWindow* top) {
  static auto set_focus = toolkit_function<void (*)(void*, void*)>("gtk_window_set_focus");
  // Passing null as the focus widget empties the window's focus.
  if (top && top->GetHandle() && set_focus) set_focus(top->GetHandle(), nullptr);
}

void set_keyboard_stop(wxWindow* w, bool stop) {
  static auto set_can_focus = toolkit_function<void (*)(void*, int)>("gtk_widget_set_can_focus");
  // Both the handle and the focus widget are set; for a plain control they can be the same widget,
  // which is then set twice.
  if (!w || !set_can_focus) return;
  // The control and, where wx wraps it, the wrapper, which would take the focus in its place.
  for (void* widget : {static_cast<void*>(w->GetHandle()), focus_widget(w)})
    if (widget) set_can_focus(widget, stop ? 1 : 0);
}

void label_box(wxStaticText* label, wxWindow* box) {
  static auto tie = toolkit_function<void (*)(void*, void*)>("gtk_label_set_mnemonic_widget");
  // GetLabelText drops mnemonic markers, so the name is the visible text; the GTK label is then
  // tied to the box's focus widget, the part that takes the focus.
  set_accessible_name(box, without_colon(label->GetLabelText()));
  if (tie && label->GetHandle()) tie(label->GetHandle(), focus_widget(box));
}

void name_tool(wxToolBar* bar, int tool_id, const wxString& name) {
  // An unknown id gives wxNOT_FOUND and leaves every tool unnamed.
  const int pos = bar->GetToolPos(tool_id);
  if (void* button = pos == wxNOT_FOUND ? nullptr : tool_button(bar, pos)) set_name(button, name);
}

void name_column_header(wxDataViewColumn* column, const wxString& name) {
  static auto button = toolkit_function<void* (*)(void*)>("gtk_tree_view_column_get_button");
  // The header's button is its clickable title widget; naming it changes only what is read, not
  // the title shown.
  if (column && column->GetGtkHandle() && button) set_name(button(column->GetGtkHandle()), name);
}

WxKeyboardToolBar::WxKeyboardToolBar(wxWindow* parent, const wxPoint& pos, const wxSize& size, long style)
    : wxToolBar(parent, wxID_ANY, pos, size, style) {
  // wx stops the toolkit's focus walk at a window that takes no focus and
  // has no child windows, as a bar of buttons alone is to it.
  static auto widget_type = toolkit_function<unsigned long (*)()>("gtk_widget_get_type");
  static auto lookup = toolkit_function<unsigned (*)(const char*, unsigned long)>("g_signal_lookup");
  static auto disconnect =
      toolkit_function<unsigned (*)(void*, int, unsigned, unsigned, void*, void*, void*)>("g_signal_handlers_disconnect_matched");
  // Match flags for the signal id and the user data: only the focus handler whose data is this
  // window is disconnected, so the toolkit's own focus walk reaches the bar.
  const int match_id = 1, match_data = 16;
  if (GetHandle() && widget_type && lookup && disconnect)
    disconnect(GetHandle(), match_id | match_data, lookup("focus", widget_type()), 0, nullptr, nullptr,
               static_cast<wxWindow*>(this));
}


WxStatusBar::WxStatusBar(wxWindow* parent, int fields, long style) : wxStatusBar(parent, wxID_ANY, style) {
  SetFieldsCount(fields);
  // One label per field, ellipsized at the end and not resizing itself; place_labels sets all
  // their geometry.
  for (int i = 0; i < fields; ++i)
    labels_.push_back(new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                       wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END));
  static auto role_for_name = toolkit_function<int (*)(const char*)>("atk_role_for_name");
  static auto set_role = toolkit_function<void (*)(void*, int)>("atk_object_set_role");
  // The bar's accessible object takes the status bar role, looked up by its name.
  if (void* a = accessible_of(GetHandle()); a && role_for_name && set_role) set_role(a, role_for_name("statusbar"));
  // Each resize moves the labels to the new field rectangles; Skip lets wx's own size handling run
  // too.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    place_labels();
    e.Skip();
  });
  place_labels();
}

void WxStatusBar::SetStatusWidths(int n, const int widths[]) {
  wxStatusBar::SetStatusWidths(n, widths);
  place_labels();
}

bool WxStatusBar::SetFont(const wxFont& font) {
  const bool changed = wxStatusBar::SetFont(font);
  for (wxStaticText* label : labels_) label->SetFont(font);
  place_labels();
  return changed;
}

void WxStatusBar::DoUpdateStatusText(int field) {
  // Fields added by a later SetFieldsCount have no label and are skipped here.
  if (field >= 0 && field < static_cast<int>(labels_.size())) {
    labels_[static_cast<size_t>(field)]->SetLabelText(GetStatusText(field));
    place_labels();
  }
  wxStatusBar::DoUpdateStatusText(field);
}

void WxStatusBar::place_labels() {
  for (size_t i = 0; i < labels_.size(); ++i) {
    wxRect r;
    // A field whose rectangle wx cannot give keeps its label where it was.
    if (!GetFieldRect(static_cast<int>(i), r)) continue;
    // Two pixels come off each side horizontally so the text keeps off the field edges.
    r.Deflate(2, 0);
    // Example: a 22-pixel field and a 17-pixel best height give h = 17 and a top of r.y + 2; a
    // shorter field cuts the label to its own height.
    const int h = std::min(r.height, labels_[i]->GetBestSize().y);
    // Width is at least 1, so a squeezed field never asks for a zero or negative size.
    labels_[i]->SetSize(r.x, r.y + (r.height - h) / 2, std::max(1, r.width), h);
  }
}

}  // namespace platform
