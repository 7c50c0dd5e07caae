/*
 * Captures a screen rectangle by opening its own X display connection, clipping the rectangle to
 * the default screen, fetching it with XGetImage and turning each pixel into RGB through the
 * image's channel masks; the XImage and the connection are released before returning.
 */
#include "platform/wx_screen.h"

#include <algorithm>

// Xlib's macros (None, Status, Bool...) come last, after every wx header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {
namespace {

// Bits of `mask` scaled to 0..255.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask >> shift & 1)) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

wxImage read_screen(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return wxImage();
  const int screen = DefaultScreen(display);
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + width, DisplayWidth(display, screen));
  const int bottom = std::min(y + height, DisplayHeight(display, screen));
  wxImage image;
  // A rectangle wholly off screen or of zero size skips the read and leaves the image invalid.
  if (right > left && bottom > top) {
    XImage* shot = XGetImage(display, RootWindow(display, screen), left, top, static_cast<unsigned>(right - left),
                             static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (shot) {
      // Create with false leaves the data uninitialised; the loop below fills three bytes per
      // pixel, row by row.
      image.Create(right - left, bottom - top, false);
      unsigned char* out = image.GetData();
      for (int row = 0; row < shot->height; ++row)
        for (int col = 0; col < shot->width; ++col, out += 3) {
          const unsigned long pixel = XGetPixel(shot, col, row);
          out[0] = channel(pixel, shot->red_mask);
          out[1] = channel(pixel, shot->green_mask);
          out[2] = channel(pixel, shot->blue_mask);
        }
      XDestroyImage(shot);
    }
  }
  XCloseDisplay(display);
  return image;
}

}  // namespace platform
