// Picture encoding and the screen capture on a real (virtual) screen: a
// window of a known colour is captured through the capture window's own
// events, and the editor's capture button pastes the picture as a JPEG file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

#include "authoring/editor_commands.h"
#include "authoring/program_state.h"
#include "authoring/ui/capture_window.h"
#include "authoring/ui/editor_window.h"
#include "authoring/ui/picture_encoding.h"
#include "decode_picture.h"
#include "contentkit/base64.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/wx_app.h"
#include "platform/wx_screen.h"
#include "platform/wx_text.h"
#include "tests/authoring/gui/input_watch.h"

using namespace authoring;
using namespace authoring::ui;

namespace {

// Reads four bytes at offset `at` as an int in host byte order. The BMP header fields checked with
// it are stored little-endian, so offset 18 gives the width and offset 22 the height.
int le32(const std::string& b, size_t at) {
  int v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// 64 x 48 pixels, every one of a different colour.
wxImage many_colours() {
  wxImage image(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) image.SetRGB(x, y, x * 4, y * 5, (x + y) * 2);
  return image;
}

// Runs `steps` on the capture window once it is shown modally; the window is
// closed afterwards whatever the steps did, so a failing test cannot hang.
void when_capture_shows(std::function<void(CaptureWindow&)> steps, int tries = 200) {
  // The call is queued, so it must be made before run_screen_capture, whose modal loop then runs
  // it. While no capture window is current and modal, it sleeps 5 ms and queues itself again,
  // giving up silently after 200 tries.
  wxTheApp->CallAfter([steps, tries] {
    CaptureWindow* w = CaptureWindow::current();
    if (!w || !w->IsModal()) {
      if (tries > 0) {
        wxMilliSleep(5);
        when_capture_shows(steps, tries - 1);
      }
      return;
    }
    steps(*w);
    // If the steps left the window open, the test fails and EndModal ends the modal loop so that
    // run_screen_capture returns.
    if (!w->controller().closed()) {
      ADD_FAILURE() << "the capture window stayed open";
      w->EndModal(0);
    }
  });
}

void mouse(CaptureWindow& w, wxEventType type, int x, int y) {
  // Synthetic events go straight to the window's handler, not through the system. The tests pass
  // the same screen coordinates at which they placed the coloured window.
  wxMouseEvent e(type);
  e.SetPosition(wxPoint(x, y));
  e.SetEventObject(&w);
  w.GetEventHandler()->ProcessEvent(e);
}

void key(CaptureWindow& w, int code) {
  // The key is sent as a char hook event with only its key code set.
  wxKeyEvent e(wxEVT_CHAR_HOOK);
  e.m_keyCode = code;
  e.SetEventObject(&w);
  w.GetEventHandler()->ProcessEvent(e);
}

void select_and_press_enter(CaptureWindow& w, int x0, int y0, int x1, int y1) {
  mouse(w, wxEVT_LEFT_DOWN, x0, y0);
  mouse(w, wxEVT_MOTION, x1, y1);
  mouse(w, wxEVT_LEFT_UP, x1, y1);
  key(w, WXK_RETURN);
}

// A borderless window painted in one colour at a known place.
class ColourWindow {
 public:
  ColourWindow(wxPoint at, wxSize size, wxColour colour) {
    // The frame is borderless and stays on top, so nothing covers the colour that the capture
    // reads.
    frame = new wxFrame(nullptr, wxID_ANY, wxString(), at, size, wxBORDER_NONE | wxSTAY_ON_TOP);
    // Each paint clears the whole client area to the one colour.
    frame->Bind(wxEVT_PAINT, [this, colour](wxPaintEvent&) {
      wxPaintDC dc(frame);
      dc.SetBackground(wxBrush(colour));
      dc.Clear();
    });
    frame->Show();
    // Shown once the screen holds the colour in the window's middle.
    const wxPoint middle = at + wxPoint(size.x / 2, size.y / 2);
    // Refreshes and pumps events for up to about 2 s, sampling one screen pixel at the middle. The
    // constructor returns after the last try even if the colour never appeared.
    for (int i = 0; i < 200; ++i) {
      frame->Refresh();
      platform::pump_wait(10);
      wxImage seen = platform::read_screen(middle.x, middle.y, 1, 1);
      if (seen.IsOk() && wxColour(seen.GetRed(0, 0), seen.GetGreen(0, 0), seen.GetBlue(0, 0)) == colour) break;
    }
  }
  ~ColourWindow() {
    // Destroy only schedules deletion, so events are pumped to let the frame go before the next
    // test reads the screen.
    frame->Destroy();
    platform::pump_wait(20);
  }
  wxFrame* frame;
};

class CaptureGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripted dialogs are installed before the globals are set up and removed after they are
    // freed, so every box shown during the test comes from boxes.
    platform::set_dialogs(&boxes);
    init_globals();
  }
  void TearDown() override {
    free_globals();
    platform::set_dialogs(nullptr);
  }
  platform::ScriptedDialogs boxes;
};

}  // namespace

