/*
 * Checks the screen-capture controller against a fake window that records every request, and
 * checks the free geometry, text and BMP routines beside it. The fixture turns each test into a
 * sequence of press, move, release and key calls on one controller that shares a CaptureState with
 * the test. Results are read back from that state (selection, flags, captured bytes) and from what
 * the fake recorded: pointer shape, panel position, rectangles taken and whether it closed.
 * Hit-testing depends on a move over a point before the press there, so adjusting drags move
 * first.
 */
#include "authoring/capture_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "authoring/bmp_file.h"
#include "platform/gbk.h"

using namespace authoring;

namespace {

// The capture window as a record of what the model asked of it.
class FakeView : public CaptureView {
 public:
  CaptureSize screen{1024, 768};
  PointerShape shape = PointerShape::Capture;
  CaptureRect panel{10, 10, 181, 155};
  bool mouseCaptured = false, closedWindow = false;
  int redraws = 0;
  // Every rectangle passed to either snapshot call, in call order, so a test can check what was
  // taken and that nothing was taken.
  std::vector<CaptureRect> taken;
  bool clipboardWorks = true;

  CaptureSize screen_size() override { return screen; }
  PointerShape pointer_shape() override { return shape; }
  void set_pointer_shape(PointerShape s) override { shape = s; }
  void redraw() override { ++redraws; }
  void refresh_panel() override {}
  void capture_mouse() override { mouseCaptured = true; }
  void release_mouse() override { mouseCaptured = false; }
  CaptureRect panel_rect() override { return panel; }
  void move_panel_left(int left) override {
    panel.right += left - panel.left;
    panel.left = left;
  }
  void close() override { closedWindow = true; }
  std::string snapshot_bmp(const CaptureRect& r) override {
    taken.push_back(r);
    // Bounds are inclusive, so the rectangle {50,40,100,100} gives 51 by 61 grey pixels of three
    // bytes each.
    std::string rgb(static_cast<size_t>((r.right - r.left + 1) * (r.bottom - r.top + 1) * 3), '\x7f');
    return bmp_file_bytes(r.right - r.left + 1, r.bottom - r.top + 1,
                          reinterpret_cast<const unsigned char*>(rgb.data()));
  }
  bool snapshot_to_clipboard(const CaptureRect& r) override {
    taken.push_back(r);
    return clipboardWorks;
  }
};

// Each test starts from a reset controller in BMP result mode; the clipboard test switches
// resultMode to 0 itself.
class CaptureModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.resultMode = 1;
    c.reset_capture_state();
  }
  void drag(int x0, int y0, int x1, int y1) {
    c.on_capture_left_down(x0, y0);
    c.on_capture_mouse_move(x1, y1);
    c.on_capture_left_up(x1, y1);
  }
  // Moves the pointer over (x, y) first, as a real press always follows.
  void drag_existing(int x0, int y0, int x1, int y1) {
    c.on_capture_mouse_move(x0, y0);
    drag(x0, y0, x1, y1);
  }
  // Declared before c so both are constructed before c's initializer receives them.
  CaptureState s;
  FakeView v;
  CaptureController c{s, v};
};

