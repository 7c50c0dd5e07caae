/*
 * Turns the capture window's mouse and key events into changes of the shared CaptureState, acting
 * on the window only through CaptureView. A first left press anchors a corner, moves stretch it,
 * and the release makes it the selection unless it was a bare click. Later presses are classed by
 * hit_test_selection as a handle, edge or inside drag, and that class stays locked until release.
 * Escape, Delete and close requests go through drop_selection, and finish_capture takes the
 * picture before closing. The free functions give the geometry, texts and colours the window
 * draws.
 */
#include "authoring/capture_model.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/gbk.h"

namespace authoring {

void normalise_rect(CaptureRect& r) {
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
}

bool point_in_rect(CaptureRect& r, int x, int y) {
  normalise_rect(r);
  return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

// Right and bottom shift by the change in left and top before those are overwritten, so the size
// stays: (10,10,20,30) moved to (5,0) becomes (5,0,15,20).
void move_rect_to(CaptureRect& r, int left, int top) {
  r.right += left - r.left;
  r.bottom += top - r.top;
  r.left = left;
  r.top = top;
}

// Boxes come in handle order 1 to 8, row by row from the top left, matching DragMode 1 to 8. For
// (10,20,30,40) the top middle centre is (20,20) and its box is (18,18,22,22).
std::array<CaptureRect, 8> place_handles(const CaptureRect& r) {
  const int mx = (r.left + r.right) / 2;
  const int my = (r.top + r.bottom) / 2;
  const CapturePoint centres[8] = {{r.left, r.top},  {mx, r.top},      {r.right, r.top}, {r.left, my},
                                   {r.right, my},    {r.left, r.bottom}, {mx, r.bottom},   {r.right, r.bottom}};
  std::array<CaptureRect, 8> boxes;
  for (size_t i = 0; i < 8; ++i)
    boxes[i] = {centres[i].x - 2, centres[i].y - 2, centres[i].x + 2, centres[i].y + 2};
  return boxes;
}

// Opposite handles share a shape; 9, or any other number, gives the four-way shape.
PointerShape handle_pointer(int handle) {
  switch (handle) {
    case 1: case 8: return PointerShape::SizeNWSE;
    case 2: case 7: return PointerShape::SizeNS;
    case 3: case 6: return PointerShape::SizeNESW;
    case 4: case 5: return PointerShape::SizeWE;
    default: return PointerShape::SizeAll;
  }
}

// A rectangle wholly off screen ends up inverted: left 1000 on a screen 800 wide keeps left 1000
// but right becomes 799, so the result is false.
bool clamp_to_screen(CaptureRect& r, int w, int h) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w - 1);
  r.bottom = std::min(r.bottom, h - 1);
  return r.left <= r.right && r.top <= r.bottom;
}

bool selection_shown(const CaptureState& s) { return s.selectionMade || s.leftButtonDown; }

void CaptureController::reset_capture_state() {
  s_.selectionMade = s_.leftButtonDown = s_.dragModeLocked = s_.dragCancelled = false;
  s_.dragMode = DragMode::None;
  s_.captureResult = 0;
  s_.selection = {-5, -5, -5, -5};
  closed_ = false;
}

void CaptureController::set_pointer(PointerShape shape) {
  if (v_.pointer_shape() != shape) v_.set_pointer_shape(shape);
}

void CaptureController::close() {
  closed_ = true;
  v_.close();
}