TEST(PictureEncoding, EveryFormatRoundTripsThroughTheCaptureBmp) {
  const wxImage source = many_colours();
  const std::string bmp = bitmap_to_bmp_bytes(wxBitmap(source));
  // The BMP has 58 header bytes plus 4 bytes per pixel with no row padding: 58 + 64*4*48 = 12346.
  ASSERT_EQ(bmp.size(), 58u + 64 * 4 * 48);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Offset 10 holds where the pixels start, offset 28 the bits per pixel, and offsets 18 and 22
  // the width and height.
  EXPECT_EQ(le32(bmp, 10), 58);
  EXPECT_EQ(bmp[28], 32);
  EXPECT_EQ(le32(bmp, 18), 64);
  EXPECT_EQ(le32(bmp, 22), 48);

  struct Case {
    int format;
    std::string magic;
    int tolerance;  // largest difference allowed in one colour component
  } cases[] = {
      {FormatBmp, "BM", 0},
      {FormatJpeg, "\xFF\xD8", 40},
      {FormatGif, "GIF8", 48},  // reduced to 256 colours
      {FormatTiff, "II*", 0},
      {FormatPng, "\x89PNG", 0},
  };
  // Each case encodes the same BMP, checks the leading bytes, then decodes the result and compares
  // every pixel with the source image. The largest per-component difference must stay within the
  // case's tolerance.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto encoded = encode_picture(bmp, c.format);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->substr(0, c.magic.size()), c.magic);
    wxImage back = test_support::decode_picture(*encoded);
    ASSERT_TRUE(back.IsOk());
    ASSERT_EQ(back.GetWidth(), 64);
    ASSERT_EQ(back.GetHeight(), 48);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        worst = std::max({worst, std::abs(back.GetRed(x, y) - source.GetRed(x, y)),
                          std::abs(back.GetGreen(x, y) - source.GetGreen(x, y)),
                          std::abs(back.GetBlue(x, y) - source.GetBlue(x, y))});
      }
    EXPECT_LE(worst, c.tolerance);
    if (c.format == FormatPng) {
      EXPECT_FALSE(back.HasAlpha());  // the BMP's spare byte is no opacity
    }
  }
}

TEST(PictureEncoding, FewColoursAndOtherSourceFormats) {
  wxImage two(9, 7);
  two.SetRGB(wxRect(0, 0, 9, 7), 255, 255, 255);
  two.SetRGB(wxRect(2, 2, 3, 3), 0, 0, 255);
  // A 9 by 7 white picture with a 3 by 3 blue square at (2,2). Pixel (3,3) lies inside the square
  // and pixel (0,0) outside it.
  auto png = encode_picture(bitmap_to_bmp_bytes(wxBitmap(two)), FormatPng);
  ASSERT_TRUE(png);
  // Any readable format goes in, not only the capture's BMP.
  for (int format : {FormatGif, FormatBmp, FormatTiff}) {
    // The PNG, not a BMP, is the input to each encoding here.
    auto encoded = encode_picture(*png, format);
    ASSERT_TRUE(encoded) << format;
    wxImage back = test_support::decode_picture(*encoded);
    ASSERT_TRUE(back.IsOk()) << format;
    EXPECT_EQ(back.GetBlue(3, 3), 255) << format;
    EXPECT_EQ(back.GetRed(3, 3), 0) << format;
    EXPECT_EQ(back.GetRed(0, 0), 255) << format;
  }
}

TEST(PictureEncoding, SaveWritesOnlyWhatWasEncodedAndReportsWriteFailures) {
  const std::string bmp = bitmap_to_bmp_bytes(wxBitmap(many_colours()));
  const std::string path = platform::temp_dir() + "/qs-capture-" + std::to_string(getpid()) + ".jpg";
  // The file is written first so the failing calls can be shown to leave its content untouched.
  ASSERT_TRUE(platform::write_file(path, "keep"));
  // Format 6, empty bytes and unreadable bytes each return false without writing the file.
  EXPECT_FALSE(save_image_as(bmp, 6, path));
  EXPECT_FALSE(save_image_as("", FormatJpeg, path));
  EXPECT_FALSE(save_image_as("not a picture", FormatPng, path));
  EXPECT_EQ(platform::read_file(path), "keep");
  EXPECT_TRUE(save_image_as(bmp, FormatJpeg, path));
  EXPECT_EQ(platform::read_file(path)->substr(0, 2), "\xFF\xD8");
  // A path in a folder that does not exist makes the write itself fail, which is also reported as
  // false.
  EXPECT_FALSE(save_image_as(bmp, FormatJpeg, platform::temp_dir() + "/qs-no-such-folder/x.jpg"));
  unlink(path.c_str());
}

