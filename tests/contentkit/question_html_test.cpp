#include "contentkit/question_html.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "contentkit/base64.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace contentkit;
namespace fs = std::filesystem;

namespace {

std::string b64(const std::string& s) { return base64_encode(s); }

// A folder of the author's files, and TMPDIR pointed at a folder of its own
// so that the unpacked files can be inspected.
class QuestionHtmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "ck-html-XXXXXX").string();
    // mkdtemp replaces the X's in templ itself, so templ then names the created folder.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    // The blank in "my pics" makes links need "%20", as editor links have.
    dir_ = root_ + "/my pics";
    tmp_ = root_ + "/tmp";
    fs::create_directories(dir_);
    fs::create_directories(tmp_);
    // The previous TMPDIR is kept so TearDown can put it back or unset it.
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // Unpacked files go under tmp_, inside root_, so they are removed here too.
    fs::remove_all(root_);
  }

  std::string add_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(platform::write_file(path, bytes));
    return path;
  }

  // The file a "file:///…" link or src names (only %20 occurs in our paths).
  static std::string file_of_url(std::string url) {
    EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
    url = url.substr(7);
    for (size_t at; (at = url.find("%20")) != std::string::npos;) url.replace(at, 3, " ");
    return url;
  }

  static std::vector<std::string> values(const std::string& html, const char* pattern) {
    std::vector<std::string> out;
    // mod_s lets "." match line breaks; only group 1 of each match is kept.
    const boost::regex re(pattern, boost::regex::perl | boost::regex::mod_s);
    for (boost::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
  }

  std::string root_, dir_, tmp_;
  std::optional<std::string> old_tmpdir_;
};

// Matches an img tag in any case and captures its src value.
const char kSrcs[] = R"re(<[Ii][Mm][Gg][^>]*?src="(.*?)")re";
// Matches an a tag followed by exactly one white-space character, and captures its href.
const char kHrefs[] = R"re(<[Aa]\shref="(.*?)")re";

}  // namespace

