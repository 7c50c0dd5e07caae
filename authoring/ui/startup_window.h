// The start window shown while bankeditor starts.
#pragma once
#include <wx/wx.h>

namespace authoring::ui {

class StartupWindow : public wxFrame {
 public:
  StartupWindow();

 private:
  void start_main_window();
};

}  // namespace authoring::ui