TEST_F(CaptureGuiTest, CapturesTheScreenRegionItWasShown) {
  ColourWindow window({200, 150}, {120, 90}, wxColour(200, 30, 60));
  // A marker value that only a successful capture replaces.
  state().capture.capturedBmp = "earlier";

  // ESC, typed, first: nothing taken, the earlier picture kept.
  when_capture_shows([](CaptureWindow& w) {
    // The simulated key goes through the system to the focused window, so focus is set and events
    // are pumped first. Afterwards the steps wait up to about a second for the window to close.
    w.SetFocus();
    platform::pump_wait(50);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    for (int i = 0; i < 100 && !w.controller().closed(); ++i) platform::pump_wait(10);
  });
  EXPECT_EQ(run_screen_capture(false, kDefaultFrameColour, 0, 0, 1), 0);
  EXPECT_EQ(state().capture.capturedBmp, "earlier");

  // Dragged from bottom-right to top-left inside the window, then Enter.
  when_capture_shows([](CaptureWindow& w) { select_and_press_enter(w, 259, 199, 210, 160); });
  // The window covers x 200 to 319 and y 150 to 239. The corners are included, so the picture is
  // 259-210+1 = 50 by 199-160+1 = 40 pixels, and 58 + 50*4*40 = 8058 bytes.
  EXPECT_EQ(run_screen_capture(false, kDefaultFrameColour, 0, 0, 1), 1);
  const std::string& bmp = state().capture.capturedBmp;
  ASSERT_EQ(bmp.size(), 58u + 50 * 4 * 40);
  EXPECT_EQ(le32(bmp, 18), 50);
  EXPECT_EQ(le32(bmp, 22), 40);
  int wrong = 0;
  // Pixels are 4 bytes each; only the first three are compared, the fourth being the spare byte.
  for (size_t at = 58; at < bmp.size(); at += 4)
    if (bmp.substr(at, 3) != "\x3C\x1E\xC8") ++wrong;  // blue 60, green 30, red 200
  EXPECT_EQ(wrong, 0);
  // After closing, no capture window is current any more.
  EXPECT_EQ(CaptureWindow::current(), nullptr);
}

TEST_F(CaptureGuiTest, CloseRequestWithSelectionDropsItAndDoubleClickTakesIt) {
  ColourWindow window({300, 300}, {40, 40}, wxColour(10, 200, 90));
  when_capture_shows([](CaptureWindow& w) {
    // The first selection, 10 by 5 pixels from (305,305) to (314,309), lies inside the green
    // window.
    mouse(w, wxEVT_LEFT_DOWN, 305, 305);
    mouse(w, wxEVT_MOTION, 314, 309);
    mouse(w, wxEVT_LEFT_UP, 314, 309);
    EXPECT_FALSE(w.Close());  // refused: the selection is dropped instead
    EXPECT_FALSE(w.controller().closed());
    // Double-clicking at (322,322), inside the second selection from (320,320) to (329,324), takes
    // that selection: 10 by 5 pixels.
    mouse(w, wxEVT_LEFT_DOWN, 320, 320);
    mouse(w, wxEVT_MOTION, 329, 324);
    mouse(w, wxEVT_LEFT_UP, 329, 324);
    mouse(w, wxEVT_LEFT_DCLICK, 322, 322);
  });
  EXPECT_EQ(run_screen_capture(false, kDefaultFrameColour, 0, 0, 1), 1);
  wxImage picture = test_support::decode_picture(state().capture.capturedBmp);
  ASSERT_TRUE(picture.IsOk());
  EXPECT_EQ(picture.GetWidth(), 10);
  EXPECT_EQ(picture.GetHeight(), 5);
  EXPECT_EQ(picture.GetGreen(4, 2), 200);
}