// The editor's HTML (WebKit: lower-case tags, "&amp;", percent escapes) and
// HTML from elsewhere (upper-case tags) pack into the one stored form.
TEST_F(QuestionHtmlTest, PacksPicturesAndAttachmentsAndUnpacksThemAgain) {
  // The PNG header holds zero bytes, so the string is built with an explicit length.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0", 10) + "picture";
  const std::string jpg = "\xFF\xD8\xFF jpeg";
  const std::string pdf = "%PDF-1.4 attachment";
  const std::string notes = "plain notes";
  add_file("pic one.png", png);
  add_file("Photo.v2.JPG", jpg);
  add_file("doc.pdf", pdf);
  add_file("NOTES", notes);
  add_file("a&b.TXT", "amp");
  const std::string url_dir = "file://" + root_ + "/my%20pics";  // as the editor writes links

  std::string html =
      "<p>Q1</p><img src=\"" + url_dir + "/pic%20one.png\">"
      "<IMG alt=\"x\" src=\"" + dir_ + "/Photo.v2.JPG\" width=\"3\">"
      "<img src=\"" + url_dir + "/pic%20one.png\" style=\"a\">"
      "<img src=\"http://example.com/web.png\"><img src=\"images/rel.png\">"
      "<img src=\"data:image/gif;base64,R0lGOD==\">"
      "<img src=\"" + url_dir + "/missing.png\">"
      "<a href=\"" + url_dir + "/doc.pdf\">doc</a> <A href=\"" + url_dir + "/NOTES\">notes</A>"
      "<a href=\"" + url_dir + "/a&amp;b.TXT\">amp</a><a href=\"http://example.com/\">web</a>";

  // Only the link to a missing file is returned. Web, relative and data: sources are left as they
  // are and are not reported.
  EXPECT_EQ(inline_images(html), std::vector<std::string>{url_dir + "/missing.png"});
  EXPECT_TRUE(inline_attachments(html).empty());
  // The extension is lower-cased for the type: "Photo.v2.JPG" gives image/jpg. "NOTES" gives an
  // empty type, and "a&amp;b.TXT" is read as "a&b.TXT" to find the file.
  const std::string packed =
      "<p>Q1</p><img src=\"data:image/png;base64," + b64(png) + "\">"
      "<IMG alt=\"x\" src=\"data:image/jpg;base64," + b64(jpg) + "\" width=\"3\">"
      "<img src=\"data:image/png;base64," + b64(png) + "\" style=\"a\">"
      "<img src=\"http://example.com/web.png\"><img src=\"images/rel.png\">"
      "<img src=\"data:image/gif;base64,R0lGOD==\">"
      "<img src=\"" + url_dir + "/missing.png\">"
      "<a href=\"file:///data:myfile/pdf;base64," + b64(pdf) + "\">doc</a> "
      "<A href=\"file:///data:myfile/;base64," + b64(notes) + "\">notes</A>"
      "<a href=\"file:///data:myfile/txt;base64," + b64("amp") + "\">amp</a><a href=\"http://example.com/\">web</a>";
  EXPECT_EQ(html, packed);

  // Packing again changes nothing.
  inline_images(html);
  EXPECT_TRUE(inline_attachments(html).empty());
  EXPECT_EQ(html, packed);

  // Display: pictures stay inline, attachments become private temporary files.
  unpack_for_display(html);
  // Display leaves every picture source as stored.
  EXPECT_EQ(values(html, kSrcs), values(packed, kSrcs));
  const auto hrefs = values(html, kHrefs);
  // Three packed links become files, and the web link stays as the fourth.
  ASSERT_EQ(hrefs.size(), 4u);
  const std::string wanted[] = {pdf, notes, "amp"};
  const std::string suffix[] = {".pdf", "", ".txt"};
  for (int i = 0; i < 3; ++i) {
    const std::string file = file_of_url(hrefs[i]);
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(tmp_));
    // The suffix comes from the stored type: an empty type gives no extension.
    EXPECT_EQ(fs::path(file).extension(), suffix[i]);
    EXPECT_EQ(platform::read_file(file), wanted[i]);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Unpacked attachments are readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // Saving the shown question again gives the stored form back.
  EXPECT_TRUE(inline_images(html).size() == 1 && inline_attachments(html).empty());
  EXPECT_EQ(html, packed);
}

TEST_F(QuestionHtmlTest, OlderEnginesGetPicturesAsFilesTheSamePictureOnce) {
  const std::string png = "png bytes";
  std::string html = "<IMG src=\"data:image/png;base64," + b64(png) + "\"> <img src=\"data:text/plain;base64,QUJD\">"
                     "<img src=\"data:image/png;base64," + b64(png) + "\"><img src=\"data:image/p.n/g;base64,QUJD\">";
  const std::string stored = html;
  // With 8, pictures are written to files too.
  unpack_for_display(html, 8);
  const auto srcs = values(html, kSrcs);
  ASSERT_EQ(srcs.size(), 4u);
  // A data: source without "image/" is left, and the pictures after it are still unpacked.
  EXPECT_EQ(srcs[1], "data:text/plain;base64,QUJD");  // not a picture: left, and the rest still unpacked
  // Two identical pictures share one file, so the folder ends up with two files.
  EXPECT_EQ(srcs[0], srcs[2]);
  EXPECT_EQ(platform::read_file(file_of_url(srcs[0])), png);
  EXPECT_EQ(fs::path(file_of_url(srcs[0])).extension(), ".png");
  // A stored type that cannot be used as an extension gives ".jpg".
  EXPECT_EQ(fs::path(file_of_url(srcs[3])).extension(), ".jpg");  // extension from bank data not usable
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_), fs::directory_iterator()), 2);

  inline_images(html);
  // Packing the shown HTML again reads each file, so the fourth picture returns as image/jpg.
  EXPECT_EQ(html, "<IMG src=\"data:image/png;base64," + b64(png) + "\"> <img src=\"data:text/plain;base64,QUJD\">"
                  "<img src=\"data:image/png;base64," + b64(png) + "\"><img src=\"data:image/jpg;base64,QUJD\">");
}

