#include "authoring/ui/capture_window.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>

#include "authoring/program_state.h"
#include "authoring/ui/picture_encoding.h"
#include "platform/dialogs.h"
#include "platform/wx_app.h"
#include "platform/wx_screen.h"
#include "platform/wx_text.h"

namespace authoring::ui {
namespace {

CaptureWindow* g_current = nullptr;

const int kPanelWidth = 172;
const int kPanelHeight = 146;

wxColour wx_colour(Colour c) { return wxColour(red_of(c), green_of(c), blue_of(c)); }

// The capture pointer's picture: a 32x32 arrow with a black outline and a
// fill running through the colours from tip to tail; hot spot at the tip.
wxImage capture_pointer_image() {
  const wxPoint arrow[] = {{0, 0}, {0, 21}, {5, 16}, {9, 25}, {12, 24}, {8, 15}, {15, 15}};
  const int n = static_cast<int>(sizeof arrow / sizeof arrow[0]);
  auto inside = [&](double x, double y) {
    bool in = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
      const double xi = arrow[i].x, yi = arrow[i].y, xj = arrow[j].x, yj = arrow[j].y;
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
  wxImage image(32, 32);
  image.InitAlpha();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) image.SetAlpha(x, y, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (!inside(x + 0.5, y + 0.5)) continue;
      const bool edge = !inside(x - 0.5, y + 0.5) || !inside(x + 1.5, y + 0.5) || !inside(x + 0.5, y - 0.5) ||
                        !inside(x + 0.5, y + 1.5) || x == 0 || y == 0;
      if (edge) {
        image.SetRGB(x, y, 0, 0, 0);
      } else {
        wxImage::HSVValue hsv(y / 26.0, 0.8, 1.0);
        wxImage::RGBValue c = wxImage::HSVtoRGB(hsv);
        image.SetRGB(x, y, c.red, c.green, c.blue);
      }
      image.SetAlpha(x, y, 255);
    }
  }
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 0);
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 0);
  return image;
}

// The hint panel's background: a grey border, a light header strip with a
// small picture symbol and the caption in blue, a blue gradient below.
wxBitmap make_panel_picture(const wxFont& font) {
  wxBitmap bitmap(174, 147, 24);
  wxMemoryDC dc(bitmap);
  dc.GradientFillLinear(wxRect(0, 24, 174, 123), wxColour(60, 120, 210), wxColour(15, 50, 140), wxSOUTH);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(236, 242, 252)));
  dc.DrawRectangle(0, 0, 174, 24);
  // Picture symbol: a framed sky with a hill.
  dc.SetBrush(wxBrush(wxColour(170, 210, 250)));
  dc.SetPen(wxPen(wxColour(40, 80, 170)));
  dc.DrawRectangle(6, 5, 16, 13);
  dc.SetBrush(wxBrush(wxColour(60, 150, 70)));
  dc.SetPen(*wxTRANSPARENT_PEN);
  const wxPoint hill[] = {{7, 17}, {13, 10}, {17, 14}, {21, 17}};
  dc.DrawPolygon(4, hill);
  dc.SetFont(font.Bold());
  dc.SetTextForeground(wxColour(0, 70, 200));
  dc.DrawText(wxS("截图"), 28, (24 - dc.GetCharHeight()) / 2);
  dc.SetPen(wxPen(wxColour(128, 128, 128)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, 173, 147);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

// Text broken into lines that fit `box`'s width (at any character, which is
// how Chinese text breaks), drawn from its top in 12-pixel rows.
void draw_wrapped(wxDC& dc, const wxString& text, const wxRect& box) {
  int y = box.y;
  wxString line;
  auto flush = [&] {
    dc.DrawText(line, box.x, y);
    y += 12;
    line.clear();
  };
  for (wxUniChar c : text) {
    if (!line.empty() && dc.GetTextExtent(line + c).x > box.width) flush();
    line += c;
  }
  if (!line.empty()) flush();
}

void fill_rect(wxDC& dc, const CaptureRect& r) { dc.DrawRectangle(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1); }

}  // namespace

int run_screen_capture(bool drawCursor, Colour frameColour, Colour infoFrameColour, Colour infoTextColour,
                       int resultMode) {
  CaptureState& s = state().capture;
  s.drawCursor = drawCursor;
  if (drawCursor) {
    wxPoint p = wxGetMousePosition();
    s.cursorPosition = {p.x, p.y};
  }
  s.frameColour = frameColour;
  s.infoFrameColour = infoFrameColour;
  s.infoTextColour = infoTextColour;
  s.resultMode = resultMode;
  {
    CaptureWindow window(s);
    window.ShowModal();
    window.Hide();
  }
  platform::pump_messages();
  return s.captureResult;
}

std::optional<std::string> capture_to_jpeg() {
  if (run_screen_capture(false, kDefaultFrameColour, 0, 0, 1) != 1) return std::nullopt;
  auto jpeg = encode_picture(state().capture.capturedBmp, FormatJpeg);
  // A picture that could not be encoded is not pasted as a broken one.
  if (!jpeg) platform::dialogs().message("截图无法保存为图片文件。", "截图", platform::Buttons::Ok, platform::Icon::Error);
  return jpeg;
}

