// With QS_SCREENSHOT_DIR set, GUI tests save their window as it is on screen.
#pragma once
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/wx.h>

#include <cstdlib>
#include <string>

#include "platform/wx_app.h"
#include "platform/wx_text.h"

inline void save_screenshot(wxWindow* w, const std::string& name) {
  const char* dir = std::getenv("QS_SCREENSHOT_DIR");
  if (!dir) return;
  platform::pump_wait(300);
  wxScreenDC dc;
  wxRect rect = w->GetScreenRect();
  wxBitmap shot(rect.GetSize());
  wxMemoryDC mem(shot);
  mem.Blit(0, 0, rect.width, rect.height, &dc, rect.x, rect.y);
  mem.SelectObject(wxNullBitmap);
  shot.SaveFile(platform::wx_utf8(std::string(dir) + "/" + name), wxBITMAP_TYPE_PNG);
}