TEST_F(QuestionHtmlTest, UnpackingOddStoredAttachments) {
  std::string html =
      "<a href=\"file:///data:myfile/;base64,QUJD\">no extension</a>"
      "<a href=\"file:///data:myfile/../../x;base64,QUJD\">path in extension</a>"
      "<a href=\"file:///data:myfile/bin;base64,@@@!\">damaged</a>"
      "<a href=\"file:///data:myfile/txt;base64,\">nothing</a>"
      "<a href=\"file:///data:myfile/doc;base64,QUJD\">last</a>";
  // An empty type and a type holding a path both give a file with no extension in tmp_. Text that
  // is not valid base64 is still decoded, under its type "bin".
  extract_inline_attachments(html);
  const auto hrefs = values(html, kHrefs);
  ASSERT_EQ(hrefs.size(), 5u);
  const char* suffix[] = {"", "", ".bin"};
  for (int i = 0; i < 3; ++i) {
    const std::string file = file_of_url(hrefs[i]);
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(tmp_)) << hrefs[i];
    EXPECT_EQ(fs::path(file).extension(), suffix[i]) << hrefs[i];
  }
  EXPECT_EQ(platform::read_file(file_of_url(hrefs[0])), "ABC");
  EXPECT_EQ(hrefs[3], "file:///data:myfile/txt;base64,");  // no data part: left alone
  EXPECT_EQ(platform::read_file(file_of_url(hrefs[4])), "ABC");
}

// File names on disk are UTF-8; the HTML is GBK and may hold them raw or
// percent-escaped. The extension comes from the file name alone.
TEST_F(QuestionHtmlTest, FindsFilesByNonAsciiNamesAndTakesTheNamesExtension) {
  // The folder name has a dot, but the file name has none, so the photo gets image/jpg.
  fs::create_directories(dir_ + "/v1.0");
  add_file("图片.PNG", "chinese");
  add_file("v1.0/photo", "no extension");
  // The same file is named twice, once by raw GBK bytes and once by percent-escaped UTF-8; both
  // find the UTF-8 name on disk.
  std::string html = "<img src=\"" + dir_ + "/" + platform::gbk("图片.PNG") + "\"><img src=\"file://" + dir_ +
                     "/%E5%9B%BE%E7%89%87.PNG\"><img src=\"" + dir_ + "/v1.0/photo\">";
  EXPECT_TRUE(inline_images(html).empty());
  EXPECT_EQ(html, "<img src=\"data:image/png;base64," + b64("chinese") + "\"><img src=\"data:image/png;base64," +
                      b64("chinese") + "\"><img src=\"data:image/jpg;base64," + b64("no extension") + "\">");
}

TEST_F(QuestionHtmlTest, OnlyRegularFilesArePacked) {
  const std::string fifo = dir_ + "/pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  add_file("empty.png", "");
  std::string html = "<img src=\"" + fifo + "\"><img src=\"/dev/zero\"><img src=\"" + dir_ + "\">"
                     "<img src=\"" + dir_ + "/empty.png\"><a href=\"file:///dev/zero\">z</a>";
  const std::string before = html;
  // A FIFO, a device, a folder and an empty file are each reported and left in place.
  EXPECT_EQ(inline_images(html).size(), 4u);
  EXPECT_EQ(inline_attachments(html), std::vector<std::string>{"dev/zero"});
  EXPECT_EQ(html, before);
}