// Reads four bytes at `at` as an int in host byte order; the BMP tests use it for header fields
// such as width at 18 and height at 22.
int le32(const std::string& b, size_t at) {
  int v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(CaptureRect, RoutinesNormaliseMoveAndPlaceHandles) {
  CaptureRect r{100, 100, 50, 40};
  // point_in_rect normalises its argument in place before testing, which is why r reads back
  // reordered.
  EXPECT_TRUE(point_in_rect(r, 50, 100));
  EXPECT_EQ(r, (CaptureRect{50, 40, 100, 100}));  // normalised in place
  EXPECT_FALSE(point_in_rect(r, 101, 70));
  // Moves the top-left corner to (0,-10) and keeps the size, 50 wide and 60 tall.
  move_rect_to(r, 0, -10);
  EXPECT_EQ(r, (CaptureRect{0, -10, 50, 50}));

  // Middles truncate toward zero: (-3 + 0) / 2 is -1.
  auto h = place_handles({-3, 10, 0, 21});
  EXPECT_EQ(h[0], (CaptureRect{-5, 8, -1, 12}));
  EXPECT_EQ(h[1], (CaptureRect{-3, 8, 1, 12}));
  EXPECT_EQ(h[3], (CaptureRect{-5, 13, -1, 17}));
  EXPECT_EQ(h[7], (CaptureRect{-2, 19, 2, 23}));

  CaptureRect off{-10, 5, 2000, 900};
  // Each side is cut to 0..1023 by 0..767; the result is false only when nothing of the rectangle
  // is left on screen, as with right -2.
  EXPECT_TRUE(clamp_to_screen(off, 1024, 768));
  EXPECT_EQ(off, (CaptureRect{0, 5, 1023, 767}));
  CaptureRect gone{-30, 5, -2, 9};
  EXPECT_FALSE(clamp_to_screen(gone, 1024, 768));
}

TEST_F(CaptureModelTest, FirstDragIsNormalisedAndFinishesAsBmp) {
  s.capturedBmp = "old";
  c.on_capture_left_down(100, 100);
  EXPECT_TRUE(v.mouseCaptured);
  EXPECT_TRUE(s.leftButtonDown);
  c.on_capture_mouse_move(50, 40);
  EXPECT_EQ(s.selection, (CaptureRect{100, 100, 50, 40}));  // crossed while dragging
  c.on_capture_left_up(50, 40);
  EXPECT_FALSE(v.mouseCaptured);
  EXPECT_TRUE(s.selectionMade);
  EXPECT_EQ(s.selection, (CaptureRect{50, 40, 100, 100}));

  c.finish_capture(10, 10);  // outside: nothing
  EXPECT_FALSE(v.closedWindow);
  // A finish only counts inside the selection; here it closes the window with result 1 and stores
  // a 32-bit BMP of 58 header bytes plus 51 × 4 bytes × 61 rows.
  c.finish_capture(60, 60);
  EXPECT_TRUE(v.closedWindow);
  EXPECT_EQ(s.captureResult, 1);
  ASSERT_EQ(v.taken.size(), 1u);
  EXPECT_EQ(le32(s.capturedBmp, 18), 51);
  EXPECT_EQ(le32(s.capturedBmp, 22), 61);
  EXPECT_EQ(s.capturedBmp.size(), 58u + 51 * 4 * 61);
  EXPECT_FALSE(s.selectionMade);
}

TEST_F(CaptureModelTest, ClickWithoutDragMakesNoSelection) {
  c.on_capture_left_down(30, 30);
  c.on_capture_left_up(30, 30);
  EXPECT_FALSE(s.selectionMade);
  EXPECT_FALSE(s.leftButtonDown);
  c.on_capture_key_down(KeyEnter, 0);
  EXPECT_FALSE(v.closedWindow);
  // Moving one pixel right gives a selection two pixels wide, while a press and release at one
  // point gives none.
  drag(30, 30, 31, 30);  // a two-pixel drag is a selection
  EXPECT_TRUE(s.selectionMade);
}

TEST_F(CaptureModelTest, EscapeAndRightClickWalkBackToClosing) {
  s.capturedBmp = "earlier";
  drag(10, 10, 60, 60);
  c.drop_selection();  // right click with a selection: dropped, stays open
  EXPECT_FALSE(s.selectionMade);
  EXPECT_FALSE(v.closedWindow);
  // A dropped selection reads back as all -1 and the pointer returns to the capture shape.
  EXPECT_EQ(s.selection, (CaptureRect{-1, -1, -1, -1}));
  EXPECT_EQ(v.shape, PointerShape::Capture);
  c.on_capture_key_down(KeyEscape, ModCtrl);  // ESC with a modifier: nothing
  EXPECT_FALSE(v.closedWindow);
  c.drop_selection();  // nothing left to drop: closes
  EXPECT_TRUE(v.closedWindow);
  EXPECT_EQ(s.captureResult, 0);
  // Closing without a capture leaves result 0 and keeps the bytes of an earlier capture.
  EXPECT_EQ(s.capturedBmp, "earlier");
}

TEST_F(CaptureModelTest, EscapeDuringFirstDragCancelsTheComingRelease) {
  c.on_capture_left_down(10, 10);
  c.on_capture_mouse_move(80, 90);
  c.on_capture_key_down(KeyEscape, 0);
  EXPECT_FALSE(v.closedWindow);
  EXPECT_FALSE(selection_shown(s));  // the rectangle and its information box are gone
  // The cancel flag swallows the next release, so the drag never becomes a selection; only a
  // second ESC closes.
  EXPECT_TRUE(s.dragCancelled);
  c.on_capture_left_up(80, 90);
  EXPECT_FALSE(s.selectionMade);
  EXPECT_FALSE(s.dragCancelled);
  EXPECT_FALSE(v.closedWindow);
  c.on_capture_key_down(KeyEscape, 0);
  EXPECT_TRUE(v.closedWindow);
}

TEST_F(CaptureModelTest, DeleteDropsAndCloseRequestsDropFirst) {
  drag(10, 10, 60, 60);
  c.on_capture_key_down(KeyDelete, 0);
  EXPECT_FALSE(s.selectionMade);
  c.on_capture_key_down(KeyDelete, 0);  // without a selection: nothing
  EXPECT_FALSE(v.closedWindow);
  drag(10, 10, 60, 60);
  // A close request with a selection drops it and refuses; the next request is allowed.
  EXPECT_FALSE(c.on_capture_may_close());
  EXPECT_FALSE(s.selectionMade);
  EXPECT_TRUE(c.on_capture_may_close());
}

TEST_F(CaptureModelTest, HitTestingChoosesPointersInItsOrder) {
  // The cases show the order of the test: handles first (±2 around each point), then edges, then
  // inside; at (198,100) handle 3 wins over the top edge.
  drag(100, 100, 200, 160);  // handles at x 100/150/200, y 100/130/160
  struct Case {
    int x, y;
    PointerShape shape;
  } cases[] = {
      {200, 160, PointerShape::SizeNWSE},  // handle 8
      {98, 102, PointerShape::SizeNWSE},   // handle 1
      {150, 98, PointerShape::SizeNS},     // handle 2
      {120, 100, PointerShape::SizeNS},    // top edge
      {197, 100, PointerShape::SizeNS},    // the top edge ends 3 short of the right
      {198, 100, PointerShape::SizeNESW},  // handle 3
      {100, 115, PointerShape::SizeWE},    // left edge
      {200, 140, PointerShape::SizeWE},    // right edge
      {99, 161, PointerShape::SizeNESW},   // handle 6
      {170, 160, PointerShape::SizeNS},    // bottom edge
      {140, 120, PointerShape::SizeAll},   // inside
      {300, 300, PointerShape::Capture},   // outside
  };
  for (const Case& k : cases) {
    c.on_capture_mouse_move(k.x, k.y);
    EXPECT_EQ(v.shape, k.shape) << k.x << "," << k.y;
  }
}

TEST_F(CaptureModelTest, AdjustingResizesMovesAndIgnoresPressesOutside) {
  drag(100, 100, 200, 160);
  // The bottom-right handle moves only the right and bottom sides.
  drag_existing(200, 160, 250, 170);  // bottom-right handle
  EXPECT_EQ(s.selection, (CaptureRect{100, 100, 250, 170}));
  drag_existing(150, 120, 160, 110);  // inside: move
  // Moving by (+10,-10) shifts all four sides: {100,100,250,170} becomes {110,90,260,160}.
  EXPECT_EQ(s.selection, (CaptureRect{110, 90, 260, 160}));
  drag_existing(110, 120, 300, 120);  // left edge dragged past the right one
  // The left side dragged to 300 passes the right side at 260, and the release reorders them.
  EXPECT_EQ(s.selection, (CaptureRect{260, 90, 300, 160}));
  CaptureRect before = s.selection;
  drag_existing(10, 10, 40, 40);  // a press outside does nothing
  EXPECT_EQ(s.selection, before);
  EXPECT_TRUE(s.selectionMade);
}

TEST_F(CaptureModelTest, ArrowKeysMoveOnePixelPastTheEdgeAndFinishingClamps) {
  drag(0, 0, 9, 4);
  c.on_capture_key_down(KeyLeft, ModShift);
  c.on_capture_key_down(KeyUp, 0);
  // Arrows move the whole selection one pixel even past the screen edge; Shift makes no difference
  // here.
  EXPECT_EQ(s.selection, (CaptureRect{-1, -1, 8, 3}));
  c.on_capture_key_down(KeyRight, 0);
  c.on_capture_key_down(KeyDown, 0);
  c.on_capture_key_down(KeyLeft, 0);
  EXPECT_EQ(s.selection, (CaptureRect{-1, 0, 8, 4}));
  c.on_capture_key_down(KeyEnter, 0);
  ASSERT_EQ(v.taken.size(), 1u);
  // The clamp happens only when finishing: {-1,0,8,4} is taken as {0,0,8,4}.
  EXPECT_EQ(v.taken[0], (CaptureRect{0, 0, 8, 4}));
  EXPECT_TRUE(v.closedWindow);
}

TEST_F(CaptureModelTest, SelectionWhollyOffScreenTakesNothing) {
  drag(0, 0, 3, 3);
  // Five steps left take {0,0,3,3} to {-5,0,-2,3}, wholly off screen, so Enter takes nothing and
  // the selection stays.
  for (int i = 0; i < 5; ++i) c.on_capture_key_down(KeyLeft, 0);
  c.on_capture_key_down(KeyEnter, 0);
  EXPECT_TRUE(v.taken.empty());
  EXPECT_FALSE(v.closedWindow);
  EXPECT_TRUE(s.selectionMade);
  EXPECT_EQ(s.captureResult, 0);
}

TEST_F(CaptureModelTest, ClipboardModeReportsWhetherThePictureArrived) {
  s.resultMode = 0;
  drag(5, 5, 20, 20);
  c.finish_capture(10, 10);
  EXPECT_EQ(s.captureResult, 1);
  // In clipboard mode the picture is not kept in the state; a failed clipboard copy gives result 0
  // but still closes.
  EXPECT_TRUE(s.capturedBmp.empty());
  c.reset_capture_state();
  v.clipboardWorks = false;
  drag(5, 5, 20, 20);
  c.finish_capture(10, 10);
  EXPECT_EQ(s.captureResult, 0);
  EXPECT_TRUE(v.closedWindow);
}

TEST_F(CaptureModelTest, PanelMovesToTheOtherHalf) {
  c.on_capture_mouse_move(20, 20);  // over the panel in the left half
  // The panel is 181-10+1 = 172 wide; with the pointer over it in the left half it goes to the
  // right side, 8 pixels from the edge: 1024-172-8.
  EXPECT_EQ(v.panel.left, 1024 - 172 - 8);
  c.on_hint_panel_mouse_move(900, 20);
  EXPECT_EQ(v.panel.left, 8);
  EXPECT_EQ(panel_left_for_pointer(511, 1023, 172), 1023 - 180);
  // The halfway point is the second argument over two, 511.5; a pointer beyond it puts the panel
  // at the left margin of 8.
  EXPECT_EQ(panel_left_for_pointer(512, 1023, 172), 8);  // 512 > 511.5
}

TEST(CaptureTexts, InformationBoxPlacesItsLines) {
  auto info = selection_info({100, 100, 50, 40}, 500, 83, 1024);
  // The box starts 8 pixels right of and below the pointer (500,83); its frame reaches 3 pixels
  // further out.
  EXPECT_EQ(info.x, 508);
  EXPECT_EQ(info.y, 91);
  ASSERT_EQ(info.lines.size(), 6u);
  EXPECT_EQ(info.lines[0], platform::gbk("顶点位置"));
  EXPECT_EQ(info.lines[1], "(50,40)");
  EXPECT_EQ(info.lines[3], "(51,61)");
  EXPECT_EQ(info.lines[5], "(500,83)");
  EXPECT_EQ(info.frame, (CaptureRect{505, 88, 563, 166}));

  info = selection_info({0, 0, 999, 0}, 1000, 84, 1024);
  // Near the right edge the box moves to the pointer's left, and here above it as well.
  EXPECT_EQ(info.x, 936);
  EXPECT_EQ(info.y, 4);
  // Width and height count inclusive bounds: 999-0+1 and 0-0+1.
  EXPECT_EQ(info.lines[3], "(1000,1)");  // wide values keep their ")"
  EXPECT_EQ(info.lines[5], "(1000,84)");
}

TEST(CaptureTexts, PanelColourLineAndStateTexts) {
  // Each colour component is padded to three characters.
  EXPECT_EQ(pixel_colour_line(5, 12, 255), platform::gbk("·当前像素RGB(  5, 12,255)"));
  CaptureState s;
  auto idle = hint_texts(s);
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[1].text, platform::gbk("·按'ESC'键或鼠标右键退出"));
  EXPECT_EQ(idle[1].top, 86);
  s.leftButtonDown = true;
  EXPECT_EQ(hint_texts(s)[0].text, platform::gbk("·松开鼠标左键确定截取范围"));
  s.selectionMade = true;
  auto selected = hint_texts(s);
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[2].top, 120);
  EXPECT_EQ(selected[2].bottom, 132);
}

