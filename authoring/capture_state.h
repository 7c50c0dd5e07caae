// The screen capture's program-wide record and its rectangle types. A capture
// is modal, so one record serves every capture of the program's life.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace authoring {

// 0x00BBGGRR: red in the low byte.
using Colour = std::uint32_t;
constexpr Colour rgb(int red, int green, int blue) {
  return static_cast<Colour>(red & 0xFF) | static_cast<Colour>(green & 0xFF) << 8 |
         static_cast<Colour>(blue & 0xFF) << 16;
}
constexpr int red_of(Colour c) { return static_cast<int>(c & 0xFF); }
constexpr int green_of(Colour c) { return static_cast<int>(c >> 8 & 0xFF); }
constexpr int blue_of(Colour c) { return static_cast<int>(c >> 16 & 0xFF); }

inline constexpr Colour kDefaultFrameColour = rgb(10, 100, 130);

struct CapturePoint {
  int x = 0, y = 0;
  bool operator==(const CapturePoint&) const = default;
};

// Inclusive edges: the right column and bottom row belong to the rectangle,
// so its width is right - left + 1. While a drag is under way the corners may
// be in any order.
struct CaptureRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const CaptureRect&) const = default;
};

// What the current press moves.
enum class DragMode : int {
  None = 0,
  TopLeft = 1,
  Top = 2,
  TopRight = 3,
  Left = 4,
  Right = 5,
  BottomLeft = 6,
  Bottom = 7,
  BottomRight = 8,
  Move = 9,
};

// The capture window's pointer: its own arrow outside the selection, a
// sizing shape over a handle or an edge, the four-way shape inside.
enum class PointerShape { Capture, SizeNWSE, SizeNS, SizeNESW, SizeWE, SizeAll };

struct CaptureState {
  // A complete BMP file of the last picture taken in result mode 1; a
  // cancelled capture leaves it as it was.
  std::string capturedBmp;
  // Where the pointer was when the capture began (drawn into the snapshot
  // when drawCursor).
  CapturePoint cursorPosition;
  bool drawCursor = false;
  Colour frameColour = kDefaultFrameColour;
  Colour infoFrameColour = 0;
  Colour infoTextColour = 0;
  int resultMode = 0;     // 1: keep BMP bytes; otherwise: clipboard
  int captureResult = 0;  // 1 once a picture was taken in this capture
  bool selectionMade = false;
  bool dragModeLocked = false;
  bool leftButtonDown = false;
  DragMode dragMode = DragMode::None;
  CaptureRect selection{-5, -5, -5, -5};
  CapturePoint grabOrigin;
  CapturePoint grabMouse;
  std::array<CaptureRect, 8> handles{};  // handle n is handles[n - 1]
  bool dragCancelled = false;
};

}  // namespace authoring