TEST_F(QuestionHtmlTest, LargePicturesPassThroughWhole) {
  // 6 MiB of varied bytes; the shift by 9 keeps the byte pattern from repeating every 256 bytes.
  std::string big(6 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  add_file("big.bmp", big);
  std::string html = "<p>x</p><img src=\"" + dir_ + "/big.bmp\"><a href=\"file://" + dir_ + "/big.bmp\">b</a>";
  EXPECT_TRUE(inline_images(html).empty());
  EXPECT_TRUE(inline_attachments(html).empty());
  EXPECT_EQ(html, "<p>x</p><img src=\"data:image/bmp;base64," + b64(big) + "\"><a href=\"file:///data:myfile/bmp;base64," +
                      b64(big) + "\">b</a>");
  // Both the picture and the attachment come back whole from their temporary files.
  unpack_for_display(html, 8);
  const auto srcs = values(html, kSrcs);
  ASSERT_EQ(srcs.size(), 1u);
  EXPECT_EQ(platform::read_file(file_of_url(srcs[0])), big);
  EXPECT_EQ(platform::read_file(file_of_url(values(html, kHrefs).at(0))), big);
}

TEST(EditorBody, InnerHtmlOfTheBodyOrAnErrorText) {
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  // The callback gives the whole page. The result is the text between the first tag and the first
  // "</BODY>" of any case, so " tail " is dropped. An empty, missing or tagless page gives one
  // failure text and a warning box; a page with no closing body gives the other.
  struct Case { std::optional<std::string> outer; std::string want, box; } cases[] = {
      {"<body contenteditable=\"true\"><p>a</p>\n<P>b</P></body>", "<p>a</p>\n<P>b</P>", ""},
      {"<BODY></BODY>", "", ""},
      {"<body class=\"a.b(c)+[d]\">x</BODY> tail </body>", "x", ""},
      {"", "errer", "不是网页内容。"},
      {std::nullopt, "errer", "不是网页内容。"},
      {"plain text", "errer", "不是网页内容。"},
      {"<body><p>no end", "error", "没有找到body"},
  };
  for (const auto& c : cases) {
    boxes.shown.clear();
    EXPECT_EQ(get_editor_body_html([&] { return c.outer; }), c.want);
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.shown.empty());
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, c.box);
      EXPECT_EQ(boxes.shown[0].title, "信息：");
      EXPECT_EQ(boxes.shown[0].icon, platform::Icon::Warning);
    }
  }
  platform::set_dialogs(nullptr);
}

// An escaped zero byte would cut the path short at a different file (and
// give the part after it as the extension); such a link names no file.
TEST_F(QuestionHtmlTest, AnEscapedZeroByteNamesNoFile) {
  add_file("a.png", "not this one");
  // "%00" in the path, if decoded, would cut it at a.png; both links are reported and left as they
  // were.
  std::string html = "<img src=\"" + dir_ + "/a.png%00.gif\"><a href=\"file://" + dir_ + "/a.png%00.doc\">d</a>";
  const std::string before = html;
  EXPECT_EQ(inline_images(html).size(), 1u);
  EXPECT_EQ(inline_attachments(html).size(), 1u);
  EXPECT_EQ(html, before);
}

