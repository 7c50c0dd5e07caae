#include "platform/wx_compact_toolbar.h"

#include <dlfcn.h>

#include <cstring>

namespace platform {

namespace {

const char* const kName = "qs-compact-toolbar";
const char* const kStyle =
    "#qs-compact-toolbar { padding: 0; }"
    "#qs-compact-toolbar toolbutton > button { padding: 1px 2px; min-height: 0; min-width: 0; margin: 0; }";

template <typename F>
F lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Adds the style rule to the screen once; true when it is there.
bool install_style() {
  static int installed = -1;
  if (installed >= 0) return installed == 1;
  installed = 0;
  auto provider_new = lookup<void* (*)()>("gtk_css_provider_new");
  auto load = lookup<int (*)(void*, const char*, long, void**)>("gtk_css_provider_load_from_data");
  auto screen_default = lookup<void* (*)()>("gdk_screen_get_default");
  auto add = lookup<void (*)(void*, void*, unsigned)>("gtk_style_context_add_provider_for_screen");
  if (!provider_new || !load || !screen_default || !add) return false;
  void* screen = screen_default();
  void* provider = provider_new();
  if (!screen || !provider) return false;
  void* error = nullptr;
  if (!load(provider, kStyle, static_cast<long>(std::strlen(kStyle)), &error)) return false;
  add(screen, provider, 800);  // application priority
  installed = 1;
  return true;
}

}  // namespace

bool make_toolbar_compact(wxToolBar* bar) {
  auto set_name = lookup<void (*)(void*, const char*)>("gtk_widget_set_name");
  if (!bar || !set_name || !bar->GetHandle() || !install_style()) return false;
  set_name(bar->GetHandle(), kName);
  return true;
}

}  // namespace platform