TEST(CaptureTexts, OverlayColourShowsFrameAndHandles) {
  CaptureState s;
  s.selection = {10, 10, 30, 30};
  // Outside a shown selection's frame and handles the colour passed in comes back unchanged.
  EXPECT_EQ(overlay_colour_at(s, 10, 20, 7), 7u);  // no selection shown
  s.selectionMade = true;
  EXPECT_EQ(overlay_colour_at(s, 10, 20, 7), kDefaultFrameColour);
  // (18,8) lies in the top-middle handle, centred on (20,10).
  EXPECT_EQ(overlay_colour_at(s, 18, 8, 7), kDefaultFrameColour);  // handle 2
  EXPECT_EQ(overlay_colour_at(s, 15, 15, 7), 7u);
}

TEST(BmpFile, HeaderAndPaddedBottomUpRows) {
  const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 3 x 2
  std::string b = bmp_file_bytes(3, 2, rgb, 24);
  // Three 24-bit pixels are 9 bytes, padded to a 12-byte row; two rows after the 58-byte header
  // give 82, the file size stored at offset 2.
  ASSERT_EQ(b.size(), 58u + 12 * 2);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 82);
  EXPECT_EQ(le32(b, 10), 58);
  EXPECT_EQ(le32(b, 14), 40);
  EXPECT_EQ(le32(b, 18), 3);
  EXPECT_EQ(le32(b, 22), 2);
  EXPECT_EQ(b[28], 24);
  EXPECT_EQ(le32(b, 30), 0);
  EXPECT_EQ(le32(b, 34), 24);
  EXPECT_EQ(le32(b, 54), 0);
  // Bottom row first, blue-green-red, then 3 bytes of padding.
  EXPECT_EQ(b.substr(58, 12), std::string("\x0c\x0b\x0a\x0f\x0e\x0d\x12\x11\x10\0\0\0", 12));
  EXPECT_EQ(b.substr(70, 3), "\x03\x02\x01");

  std::string b32 = bmp_file_bytes(3, 2, rgb);
  // By default each pixel takes four bytes, the fourth zero, so no row padding is needed.
  EXPECT_EQ(b32.size(), 58u + 3 * 4 * 2);
  EXPECT_EQ(b32.substr(58, 4), std::string("\x0c\x0b\x0a\0", 4));
  // A zero width or an unsupported bit depth gives no bytes.
  EXPECT_TRUE(bmp_file_bytes(0, 2, rgb).empty());
  EXPECT_TRUE(bmp_file_bytes(3, 2, rgb, 8).empty());
}