TEST_F(CaptureGuiTest, OtherResultModesPutTheBitmapOnTheClipboard) {
  ColourWindow window({500, 200}, {50, 50}, wxColour(120, 0, 200));
  state().capture.capturedBmp = "earlier";
  when_capture_shows([](CaptureWindow& w) { select_and_press_enter(w, 505, 205, 524, 214); });
  // Called with its default arguments, the capture leaves capturedBmp at the marker and puts a 20
  // by 10 bitmap, from (505,205) to (524,214), on the clipboard.
  EXPECT_EQ(run_screen_capture(), 1);
  EXPECT_EQ(state().capture.capturedBmp, "earlier");
  // The clipboard is closed before the asserts, so a failed read does not leave it open.
  ASSERT_TRUE(wxTheClipboard->Open());
  wxBitmapDataObject data;
  const bool got = wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  ASSERT_TRUE(got);
  wxImage picture = data.GetBitmap().ConvertToImage();
  EXPECT_EQ(picture.GetWidth(), 20);
  EXPECT_EQ(picture.GetHeight(), 10);
  EXPECT_EQ(picture.GetRed(5, 5), 120);
}

TEST_F(CaptureGuiTest, RealMouseDragAndDoubleClickTakeThePicture) {
  ColourWindow window({400, 400}, {60, 60}, wxColour(30, 60, 250));
  when_capture_shows([](CaptureWindow& w) {
    // Real pointer events pass through the system, with 30 ms pumps so each is handled before the
    // next. The drag from (405,405) to (430,420) gives 26 by 16 pixels, and the double click at
    // (415,410) falls inside it.
    wxUIActionSimulator sim;
    platform::pump_wait(50);
    sim.MouseMove(405, 405);
    platform::pump_wait(30);
    sim.MouseDown();
    platform::pump_wait(30);
    sim.MouseMove(430, 420);
    platform::pump_wait(30);
    sim.MouseUp();
    platform::pump_wait(30);
    sim.MouseMove(415, 410);
    platform::pump_wait(30);
    sim.MouseDblClick();
    for (int i = 0; i < 100 && !w.controller().closed(); ++i) platform::pump_wait(10);
  });
  EXPECT_EQ(run_screen_capture(false, kDefaultFrameColour, 0, 0, 1), 1);
  wxImage picture = test_support::decode_picture(state().capture.capturedBmp);
  ASSERT_TRUE(picture.IsOk());
  EXPECT_EQ(picture.GetWidth(), 26);
  EXPECT_EQ(picture.GetHeight(), 16);
  EXPECT_EQ(picture.GetBlue(10, 8), 250);
}