CaptureWindow* CaptureWindow::current() { return g_current; }

CaptureWindow::CaptureWindow(CaptureState& state)
    : wxDialog(nullptr, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(100, 100),
               wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR),
      s_(state),
      controller_(state, *this) {
  g_current = this;
  init_capture_window();
}

CaptureWindow::~CaptureWindow() {
  if (g_current == this) g_current = nullptr;
}

CaptureSize CaptureWindow::screen_size() {
  wxSize size = wxGetDisplaySize();
  return {size.x, size.y};
}

void CaptureWindow::init_capture_window() {
  const CaptureSize screen = screen_size();
  SetSize(0, 0, screen.width, screen.height);
  controller_.reset_capture_state();
  SetBackgroundStyle(wxBG_STYLE_PAINT);

  // The window is not shown yet, so the snapshot holds the screen as it was
  // when the capture began.
  wxImage shot = platform::read_screen(0, 0, screen.width, screen.height);
  if (!shot.IsOk() || shot.GetWidth() != screen.width || shot.GetHeight() != screen.height) {
    // An unreadable screen is shown black; what is cut from it is black too.
    shot = wxImage(screen.width, screen.height, true);
  }
  snapshot_ = wxBitmap(shot, 24);
  const wxImage arrow = capture_pointer_image();
  capturePointer_ = wxCursor(arrow);
  guiFont_ = wxFont(wxFontInfo(8));
  if (s_.drawCursor) {
    // The system pointer's own picture is not readable here; the capture
    // pointer stands in for it, with the same hot spot.
    wxMemoryDC mem(snapshot_);
    mem.DrawBitmap(wxBitmap(arrow), s_.cursorPosition.x, s_.cursorPosition.y, true);
  }
  snapshotImage_ = snapshot_.ConvertToImage();
  SetCursor(capturePointer_);
  shape_ = PointerShape::Capture;

  panelBitmap_ = make_panel_picture(guiFont_);
  图片框1 = new wxPanel(this, wxID_ANY, wxPoint(10, -160), wxSize(kPanelWidth, kPanelHeight), wxBORDER_NONE);
  图片框1->SetBackgroundStyle(wxBG_STYLE_PAINT);
  图片框1->SetCursor(capturePointer_);
  bind_events();
  // The panel slides in once the modal loop runs.
  CallAfter([this] { slide_in_panel(); });
}

void CaptureWindow::slide_in_panel() {
  // Keys go to the window, not to the panel.
  SetFocus();
  for (int i = 0; i < 34 && !controller_.closed(); ++i) {
    图片框1->Move(图片框1->GetPosition().x, -160 + 5 * (i + 1));
    platform::pump_messages();
    wxMilliSleep(8);
  }
}

void CaptureWindow::bind_events() {
  // A window with a single child stretches it over its whole area; the
  // panel keeps its own size and place.
  Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { on_paint(); });
  图片框1->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(图片框1);
    draw_hint_panel(dc);
  });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { controller_.on_capture_left_down(e.GetX(), e.GetY()); });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { controller_.on_capture_mouse_move(e.GetX(), e.GetY()); });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { controller_.on_capture_left_up(e.GetX(), e.GetY()); });
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) { controller_.finish_capture(e.GetX(), e.GetY()); });
  Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) { controller_.drop_selection(); });
  图片框1->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    wxPoint p = 图片框1->GetPosition() + e.GetPosition();
    controller_.on_hint_panel_mouse_move(p.x, p.y);
  });
  // Keys are taken before the dialog's own ESC and Enter handling.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    int code = 0;
    switch (e.GetKeyCode()) {
      case WXK_ESCAPE: code = KeyEscape; break;
      case WXK_RETURN: case WXK_NUMPAD_ENTER: code = KeyEnter; break;
      case WXK_LEFT: case WXK_NUMPAD_LEFT: code = KeyLeft; break;
      case WXK_UP: case WXK_NUMPAD_UP: code = KeyUp; break;
      case WXK_RIGHT: case WXK_NUMPAD_RIGHT: code = KeyRight; break;
      case WXK_DOWN: case WXK_NUMPAD_DOWN: code = KeyDown; break;
      case WXK_DELETE: case WXK_NUMPAD_DELETE: code = KeyDelete; break;
      default: return;
    }
    int modifiers = (e.ControlDown() ? ModCtrl : 0) | (e.ShiftDown() ? ModShift : 0) | (e.AltDown() ? ModAlt : 0);
    controller_.on_capture_key_down(code, modifiers);
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (controller_.on_capture_may_close()) {
      if (IsModal()) EndModal(0);
    } else {
      e.Veto();
    }
  });
}

