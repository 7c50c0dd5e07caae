// What the capture window does with the mouse and keys, free of any window:
// the selection rectangle, its handles, hit testing, the drag states, and
// the texts of the information box and the hint panel. The window supplies a
// CaptureView; tests supply a fake one.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "authoring/capture_state.h"

namespace authoring {

// Swaps left/right and top/bottom where they are out of order.
void normalise_rect(CaptureRect& r);
// Normalises `r` in place, then tests left <= x <= right, top <= y <= bottom.
bool point_in_rect(CaptureRect& r, int x, int y);
// New left and top; the size stays.
void move_rect_to(CaptureRect& r, int left, int top);
// The eight 5x5 handle boxes around the (normalised) rectangle `r`.
std::array<CaptureRect, 8> place_handles(const CaptureRect& r);
// The shape shown over handle n (1 to 8).
PointerShape handle_pointer(int handle);

// The selection clamped to a screen of w x h; nullopt-like empty result is
// reported through the return value: false when nothing of it is on screen.
bool clamp_to_screen(CaptureRect& r, int w, int h);

struct CaptureSize {
  int width = 0, height = 0;
};

// The capture window as the model sees it. Coordinates are screen pixels.
class CaptureView {
 public:
  virtual ~CaptureView() = default;
  virtual CaptureSize screen_size() = 0;
  virtual PointerShape pointer_shape() = 0;
  virtual void set_pointer_shape(PointerShape shape) = 0;
  // Shows the snapshot with the frame, the handles and, during a drag, the
  // information box (the window reads the state to draw).
  virtual void redraw() = 0;
  virtual void refresh_panel() = 0;
  virtual void capture_mouse() = 0;
  virtual void release_mouse() = 0;
  // The hint panel's place and size, in screen pixels.
  virtual CaptureRect panel_rect() = 0;
  virtual void move_panel_left(int left) = 0;
  // Ends the capture (the window closes; the model decides beforehand).
  virtual void close() = 0;
  // `r` (on screen, normalised) cut out of the snapshot as a BMP file; empty
  // on failure.
  virtual std::string snapshot_bmp(const CaptureRect& r) = 0;
  // `r` cut out of the snapshot and put on the clipboard; false on failure.
  virtual bool snapshot_to_clipboard(const CaptureRect& r) = 0;
};

// Key codes the capture window reacts to, and modifier bits.
enum CaptureKey : int { KeyEnter = 13, KeyEscape = 27, KeyLeft = 37, KeyUp = 38, KeyRight = 39, KeyDown = 40, KeyDelete = 46 };
enum CaptureModifier : int { ModCtrl = 1, ModShift = 2, ModAlt = 4 };

class CaptureController {
 public:
  CaptureController(CaptureState& state, CaptureView& view) : s_(state), v_(view) {}

  // At window creation: no selection, no press, result 0.
  void reset_capture_state();

  void on_capture_left_down(int x, int y);
  void on_capture_mouse_move(int x, int y);
  void on_capture_left_up(int x, int y);
  // Right button up; also ESC, Delete, close requests and finishing.
  void drop_selection();
  void on_capture_key_down(int code, int modifiers);
  // True when the window may close; with a selection it drops it instead.
  bool on_capture_may_close();
  // Double click at (x, y), or Enter: takes the picture when (x, y) lies in
  // the selection.
  void finish_capture(int x, int y);
  void on_hint_panel_mouse_move(int x, int y);

  // The last pointer position the window reported.
  CapturePoint pointer() const { return pointer_; }
  bool closed() const { return closed_; }

 private:
  void hit_test_selection(int x, int y);
  void set_pointer(PointerShape shape);
  void close();

  CaptureState& s_;
  CaptureView& v_;
  CapturePoint pointer_;
  bool closed_ = false;
};

// The information box beside the pointer during a drag: where its text
// starts, its six lines (GBK), and its frame (right and bottom exclusive).
struct SelectionInfo {
  int x = 0, y = 0;
  std::vector<std::string> lines;
  CaptureRect frame;
};
SelectionInfo selection_info(const CaptureRect& selection, int mx, int my, int screen_width);

// The hint panel's colour line for a pixel (GBK).
std::string pixel_colour_line(int red, int green, int blue);

// The hint panel's instruction texts (GBK) for the current state, with the
// rows they are drawn in.
struct HintText {
  std::string text;
  int top = 0, bottom = 0;
};
std::vector<HintText> hint_texts(const CaptureState& s);

// The panel's left edge when the pointer is at x: the half of the screen the
// pointer is not in, 8 pixels from the edge.
int panel_left_for_pointer(int x, int screen_width, int panel_width);

// The colour the overlay shows at (x, y): the frame colour on the frame and
// the handles of a selection being shown, else `snapshot_pixel`.
Colour overlay_colour_at(const CaptureState& s, int x, int y, Colour snapshot_pixel);

// Whether the overlay shows the frame and handles: while a selection exists
// or the first drag is under way.
bool selection_shown(const CaptureState& s);

}  // namespace authoring