// The capture goes into the question as an inline JPEG at once: no copy of
// the screen is left in the temporary folder, neither before nor after the
// question is saved.
TEST_F(CaptureGuiTest, EditorCaptureButtonPastesTheJpegPictureInline) {
  // Decoding JPEG and PNG in the checks needs the image handlers, which are added once if not yet
  // present.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  // mkdtemp fills in the X's in place, so the arrays must be writable.
  char bank_dir[] = "/tmp/qs-capture-bank-XXXXXX", tmp_dir[] = "/tmp/qs-capture-tmp-XXXXXX";
  ASSERT_TRUE(mkdtemp(bank_dir) && mkdtemp(tmp_dir));
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string kept_tmp = old_tmp ? old_tmp : "";
  // Pointing TMPDIR at an empty folder of its own lets files_in_tmp show whether the capture left
  // any file behind. The old value is restored at the end.
  setenv("TMPDIR", tmp_dir, 1);
  auto* editor = new EditorWindow();
  editor->Show();
  platform::pump_wait(30);
  const std::string bank = std::string(bank_dir) + "/a.tk";
  // The new-bank button's dialogs are answered from this queue: first the bank's path, then Yes.
  boxes.push_text(bank);
  boxes.push_answer(platform::Answer::Yes);
  auto click = [](wxWindow* b, wxEventType type, int id) {
    wxCommandEvent e(type, id);
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  };
  click(editor->按钮_新建题库, wxEVT_BUTTON, editor->按钮_新建题库->GetId());
  ASSERT_TRUE(editor->editor_ready());
  ColourWindow window({600, 500}, {80, 60}, wxColour(240, 200, 20));

  // The capture is started by sending a tool event to the second toolbar row, as the toolbar
  // itself would.
  auto click_capture = [&] { click(editor->工具条_browser_row2, wxEVT_TOOL, wxID_HIGHEST + 500 + 35); };
  auto body = [&] {
    std::string out;
    editor->run_editor_script("document.body.innerHTML", &out);
    return out;
  };
  auto files_in_tmp = [&] {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_dir)) names += e.path().filename().string() + " ";
    return names;
  };
  // The steps are queued before the click, since the click runs the capture's modal loop.
  when_capture_shows([](CaptureWindow& w) { key(w, WXK_ESCAPE); });
  click_capture();
  EXPECT_EQ(body(), kEmptyQuestionBody);  // ESC inserts nothing

  // Each pass captures the 40 by 30 region from (610,510) to (649,539), inside the yellow window,
  // and inserts it once.
  for (int i = 0; i < 2; ++i) {
    when_capture_shows([](CaptureWindow& w) { select_and_press_enter(w, 610, 510, 649, 539); });
    click_capture();
  }
  const std::string html = body();
  // The regex captures only the base64 text of each inline picture, so the data can be decoded and
  // checked.
  std::regex picture("<img src=\"data:image/jpg;base64,([A-Za-z0-9+/=]+)\">");
  std::vector<std::string> pictures;
  for (std::sregex_iterator m(html.begin(), html.end(), picture), end; m != end; ++m) pictures.push_back((*m)[1]);
  ASSERT_EQ(pictures.size(), 2u) << html.substr(0, 200);  // two captures, two pictures
  for (const std::string& data : pictures) {
    const std::string jpeg = contentkit::base64_decode(data);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    wxImage image = test_support::decode_picture(jpeg);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 40);
    EXPECT_EQ(image.GetHeight(), 30);
    // JPEG is lossy, so each colour component may differ by up to 12 from the window's colour.
    EXPECT_NEAR(image.GetRed(20, 15), 240, 12);
    EXPECT_NEAR(image.GetBlue(20, 15), 20, 12);
  }
  EXPECT_EQ(files_in_tmp(), "");

  // Saved as they show.
  editor->编辑框_title->SetValue(wxS("capture"));
  editor->编辑框_key->SetValue(wxS("A"));
  // Inserting the question stores the body in t_question. It is read back as a blob and compared
  // byte for byte with the HTML the editor showed.
  click(editor->按钮_插入新题, wxEVT_BUTTON, editor->按钮_插入新题->GetId());
  auto value = state().bankDb.scalar("SELECT content FROM t_question");
  ASSERT_TRUE(value && std::holds_alternative<platform::sql::Blob>(*value));
  const std::string stored = std::get<platform::sql::Blob>(*value).bytes;
  EXPECT_EQ(stored, html) << stored.substr(0, 200);
  EXPECT_EQ(files_in_tmp(), "");
  for (const auto& box : boxes.shown) EXPECT_NE(box.title, "截图");  // no encoding failure
  editor->Destroy();
  platform::pump_wait(20);
  // Restores TMPDIR as it was found, unsetting it when it was not set.
  if (old_tmp) setenv("TMPDIR", kept_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
  std::filesystem::remove_all(bank_dir);
  std::filesystem::remove_all(tmp_dir);
}

// Real button and key presses: the key must reach the window while the
// button is held.
TEST_F(CaptureGuiTest, EscapeWhileTheFirstDragIsHeldLeavesNoSelection) {
  struct Seen {
    // All fields start true, so if the steps never run, the EXPECT_FALSE checks below fail rather
    // than pass.
    bool afterEscapeShown = true, selectionMade = true, closed = true;
  };
  static Seen seen;
  // Reset, because the static keeps its values between runs of the test.
  seen = Seen{};
  when_capture_shows([](CaptureWindow& w) {
    wxUIActionSimulator sim;
    InputWatch input;
    platform::pump_wait(50);
    sim.MouseMove(300, 300);
    platform::pump_wait(30);
    sim.MouseDown();
    platform::pump_wait(30);
    sim.MouseMove(360, 340);
    platform::pump_wait(30);
    // ESC is pressed while the button is still held from the first drag. wait_for_press confirms
    // the key reached the window before the selection state is read.
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(input.wait_for_press(WXK_ESCAPE));
    seen.afterEscapeShown = selection_shown(state().capture);
    // Releasing the button after ESC must neither make a selection nor close the window.
    sim.MouseUp();
    EXPECT_TRUE(input.wait_for_event(wxEVT_LEFT_UP));
    seen.selectionMade = state().capture.selectionMade;
    seen.closed = w.controller().closed();
    // The window is left with nothing selected, so this ESC closes it and run_screen_capture
    // returns 0.
    w.controller().on_capture_key_down(KeyEscape, 0);  // Idle: ESC closes
  });
  EXPECT_EQ(run_screen_capture(false, kDefaultFrameColour, 0, 0, 1), 0);
  EXPECT_FALSE(seen.afterEscapeShown);
  EXPECT_FALSE(seen.selectionMade);
  EXPECT_FALSE(seen.closed);
}