// While a press holds a locked mode this returns at once, so one press keeps one drag mode even
// when the corners cross. Otherwise it normalises the selection, rebuilds the handle boxes and
// classes the point.
void CaptureController::hit_test_selection(int x, int y) {
  if (s_.dragModeLocked) return;
  CaptureRect& r = s_.selection;
  normalise_rect(r);
  s_.handles = place_handles(r);
  auto in_handle = [&](int n) { return point_in_rect(s_.handles[static_cast<size_t>(n - 1)], x, y); };
  const bool top_edge = y == r.top && r.left - 2 < x && x < r.right - 2;
  const bool bottom_edge = y == r.bottom && r.left - 2 < x && x < r.right - 2;
  const bool left_edge = x == r.left && r.top - 2 < y && y < r.bottom - 2;
  const bool right_edge = x == r.right && r.top - 2 < y && y < r.bottom - 2;

  // Handle 8 is tested first. On a tiny selection the boxes overlap: a 1x1 selection at (10,10)
  // has every box covering (10,10), and region 8 wins.
  int region = 0;  // a handle number, 9 for the inside, 0 for none
  if (in_handle(8)) region = 8;
  else if (in_handle(1)) region = 1;
  else if (in_handle(2) || top_edge) region = 2;
  else if (in_handle(3)) region = 3;
  else if (in_handle(4) || left_edge) region = 4;
  else if (in_handle(5) || right_edge) region = 5;
  else if (in_handle(6)) region = 6;
  else if (in_handle(7) || bottom_edge) region = 7;
  else if (point_in_rect(r, x, y)) region = 9;

  // Outside while pressed, no mode is locked, so each later move tests again. Outside while not
  // pressed, the capture arrow is shown, and on_capture_left_down later reads that shape.
  if (region == 0) {
    if (s_.leftButtonDown) s_.dragMode = DragMode::None;
    else set_pointer(PointerShape::Capture);
    return;
  }
  if (s_.leftButtonDown) {
    // Regions 1 to 9 are the DragMode values, with 9 being Move.
    s_.dragMode = static_cast<DragMode>(region);
    s_.dragModeLocked = true;
  } else {
    set_pointer(handle_pointer(region));
  }
}

// A first press anchors the selection's top-left and captures the mouse. With a selection or a
// press already present, the shape left by the last hover test decides: the capture arrow means
// outside, and the press is ignored.
void CaptureController::on_capture_left_down(int x, int y) {
  pointer_ = {x, y};
  if (!s_.selectionMade && !s_.leftButtonDown) {
    v_.capture_mouse();
    s_.selection.left = x;
    s_.selection.top = y;
  } else if (v_.pointer_shape() == PointerShape::Capture) {
    // The last hit test found the point outside the selection.
    s_.leftButtonDown = false;
    return;
  }
  s_.leftButtonDown = true;
  // The grab points let a Move follow the pointer's offset from the press. The move call below
  // runs the hit test with the button down, which locks the mode. On a first press it instead sets
  // right and bottom, giving a 1x1 rectangle.
  s_.grabOrigin = {s_.selection.left, s_.selection.top};
  s_.grabMouse = {x, y};
  on_capture_mouse_move(x, y);
}

void CaptureController::on_capture_mouse_move(int x, int y) {
  pointer_ = {x, y};
  CaptureRect& r = s_.selection;
  if (s_.selectionMade) {
    hit_test_selection(x, y);
    if (s_.dragModeLocked && s_.leftButtonDown) {
      switch (s_.dragMode) {
        case DragMode::TopLeft: r.left = x; r.top = y; break;
        case DragMode::Top: r.top = y; break;
        case DragMode::TopRight: r.right = x; r.top = y; break;
        case DragMode::Left: r.left = x; break;
        case DragMode::Right: r.right = x; break;
        case DragMode::BottomLeft: r.left = x; r.bottom = y; break;
        case DragMode::Bottom: r.bottom = y; break;
        case DragMode::BottomRight: r.right = x; r.bottom = y; break;
        case DragMode::Move:
          // Grab origin (100,50), press at (120,60), pointer at (130,55): left becomes 110 and top
          // becomes 45.
          move_rect_to(r, s_.grabOrigin.x + x - s_.grabMouse.x, s_.grabOrigin.y + y - s_.grabMouse.y);
          break;
        case DragMode::None: break;
      }
    }
    if (s_.dragMode != DragMode::None) v_.redraw();
  } else if (s_.leftButtonDown) {
    r.right = x;
    r.bottom = y;
    v_.redraw();
  }
  // Every move refreshes the panel, and a pointer over the panel sends it to the other half of the
  // screen.
  v_.refresh_panel();
  CaptureRect panel = v_.panel_rect();
  if (point_in_rect(panel, x, y)) on_hint_panel_mouse_move(x, y);
}

