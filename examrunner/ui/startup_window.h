// The start window shown while examclient starts: it takes the
// single-instance guard, reads the settings, proves that the exam bank
// opens and then hands over to ExamWindow.
#pragma once
#include <wx/wx.h>

namespace examrunner::ui {

class ExamWindow;

class StartupWindow : public wxFrame {
 public:
  StartupWindow();

  wxStaticText* 标签1;
  wxWindow* 图片框2;
  wxWindow* 图片框1;

  // False when the program is ending (another copy runs).
  bool onSplashCreated();
  // Settings, bank test, the short wait, then the main window; nullptr
  // when the program is ending.
  ExamWindow* onSplashActivated();
  bool onSplashCanClose() const { return false; }

  bool ending() const { return ending_; }

 private:
  bool ending_ = false;
};

// True when another process holds the guard `name`; otherwise this process
// holds it from now on (in the program state, until the process ends).
bool isAlreadyRunning(const char* name);

// Reads the settings file (writing the default first when it is missing)
// into the program state and settles the bank password. False when the
// bank opens with neither password: the box has been shown and the settings
// file opened for editing.
bool loadSettings();

}  // namespace examrunner::ui
