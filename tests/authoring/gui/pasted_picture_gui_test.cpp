// Pictures that come into the question editor by paste or drop are saved
// inside the question, whatever form the engine gave them in the page.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/mstream.h>
#include <wx/uiaction.h>

#include <regex>

#include "authoring/ui/editor_window.h"
#include "authoring/ui/picture_encoding.h"
#include "contentkit/base64.h"
#include "decode_picture.h"
#include "editor_fixture.h"
#include "platform/files.h"
#include "platform/wx_app.h"

using namespace authoring;

namespace {

// 8 x 6 pixels, each of its own colour.
wxImage test_picture() {
  wxImage img(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) img.SetRGB(x, y, x * 30, y * 40, 200);
  return img;
}

bool same_pixels(const wxImage& a, const wxImage& b) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
  return std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

// The sources of the pictures of a question's HTML, in order.
std::vector<std::string> picture_sources(const std::string& html) {
  std::regex src("<img src=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (std::sregex_iterator m(html.begin(), html.end(), src), end; m != end; ++m) out.push_back((*m)[1]);
  return out;
}

}  // namespace

class PastedPictureGuiTest : public test_support::EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    ASSERT_TRUE(w->editor_ready());
    ui::ensure_image_handlers();
  }
  std::string script(const std::string& js) {
    std::string out;
    w->run_editor_script(js, &out);
    return out;
  }
  void wait_for(const std::string& condition) {
    std::string out;
    for (int i = 0; i < 500 && out != "true"; ++i) {
      platform::pump_wait(10);
      out = script("String(!!(" + condition + "))");
    }
    ASSERT_EQ(out, "true") << condition;
  }
  // Saves the editor's content as a new question and reads it back from the bank file.
  std::string save_and_read_back() {
    w->编辑框_title->SetValue(wxS("pictures"));
    w->编辑框_key->SetValue(wxS("A"));
    click(w->按钮_插入新题);
    commit_transaction(state());
    auto value = state().bankDb.scalar("SELECT content FROM t_question ORDER BY rowid DESC LIMIT 1");
    if (!value || !std::holds_alternative<platform::sql::Blob>(*value)) return "";
    return std::get<platform::sql::Blob>(*value).bytes;
  }
};

// A picture put on the clipboard as image/png, as screenshot tools do, pasted
// with the toolbar's paste button and with Ctrl+V: the engine shows it from an
// address that lives in the page only; the bank gets its bytes.
TEST_F(PastedPictureGuiTest, ClipboardPictureIsSavedInsideTheQuestion) {
  const wxImage picture = test_picture();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(picture)));
  wxTheClipboard->Close();

  w->on_editor_toolbar(29);  // 从其它地方粘贴到此处
  wait_for("document.images.length==1&&document.images[0].complete&&document.images[0].naturalWidth==8");
  // Ctrl+V goes to the page once the page has the keyboard.
  activate();
  wxUIActionSimulator sim;
  const wxPoint inside = w->互联网浏览器1->GetScreenPosition() + wxPoint(200, 120);
  sim.MouseMove(inside);
  for (int i = 0; i < 300 && wxGetMousePosition() != inside; ++i) platform::pump_wait(10);
  sim.MouseClick();
  wait_for("document.hasFocus()&&getSelection().rangeCount>0");
  sim.Char('V', wxMOD_CONTROL);
  wait_for("document.images.length==2&&document.images[1].complete&&document.images[1].naturalWidth==8");

  const std::string stored = save_and_read_back();
  const auto sources = picture_sources(stored);
  ASSERT_EQ(sources.size(), 2u) << stored.substr(0, 300);
  const std::string prefix = "data:image/png;base64,";
  for (const std::string& src : sources) {
    ASSERT_EQ(src.rfind(prefix, 0), 0u) << src.substr(0, 80);
    EXPECT_TRUE(same_pixels(test_support::decode_picture(contentkit::base64_decode(src.substr(prefix.size()))), picture));
  }
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "题目入库完毕！");
}

// What else a paste or a drop may leave in the page: a picture the page holds
// as a blob, inline data in another form than the stored one, a local file.
// Updating the question saves each inside it, in the stored form, and the
// editor still shows them. A blob that can no longer be read is told in a box
// before the question is saved; the rest is saved all the same.
TEST_F(PastedPictureGuiTest, EveryFormIsSavedInsideAndAnUnreadableOneIsTold) {
  save_and_read_back();
  w->编辑框_number->SetValue(wxString::FromUTF8(state().lastNewNumber));
  w->编辑框_key->SetValue(wxS("A"));
  boxes.shown.clear();

  wxMemoryOutputStream out;
  ASSERT_TRUE(test_picture().SaveFile(out, wxBITMAP_TYPE_PNG));
  std::string png(out.GetLength(), '\0');
  out.CopyTo(png.data(), png.size());
  const std::string b64 = contentkit::base64_encode(png), file = dir + "/dropped picture.png";
  ASSERT_TRUE(platform::write_file(file, png));
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"3\"/>";
  w->set_editor_html(
      "<p><img src=\"blob:x\">"
      "<img src=\"data:image/svg+xml;charset=utf-8,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%222%22 "
      "height=%223%22/%3E\">"
      "<img src=\"data:image/png;base64," + b64 + "\">"
      "<img src=\"file://" + dir + "/dropped%20picture.png\">"
      "<img src=\"blob:y\"></p>");
  script("(function(){var bytes=Uint8Array.from(atob(\"" + b64 + "\"),function(c){return c.charCodeAt(0);});"
         "document.images[0].src=URL.createObjectURL(new Blob([bytes],{type:\"image/png\"}));"
         "var gone=URL.createObjectURL(new Blob([bytes],{type:\"image/png\"}));URL.revokeObjectURL(gone);"
         "document.images[4].src=gone;return 1;})()");
  click(w->按钮_修改本题);

  const auto sources = picture_sources(std::get<platform::sql::Blob>(
      state().bankDb.scalar("SELECT content FROM t_question").value_or(platform::sql::Blob{})).bytes);
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0], "data:image/png;base64," + b64);
  EXPECT_EQ(sources[1], "data:image/svg+xml;base64," + contentkit::base64_encode(svg));
  EXPECT_EQ(sources[2], "data:image/png;base64," + b64);
  EXPECT_EQ(sources[3], "data:image/png;base64," + b64);
  EXPECT_EQ(sources[4].rfind("blob:", 0), 0u) << sources[4];
  wait_for("document.images[1].complete&&document.images[1].naturalWidth==2&&document.images[0].naturalWidth==8");
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].title, "图片读不到");
  EXPECT_EQ(boxes.shown[0].text, "粘贴或拖入的图片中有 1 张读不出来，题目保存后不会显示它们。");
  EXPECT_EQ(boxes.shown[1].text, "题目入库完毕！");
}