// The element scanner finds exactly what the perl-style patterns
// <IMG(.*?)src="(.*?)"(.*?)>, <IMG(.*?)src="(.*?)" and
// <A(\s)href="file:///(.*?)"> find (tag names in either case), on random
// texts made of the pieces that matter: unclosed tags, missing quotes,
// elements spanning others, white space of every kind.
TEST_F(QuestionHtmlTest, FindsWhatThePatternsFind) {
  const std::string picture = add_file("p.png", "PNGDATA");
  const std::string attachment = add_file("f.txt", "TEXT");
  // Blanks become "%20", as in the links the editor writes.
  auto url_path = [](std::string p) {
    for (size_t at; (at = p.find(' ')) != std::string::npos;) p.replace(at, 1, "%20");
    return p;
  };
  const std::string pic_url = "file://" + url_path(picture);
  const std::string att_path = url_path(attachment).substr(1);
  const std::string inline_pic = "data:image/png;base64," + b64("PIC");
  // Pieces include tags cut short, missing quotes and white space of each kind, so tags can run
  // across one another.
  const std::vector<std::string> pieces = {"<img ", "<IMG", "<iMg\n", "src=\"", "\"", ">", " ", "x", "<a ", "<A\t",
                                           "<a\n", "<a  ", "href=\"file:///", "\">", "<", "<im", pic_url, att_path,
                                           inline_pic};
  // The pattern's rewrite: group 2 of each match replaced when `with` gives a text.
  auto rewrite = [](const std::string& html, const char* pattern, auto with) {
    const boost::regex re(pattern, boost::regex::perl | boost::regex::mod_s);
    std::string out;
    size_t copied = 0;
    for (boost::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) {
      // Nothing is changed where `with` gives no text.
      auto replacement = with((*it)[2].str());
      if (!replacement) continue;
      const size_t at = static_cast<size_t>((*it)[2].first - html.begin());
      out += html.substr(copied, at - copied) + *replacement;
      copied = at + static_cast<size_t>((*it)[2].length());
    }
    return out + html.substr(copied);
  };
  auto when = [](const std::string& value, std::string to) {
    return [value, to](const std::string& v) { return v == value ? std::optional<std::string>(to) : std::nullopt; };
  };
  // Unpacked picture files show up as "qs-", letters or digits, a dot and a lower-case extension;
  // the test turns each into "F".
  const boost::regex unpacked_file("file://" + tmp_ + "/qs-[A-Za-z0-9]+\\.[a-z]+");
  // What unpacking turns into a file: data after a ";base64," with "image/" before it.
  auto inline_data = [](const std::string& v) -> std::optional<std::string> {
    const size_t mark = v.find(";base64,");
    // An empty data part, or no "image/" before the mark, leaves the source as it is.
    if (mark == std::string::npos || mark + 8 == v.size() || v.substr(0, mark).find("image/") == std::string::npos)
      return std::nullopt;
    return "F";
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 1500; ++round) {
    std::string html;
    // Each round joins 1 to 14 random pieces.
    for (int n = 1 + static_cast<int>(rng() % 14); n > 0; --n) html += pieces[rng() % pieces.size()];

    std::string packed = html;
    inline_images(packed);
    EXPECT_EQ(packed, rewrite(html, R"re(<[Ii][Mm][Gg](.*?)src="(.*?)"(.*?)>)re",
                              when(pic_url, "data:image/png;base64," + b64("PNGDATA"))))
        << html;

    std::string linked = html;
    inline_attachments(linked);
    EXPECT_EQ(linked, rewrite(html, R"re(<[Aa](\s)href="file:///(.*?)">)re",
                              when(att_path, "data:myfile/txt;base64," + b64("TEXT"))))
        << html;

    std::string shown = html;
    extract_inline_images(shown);
    EXPECT_EQ(boost::regex_replace(shown, unpacked_file, "F"),
              rewrite(html, R"re(<[Ii][Mm][Gg](.*?)src="(.*?)")re", inline_data))
        << html;
    // The first failing round ends the loop, so one mismatch does not print 1500 times.
    if (HasFailure()) break;
  }
}

// The body is read as the patterns <(.*?)> and "<" + tag + ">(.*?)</BODY>"
// (any case, the tag taken literally) read it, on random texts.
TEST(EditorBody, ReadsWhatThePatternsRead) {
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  const std::vector<std::string> pieces = {"<body>", "<BODY a=\"(.)*\">", "</body>", "</BoDy>", "</bod", "<", ">",
                                           "x", "<p>", "\n", " ", "<body", "y>"};
  auto reference = [](const std::string& outer) {
    const auto icase = boost::regex::perl | boost::regex::mod_s | boost::regex::icase;
    boost::smatch tag, inner;
    // No tag at all gives the first failure text.
    if (!boost::regex_search(outer, tag, boost::regex("<(.*?)>", icase))) return std::string("errer");
    std::string literal;
    // Regex characters of the tag are escaped so that, e.g., a="(.)*" matches only itself.
    for (char c : tag[1].str()) {
      if (std::string_view(".[]{}()\\*+?^$|#-/").find(c) != std::string_view::npos) literal += '\\';
      literal += c;
    }
    if (!boost::regex_search(outer, inner, boost::regex("<" + literal + ">(.*?)</BODY>", icase)))
      return std::string("error");
    return inner[1].str();
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 2000 && !::testing::Test::HasFailure(); ++round) {
    std::string outer;
    // Zero pieces can be drawn, so empty pages are tested too.
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) outer += pieces[rng() % pieces.size()];
    EXPECT_EQ(get_editor_body_html([&] { return std::optional<std::string>(outer); }), reference(outer)) << outer;
  }
  platform::set_dialogs(nullptr);
}
