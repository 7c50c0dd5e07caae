/*
 * Applies GTK style sheets and widget tweaks to wx windows through GTK functions found at run
 * time; each call does nothing, or returns false, when a needed symbol or native handle is
 * missing. style_by_name sets a widget's name and relies on add_screen_style to install the
 * matching sheet for the whole screen once per name.
 */
#include "platform/wx_style.h"

#include <cstring>
#include <set>
#include <string>

#include "platform/wx_toolkit.h"

namespace platform {

namespace {

const char* const kCompactName = "qs-compact";
// Only windows named qs-compact take these rules, so the toolkit's own
// dialogs keep the theme's sizes.
const char* const kCompactStyle =
    "#qs-compact button { padding: 0 4px; min-height: 0; min-width: 0; }"
    "#qs-compact combobox button { padding: 0 2px 0 4px; min-height: 0; }"
    "#qs-compact combobox arrow { min-width: 10px; min-height: 10px; }"
    "#qs-compact entry { padding: 0 3px; min-height: 0; }"
    "#qs-compact spinbutton entry { padding: 0 2px; }"
    "#qs-compact spinbutton button { padding: 0 2px; }"
    "#qs-compact checkbutton, #qs-compact radiobutton { padding: 0; min-height: 0; }"
    "#qs-compact check, #qs-compact radio { min-width: 12px; min-height: 12px; margin: 0 3px 0 0; }"
    "#qs-compact scrolledwindow textview { padding: 0; }";

bool add_screen_style(const char* name, const char* css) {
  // Names whose sheet is already installed; a repeat call returns true without adding a second
  // provider, and a name whose load failed is not recorded, so it is tried again next time.
  static std::set<std::string> installed;
  if (installed.count(name)) return true;
  auto provider_new = toolkit_function<void* (*)()>("gtk_css_provider_new");
  auto load = toolkit_function<int (*)(void*, const char*, long, void**)>("gtk_css_provider_load_from_data");
  auto screen_default = toolkit_function<void* (*)()>("gdk_screen_get_default");
  auto add = toolkit_function<void (*)(void*, void*, unsigned)>("gtk_style_context_add_provider_for_screen");
  if (!provider_new || !load || !screen_default || !add) return false;
  void* screen = screen_default();
  void* provider = provider_new();
  if (!screen || !provider) return false;
  void* error = nullptr;
  // The length comes from strlen, so css must be NUL-terminated.
  if (!load(provider, css, static_cast<long>(std::strlen(css)), &error)) return false;
  add(screen, provider, 800);  // application priority
  installed.insert(name);
  return true;
}

}  // namespace

bool style_by_name(wxWindow* w, const char* name, const char* css) {
  auto set_name = toolkit_function<void (*)(void*, const char*)>("gtk_widget_set_name");
  // The sheet is installed before the name is set, so a failed load leaves the widget's name
  // unchanged.
  if (!w || !set_name || !w->GetHandle() || !add_screen_style(name, css)) return false;
  set_name(w->GetHandle(), name);
  return true;
}

bool make_window_compact(wxWindow* top) { return style_by_name(top, kCompactName, kCompactStyle); }

}  // namespace platform

namespace platform {

void request_min_width(wxWindow* w, int width) {
  auto set_request = toolkit_function<void (*)(void*, int, int)>("gtk_widget_set_size_request");
  // A height of -1 leaves the height unrequested, so only the width is constrained.
  if (w && w->GetHandle() && set_request) set_request(w->GetHandle(), width, -1);
}

void place_controls_now(wxWindow* top) {
  struct Allocation {
    int x, y, width, height;
  };
  auto visible = toolkit_function<int (*)(void*)>("gtk_widget_get_mapped");
  auto get = toolkit_function<void (*)(void*, Allocation*)>("gtk_widget_get_allocation");
  auto allocate = toolkit_function<void (*)(void*, Allocation*)>("gtk_widget_size_allocate");
  if (!top || !top->GetHandle() || !visible || !get || !allocate || !visible(top->GetHandle())) return;
  // Reallocating the window at its current allocation makes GTK lay out its children now rather
  // than waiting for a size change.
  Allocation a{};
  get(top->GetHandle(), &a);
  allocate(top->GetHandle(), &a);
}

void hide_own_caption(wxWindow* w) {
  auto child = toolkit_function<void* (*)(void*)>("gtk_bin_get_child");
  auto hide = toolkit_function<void (*)(void*)>("gtk_widget_hide");
  auto set_no_show_all = toolkit_function<void (*)(void*, int)>("gtk_widget_set_no_show_all");
  if (!w || !w->GetHandle() || !child || !hide || !set_no_show_all) return;
  if (void* label = child(w->GetHandle())) {
    // no_show_all stops a later show-all on the control from bringing the label back; the best
    // size is then recalculated because the label no longer takes room.
    set_no_show_all(label, 1);
    hide(label);
    w->InvalidateBestSize();
  }
}

}  // namespace platform