void CaptureController::on_capture_left_up(int x, int y) {
  pointer_ = {x, y};
  v_.release_mouse();
  const bool first_drag = !s_.selectionMade;
  s_.leftButtonDown = false;
  s_.dragModeLocked = false;
  // A drop during the press already cleared the selection, so this release only ends the press.
  if (s_.dragCancelled) {
    s_.dragCancelled = false;
  } else {
    const CaptureRect& r = s_.selection;
    // A click without a drag makes no selection: back to the start.
    if (first_drag && r.left == x && r.top == y && r.right == x && r.bottom == y) s_.selection = {-1, -1, -1, -1};
    else s_.selectionMade = true;
    v_.redraw();
  }
  // The drag may have left the corners reversed; the move call then sets the pointer shape for the
  // released state.
  normalise_rect(s_.selection);
  on_capture_mouse_move(x, y);
}

void CaptureController::drop_selection() {
  v_.release_mouse();
  // Taken before the clear: with nothing selected or pressed, dropping closes the window.
  const bool had = s_.selectionMade || s_.leftButtonDown;
  // Makes the coming left release skip making a selection.
  if (s_.leftButtonDown) s_.dragCancelled = true;
  s_.leftButtonDown = false;
  s_.dragModeLocked = false;
  s_.dragMode = DragMode::None;
  s_.selection = {-1, -1, -1, -1};
  s_.selectionMade = false;
  v_.redraw();
  set_pointer(PointerShape::Capture);
  if (!had) close();
}

void CaptureController::on_capture_key_down(int code, int modifiers) {
  if (code == KeyEscape) {
    // Escape with Ctrl, Shift or Alt held does nothing.
    if (modifiers & (ModCtrl | ModShift | ModAlt)) return;
    if (s_.selectionMade || s_.leftButtonDown) drop_selection();
    else close();
    return;
  }
  if (!s_.selectionMade) return;
  CaptureRect& r = s_.selection;
  int dx = 0, dy = 0;
  switch (code) {
    case KeyLeft: dx = -1; break;
    case KeyUp: dy = -1; break;
    case KeyRight: dx = 1; break;
    case KeyDown: dy = 1; break;
    case KeyDelete: drop_selection(); return;
    // The selection's own left/top corner lies inside it, as edges are inclusive, so
    // finish_capture's test passes.
    case KeyEnter: finish_capture(r.left, r.top); return;
    default: return;
  }
  // Nothing keeps the selection on the screen; finishing clamps it.
  move_rect_to(r, r.left + dx, r.top + dy);
  v_.redraw();
  // Tests again at the last pointer position, so the pointer's shape follows the moved selection.
  hit_test_selection(pointer_.x, pointer_.y);
}

bool CaptureController::on_capture_may_close() {
  if (s_.selectionMade) {
    drop_selection();
    return false;
  }
  closed_ = true;
  return true;
}

void CaptureController::finish_capture(int x, int y) {
  // Only a copy is clamped; the stored selection keeps its off-screen part.
  if (!s_.selectionMade || !point_in_rect(s_.selection, x, y)) return;
  CaptureRect r = s_.selection;
  const CaptureSize screen = v_.screen_size();
  // A selection moved wholly off the screen holds no picture: keep it so
  // that it can be moved back.
  if (!clamp_to_screen(r, screen.width, screen.height)) return;
  if (s_.resultMode == 1) {
    std::string bmp = v_.snapshot_bmp(r);
    // An empty snapshot leaves capturedBmp and the result of 0 as they were.
    if (!bmp.empty()) {
      s_.capturedBmp = std::move(bmp);
      s_.captureResult = 1;
    }
  } else {
    s_.captureResult = v_.snapshot_to_clipboard(r) ? 1 : 0;
  }
  // drop_selection does not close the window here because a selection existed, so the close call
  // that follows is what closes it.
  drop_selection();  // a selection existed, so the window stays open here
  close();
}

