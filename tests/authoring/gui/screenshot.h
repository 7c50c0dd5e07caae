// With QS_SCREENSHOT_DIR set, GUI tests save their window as it is on screen.
#pragma once
#include <wx/wx.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/wx_app.h"
#include "platform/wx_toolkit.h"

// What the display shows of `r` (in `top`'s own coordinates) of the top-level
// window `top`, read back from the X server wherever the window manager put
// the window; freed with g_object_unref. Null when it cannot be read.
inline std::shared_ptr<void> window_pixels(wxWindow* top, const wxRect& r) {
  using platform::toolkit_function;
  auto window_of = toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
  auto read = toolkit_function<void* (*)(void*, int, int, int, int)>("gdk_pixbuf_get_from_window");
  auto unref = toolkit_function<void (*)(void*)>("g_object_unref");
  if (!top || !top->GetHandle() || !window_of || !read || !unref) return nullptr;
  void* gdk_window = window_of(top->GetHandle());
  void* shot = gdk_window ? read(gdk_window, r.x, r.y, r.width, r.height) : nullptr;
  if (!shot) return nullptr;
  return std::shared_ptr<void>(shot, unref);
}

inline void save_screenshot(wxWindow* w, const std::string& name) {
  const char* dir = std::getenv("QS_SCREENSHOT_DIR");
  if (!dir) return;
  platform::pump_wait(300);
  wxWindow* top = wxGetTopLevelParent(w);
  auto size = platform::toolkit_function<int (*)(void*)>("gdk_window_get_width");
  auto height = platform::toolkit_function<int (*)(void*)>("gdk_window_get_height");
  auto window_of = platform::toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
  auto save = platform::toolkit_function<int (*)(void*, const char*, const char*, void**, ...)>("gdk_pixbuf_save");
  if (!top || !size || !height || !window_of || !save || !window_of(top->GetHandle())) return;
  void* gdk_window = window_of(top->GetHandle());
  auto shot = window_pixels(top, wxRect(0, 0, size(gdk_window), height(gdk_window)));
  if (shot) save(shot.get(), (std::string(dir) + "/" + name).c_str(), "png", nullptr, static_cast<char*>(nullptr));
}
