// The screen capture: a borderless, always-on-top window over the whole
// screen showing a frozen snapshot, on which the user drags out a rectangle
// and takes it as a picture. The mouse and key logic is CaptureController's
// (authoring/capture_model.h); this window draws and routes events.
#pragma once
#include <wx/wx.h>

#include <optional>
#include <string>

#include "authoring/capture_model.h"

namespace authoring::ui {

// Freezes the screen and shows the capture window modally; returns 1 when a
// picture was taken (in result mode 1 its BMP bytes are then in
// state().capture.capturedBmp, otherwise it is on the clipboard), 0 when the
// user left without one. init_globals must have run.
int run_screen_capture(bool drawCursor = false, Colour frameColour = kDefaultFrameColour,
                       Colour infoFrameColour = 0, Colour infoTextColour = 0, int resultMode = 0);

// The editor's capture button: a capture in result mode 1 whose picture is
// encoded as JPEG. The JPEG's bytes, or nullopt when the user took no picture
// or it could not be encoded (the user is told then). No file is written: a
// copy of part of the screen is left nowhere.
std::optional<std::string> capture_to_jpeg();

class CaptureWindow : public wxDialog, public CaptureView {
 public:
  explicit CaptureWindow(CaptureState& state);
  ~CaptureWindow() override;

  // The capture window being shown, nullptr when none.
  static CaptureWindow* current();
  CaptureController& controller() { return controller_; }

  // The hint panel.
  wxPanel* 图片框1 = nullptr;

  // CaptureView
  CaptureSize screen_size() override;
  PointerShape pointer_shape() override { return shape_; }
  void set_pointer_shape(PointerShape shape) override;
  void redraw() override;
  void refresh_panel() override;
  void capture_mouse() override;
  void release_mouse() override;
  CaptureRect panel_rect() override;
  void move_panel_left(int left) override;
  void close() override;
  std::string snapshot_bmp(const CaptureRect& r) override;
  bool snapshot_to_clipboard(const CaptureRect& r) override;

 private:
  void init_capture_window();
  void slide_in_panel();
  void bind_events();
  void on_paint();
  void draw_selection_info(wxDC& dc);
  void draw_hint_panel(wxDC& dc);
  bool pointer_over_panel();

  CaptureState& s_;
  CaptureController controller_;
  wxBitmap snapshot_;
  wxImage snapshotImage_;  // the same pixels, for reading colours
  wxBitmap panelBitmap_;
  wxCursor capturePointer_;
  wxFont guiFont_;
  PointerShape shape_ = PointerShape::Capture;
};

}  // namespace authoring::ui