void CaptureWindow::set_pointer_shape(PointerShape shape) {
  shape_ = shape;
  switch (shape) {
    case PointerShape::Capture: SetCursor(capturePointer_); break;
    case PointerShape::SizeNWSE: SetCursor(wxCursor(wxCURSOR_SIZENWSE)); break;
    case PointerShape::SizeNS: SetCursor(wxCursor(wxCURSOR_SIZENS)); break;
    case PointerShape::SizeNESW: SetCursor(wxCursor(wxCURSOR_SIZENESW)); break;
    case PointerShape::SizeWE: SetCursor(wxCursor(wxCURSOR_SIZEWE)); break;
    case PointerShape::SizeAll: SetCursor(wxCursor(wxCURSOR_SIZING)); break;
  }
}

void CaptureWindow::redraw() { Refresh(false); }

void CaptureWindow::refresh_panel() { 图片框1->Refresh(false); }

// The press itself makes the display send this window every pointer event
// until the release, and the window covers the screen. A grab of our own
// would also take the keyboard away from it, so ESC during the first drag
// would be lost.
void CaptureWindow::capture_mouse() {}

void CaptureWindow::release_mouse() {}

CaptureRect CaptureWindow::panel_rect() {
  wxRect r = 图片框1->GetRect();
  return {r.GetLeft(), r.GetTop(), r.GetRight(), r.GetBottom()};
}

void CaptureWindow::move_panel_left(int left) { 图片框1->Move(left, 图片框1->GetPosition().y); }

void CaptureWindow::close() {
  if (IsModal()) EndModal(0);
}

std::string CaptureWindow::snapshot_bmp(const CaptureRect& r) {
  return bitmap_to_bmp_bytes(snapshot_.GetSubBitmap(wxRect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1)));
}

bool CaptureWindow::snapshot_to_clipboard(const CaptureRect& r) {
  wxBitmap picture = snapshot_.GetSubBitmap(wxRect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1));
  ensure_image_handlers();
  if (!wxTheClipboard->Open()) return false;
  bool ok = wxTheClipboard->SetData(new wxBitmapDataObject(picture));
  wxTheClipboard->Close();
  return ok;
}

bool CaptureWindow::pointer_over_panel() {
  CaptureRect panel = panel_rect();
  CapturePoint p = controller_.pointer();
  return point_in_rect(panel, p.x, p.y);
}

void CaptureWindow::on_paint() {
  wxPaintDC dc(this);
  dc.DrawBitmap(snapshot_, 0, 0);
  if (!selection_shown(s_)) return;
  CaptureRect r = s_.selection;
  normalise_rect(r);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wx_colour(s_.frameColour)));
  // A one-pixel frame on the selection's outermost pixels, then the handles.
  fill_rect(dc, {r.left, r.top, r.right, r.top});
  fill_rect(dc, {r.left, r.bottom, r.right, r.bottom});
  fill_rect(dc, {r.left, r.top, r.left, r.bottom});
  fill_rect(dc, {r.right, r.top, r.right, r.bottom});
  for (const CaptureRect& h : place_handles(r)) fill_rect(dc, h);
  if (s_.leftButtonDown && !pointer_over_panel()) draw_selection_info(dc);
}

void CaptureWindow::draw_selection_info(wxDC& dc) {
  CapturePoint p = controller_.pointer();
  SelectionInfo info = selection_info(s_.selection, p.x, p.y, screen_size().width);
  dc.SetFont(guiFont_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(wx_colour(s_.infoTextColour));
  for (size_t i = 0; i < info.lines.size(); ++i)
    dc.DrawText(platform::wx_gbk(info.lines[i]), info.x, info.y + 12 * static_cast<int>(i));
  dc.SetPen(wxPen(wx_colour(s_.infoFrameColour)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(info.frame.left, info.frame.top, info.frame.right - info.frame.left,
                   info.frame.bottom - info.frame.top);
}

void CaptureWindow::draw_hint_panel(wxDC& dc) {
  const wxSize size = 图片框1->GetClientSize();
  dc.DrawBitmap(panelBitmap_, 0, 0);
  CapturePoint p = controller_.pointer();
  Colour pixel = 0;
  if (snapshotImage_.IsOk() && p.x >= 0 && p.y >= 0 && p.x < snapshotImage_.GetWidth() &&
      p.y < snapshotImage_.GetHeight())
    pixel = rgb(snapshotImage_.GetRed(p.x, p.y), snapshotImage_.GetGreen(p.x, p.y), snapshotImage_.GetBlue(p.x, p.y));
  pixel = overlay_colour_at(s_, p.x, p.y, pixel);
  dc.SetFont(guiFont_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(*wxWHITE);
  const int width = size.x - 10;
  draw_wrapped(dc, platform::wx_gbk(pixel_colour_line(red_of(pixel), green_of(pixel), blue_of(pixel))),
               wxRect(5, 30, width, 13));
  for (const HintText& t : hint_texts(s_))
    draw_wrapped(dc, platform::wx_gbk(t.text), wxRect(5, t.top, width, t.bottom - t.top + 1));
}

}  // namespace authoring::ui