void CaptureController::on_hint_panel_mouse_move(int x, int y) {
  pointer_ = {x, y};
  CaptureRect panel = v_.panel_rect();
  v_.move_panel_left(panel_left_for_pointer(x, v_.screen_size().width, panel.right - panel.left + 1));
}

// Screen 1920 wide, panel 300 wide: a pointer at 500 puts the panel at 1612, and a pointer at 1500
// puts it at 8.
int panel_left_for_pointer(int x, int screen_width, int panel_width) {
  return 2 * x < screen_width ? screen_width - panel_width - 8 : 8;
}

SelectionInfo selection_info(const CaptureRect& selection, int mx, int my, int screen_width) {
  SelectionInfo info;
  // The box goes left of a pointer within 70 pixels of the right edge, and above a pointer at row
  // 84 or lower. On a screen 1920 wide, pointer (1900, 50) puts the text at (1836, 58).
  info.x = mx > screen_width - 70 ? mx - 64 : mx + 8;
  info.y = my >= 84 ? my - 80 : my + 8;
  CaptureRect r = selection;
  normalise_rect(r);
  auto pair = [](long long a, long long b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; };
  // Sizes are inclusive: the selection (10,10,19,14) reads as (10,5).
  info.lines = {platform::gbk("顶点位置"),
                pair(r.left, r.top),
                platform::gbk("矩形大小"),
                pair(std::abs(r.right - r.left + 1), std::abs(r.bottom - r.top + 1)),
                platform::gbk("光标坐标"),
                pair(mx, my)};
  info.frame = {info.x - 3, info.y - 3, info.x + 55, info.y + 75};
  return info;
}

std::string pixel_colour_line(int red, int green, int blue) {
  // Pads with spaces to three characters: 7 gives "  7", and 255 stays "255".
  auto three = [](int v) {
    std::string t = "  " + std::to_string(v);
    return t.substr(t.size() - 3);
  };
  return platform::gbk("·当前像素RGB(") + three(red) + "," + three(green) + "," + three(blue) + ")";
}

std::vector<HintText> hint_texts(const CaptureState& s) {
  using platform::gbk;
  if (s.selectionMade)
    return {{gbk("·用鼠标左键调整截取范围的大小和位置"), 52, 76},
            {gbk("·截取范围内双击鼠标左键保存图像，结束操作"), 86, 110},
            {gbk("·点击鼠标右键重新选择"), 120, 132}};
  if (s.leftButtonDown) return {{gbk("·松开鼠标左键确定截取范围"), 52, 64}, {gbk("·按'ESC'键退出"), 74, 86}};
  return {{gbk("·按下鼠标左键不放选择截取范围"), 52, 76}, {gbk("·按'ESC'键或鼠标右键退出"), 86, 98}};
}

Colour overlay_colour_at(const CaptureState& s, int x, int y, Colour snapshot_pixel) {
  if (!selection_shown(s)) return snapshot_pixel;
  CaptureRect r = s.selection;
  normalise_rect(r);
  // The frame is the inclusive edges, and the handle boxes reach two pixels beyond them.
  const bool on_frame = ((y == r.top || y == r.bottom) && r.left <= x && x <= r.right) ||
                        ((x == r.left || x == r.right) && r.top <= y && y <= r.bottom);
  if (on_frame) return s.frameColour;
  for (CaptureRect h : place_handles(r))
    if (point_in_rect(h, x, y)) return s.frameColour;
  return snapshot_pixel;
}

}  // namespace authoring
