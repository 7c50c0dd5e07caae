/*
 * Checks the HTML that buildPaperHtml and writePaperPage make from a drawn paper, in paper mode
 * and in report mode. PagePaper collects questions per type slot and keeps each slot's count in
 * the settings equal to that slot's size. It then passes the paper, settings and earned scores to
 * buildPaperHtml, with a callback that can record progress. The tests compare whole bodies byte
 * for byte after gbk conversion and check the head that writePaperPage puts around the body. They
 * also run refresh elements and cut-short contents through both modes to see what the page keeps.
 */
#include "examrunner/paper_page.h"

#include <gtest/gtest.h>

#include "examrunner/grading.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace examrunner;
using platform::gbk;

namespace {

// A paper as a draw leaves it: questions with their contents.
struct PagePaper {
  // Questions per slot, in the order they were added.
  PaperByType paper;
  ExamSettings settings;
  // Earned score per slot, set by each test rather than computed; only report mode shows it.
  PerType<float> earned{};
  // Every slot's count starts at zero, so a slot that no add touches counts as having no
  // questions, whatever its vector holds.
  PagePaper() { settings.questionCount = {0, 0, 0, 0, 0}; }
  // Appends to the slot and sets that slot's count to the new size. The returned reference lets a
  // test set the answer, but it is valid only until the next add to the same slot, because
  // push_back may reallocate.
  PaperQuestion& add(int slot, float value, const std::string& key, const std::string& content) {
    PaperQuestion q;
    // The question's type code comes from the slot through kTypeCodes, so slot and type always
    // agree here.
    q.type = kTypeCodes[slot];
    q.value = value;
    q.key = key;
    q.content = content;
    paper[slot].push_back(q);
    settings.questionCount[slot] = static_cast<int32_t>(paper[slot].size());
    return paper[slot].back();
  }
  // Builds the body; each progress value is recorded when a vector is given and dropped otherwise.
  std::string body(PageMode mode, std::vector<int>* progress = nullptr) {
    return buildPaperHtml(mode, paper, settings, earned, [&](int p) {
      if (progress) progress->push_back(p);
    });
  }
};

}  // namespace

TEST(PaperPage, PaperModeBody) {
  PagePaper p;
  // Only the singles' total 40 and the subjective total 0 show up below: each type heading shows
  // its slot's typeTotal, and each question shows its own value.
  p.settings.typeTotal = {40, 20, 20, 20, 0};
  p.add(SingleSlot, 20, "A", "<p>one</p>");
  p.add(SingleSlot, 20, "B", "<p>two</p>");
  // A subjective question with no key and value 0 still gets a heading and a numbered entry, and
  // its numbering continues from the singles (question 3).
  p.add(SubjectiveSlot, 0, "", "<p>essay</p>");
  std::vector<int> progress;
  const std::string expected =
      gbk("<P><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[单选题]</FONT>(40分)</P>\r\n"
          "<FONT face=黑体 color=#0000ff size=3>第 1 题（20分）</FONT><br>\r\n<p>one</p>\r\n"
          "<FONT face=黑体 color=#0000ff size=3>第 2 题（20分）</FONT><br>\r\n<p>two</p>\r\n"
          "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[主观题]</FONT>（0分）</P>\r\n"
          "<FONT face=黑体 color=#0000ff size=3>第 3 题（0分）</FONT><br>\r\n<p>essay</p>\r\n");
  EXPECT_EQ(p.body(PageMode::Paper, &progress), expected);
  // Progress is reported once per question as a percentage of the three, rounded down: 1/3 gives
  // 33, 2/3 gives 66, 3/3 gives 100.
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
}

TEST(PaperPage, ReportVerdicts) {
  PagePaper p;
  p.settings.typeTotal = {40, 20, 20, 20, 0};
  // The headline score 3 is the sum of these earned values, while the headline total 100 is
  // 40+20+20+20 from typeTotal.
  p.earned = {0, 0, 1, 2, 0};
  // The answer equals the key, so only the verdict and the answer are shown.
  p.add(TrueFalseSlot, 1, gbk("√"), "c1").answer = gbk("√");
  // No answer is set, so the report shows the key and an empty answer.
  p.add(TrueFalseSlot, 1, gbk("√"), "c2");
  // One of two blanks matches, so the verdict is partial: 2 points, half of the value 4. Each
  // blank is coloured by whether it matches, and the blanks are joined with commas.
  p.add(FillInSlot, 4, "a\tb", "c3").answer = "a\tx";
  p.add(FillInSlot, 2, "a\tb", "c4").answer = "a\tb";
  // The tab-split answer shows an empty second blank, and its angle brackets are escaped as &lt;
  // and &gt;.
  p.add(FillInSlot, 2, "a\tb", "c5").answer = "<b>\t";
  const std::string body = p.body(PageMode::Report);
  const std::string expected = gbk(
      "<P><FONT face=黑体 color=#ff0000 size=5>总分（不含主观题）100分，你得了3分</FONT></P>"
      "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[判断题]</FONT>(总分20分,你得了1分)</P>\r\n"
      "<FONT face=黑体 color=#0000ff size=3>第 1 题（1分）</FONT>"
      "<FONT face=宋体 color=#ff0000 size=3>√</FONT><br><FONT face=宋体 color=#0b7c0b size=3>你的回答是：[√]</FONT><br>\r\n"
      "c1\r\n"
      "<FONT face=黑体 color=#0000ff size=3>第 2 题（1分）</FONT>"
      "<FONT face=宋体 color=#ff0000 size=3>× <br>标准答案是：[√]</FONT>，<FONT face=宋体 color=#0b7c0b size=3>你的回答是：[]</FONT><br>\r\n"
      "c2\r\n"
      "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[填空题]</FONT>(总分20分,你得了2分)</P>\r\n"
      "<FONT face=黑体 color=#0000ff size=3>第 3 题（4分）</FONT>"
      "<FONT face=宋体 color=#6809c0 size=3>≈2 分<br>标准答案是：[a,b]</FONT>，<FONT face=宋体 color=#0b7c0b size=3>你的回答是：</FONT>["
      "<FONT face=宋体 color=#0b7c0b size=3>a</FONT>,<FONT face=宋体 color=#ff0000 size=3>x</FONT>]<br>"
      "c3\r\n"
      "<FONT face=黑体 color=#0000ff size=3>第 4 题（2分）</FONT>"
      "<FONT face=宋体 color=#ff0000 size=3>√</FONT><br><FONT face=宋体 color=#0b7c0b size=3>你的回答是：[a,b]</FONT><br>\r\n"
      "c4\r\n"
      "<FONT face=黑体 color=#0000ff size=3>第 5 题（2分）</FONT>"
      "<FONT face=宋体 color=#ff0000 size=3>× <br>标准答案是：[a,b]</FONT>，<FONT face=宋体 color=#0b7c0b size=3>你的回答是：[&lt;b&gt;,]</FONT><br>\r\n"
      "c5\r\n");
  EXPECT_EQ(body, expected);
}

TEST(PaperPage, TypesWithoutQuestionsHaveNoHeading) {
  PagePaper p;
  // The multiple-choice heading below shows 20 even though no typeTotal is set here; that is the
  // settings' default for the slot.
  p.add(MultipleSlot, 2, "AB", "m");
  p.paper[SingleSlot].resize(3);  // more than the count: only counted ones show
  const std::string body = p.body(PageMode::Paper);
  // The three default-built singles stay out, heading and all, because the singles count stays 0.
  EXPECT_EQ(body.find(gbk("[单选题]")), std::string::npos);
  EXPECT_NE(body.find(gbk("[多选题]</FONT>(20分)</P>")), std::string::npos);
  EXPECT_NE(body.find(gbk("第 1 题（2分）")), std::string::npos);
}

TEST(PaperPage, NegativeZeroIsShownAsZero) {
  PagePaper p;
  p.settings.typeTotal = {0, 0, 0, 0, 0};
  p.earned = {-0.0f, 0, 0, 0, 0};
  // The value and earned score are negative zero; every number must come out as 0, never -0.
  p.add(SingleSlot, -0.0f, "A", "c").answer = "A";
  EXPECT_NE(p.body(PageMode::Paper).find(gbk("第 1 题（0分）")), std::string::npos);
  const std::string report = p.body(PageMode::Report);
  EXPECT_NE(report.find(gbk("你得了0分</FONT>")), std::string::npos);
  EXPECT_NE(report.find(gbk("(总分0分,你得了0分)")), std::string::npos);
  EXPECT_EQ(report.find("-0"), std::string::npos);
}

TEST(PaperPage, InlineAttachmentsAreUnpackedForDisplay) {
  PagePaper p;
  p.add(SingleSlot, 1, "A", "<A href=\"file:///data:myfile/txt;base64,aGk=\">file</A>");
  const std::string body = p.body(PageMode::Paper);
  EXPECT_EQ(body.find("data:myfile"), std::string::npos);
  EXPECT_NE(body.find("file:///"), std::string::npos);
}

TEST(PaperPage, WrittenPage) {
  PagePaper p;
  p.add(SingleSlot, 1, "A", "q");
  std::string error;
  // Returns an optional path to the written file; the call is given an error string to fill.
  auto path = writePaperPage(PageMode::Paper, p.paper, p.settings, p.earned, error);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->substr(path->size() - 4), ".htm");
  const std::string page = platform::read_file(*path).value_or("");
  // The policy line opens the head; without it the page is the template as it was.
  const std::string policy =
      "<META http-equiv=Content-Security-Policy content=\"default-src 'none'; script-src 'unsafe-eval'; "
      "style-src 'unsafe-inline'; "
      "img-src data:; form-action 'none'\">\r\n";
  const std::string top = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML>\r\n<HEAD>\r\n";
  // The page must start with the doctype, HTML and HEAD lines, followed directly by the policy
  // line.
  ASSERT_EQ(page.rfind(top + policy, 0), 0u);
  // Once the policy line is cut out, the rest must be the template: a gb18030 content type and
  // title, the style block, the same body buildPaperHtml makes, and the closing tags.
  const std::string without = top + page.substr(top.size() + policy.size());
  EXPECT_EQ(without, gbk("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
                         "<META http-equiv=Content-Type content=\"text/html; charset=gb18030\">\r\n<title>考试试卷</title>\r\n"
                         "<style type=\"text/css\">\r\nbody {background-color: #FFF;}\r\n</style>\r\n"
                         "</head>\r\n<body>\r\n") +
                         buildPaperHtml(PageMode::Paper, p.paper, p.settings, p.earned) + "</body>\r\n</html>");
  // The last 19 bytes are the last content 'q' with its CRLF, then the closing body and html lines
  // (1+2+7+2+7).
  EXPECT_EQ(page.substr(page.size() - 19), "q\r\n</body>\r\n</html>");
  std::remove(path->c_str());
}

// A question's refresh, however it is written, is left out of the page file,
// and the rest of the page is written as it was. Where a parser of the page
// would meet no tag (a text area's text, an attribute value, a comment) the
// text is kept and only its "<" is written as "&lt;", which reads the same
// there; in an SVG title the tag would be a real one.
TEST(PaperPage, RefreshElementsAreLeftOutOfThePageFile) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<meta http-equiv=\"refresh\" content=\"0\">", ""},
      {"<META HTTP-EQUIV=REFRESH CONTENT=3>", ""},
      {"<meta content='2;url=http://127.0.0.1:9/x' http-equiv='Refresh'/>", ""},
      {"<meta/http-equiv=\"refresh\"/content=0>", ""},
      {"<meta/http-equiv=refresh/content=0>", "<meta/http-equiv=refresh/content=0>"},  // one value: "refresh/content=0"
      {"<meta\r\n\thttp-equiv = \" refresh \"\ncontent=0>", ""},
      {"<meta http-equiv=\"&#114;efresh\" content=0><meta http-equiv=&#X52;EFRE&#x53;H content=0>", ""},
      {"<div><svg><meta http-equiv=refresh content=0></svg></div>", "<div><svg></svg></div>"},
      {"<<meta http-equiv=refresh>meta http-equiv=refresh content=0>", ""},
      {"<!-- \" --><meta http-equiv=refresh content=0>", "<!-- \" -->"},
      {"<title>\"</title><meta http-equiv=refresh content=0>", "<title>\"</title>"},
      {"<img alt='>' title=\"<\"><meta http-equiv=refresh content=0>", "<img alt='>' title=\"<\">"},
      {"<textarea><meta http-equiv=refresh content=0></textarea>",
       "<textarea>&lt;meta http-equiv=refresh content=0></textarea>"},
      {"<img alt=\"<meta http-equiv=refresh>\">", "<img alt=\"&lt;meta http-equiv=refresh>\">"},
      {"<!-- <META http-equiv=refresh> -->", "<!-- &lt;META http-equiv=refresh> -->"},
      {"<svg><title><meta http-equiv=refresh content=0></title></svg>",
       "<svg><title>&lt;meta http-equiv=refresh content=0></title></svg>"},
      // Not a refresh: kept byte for byte.
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"},
      {"<meta name=\"refresh\" content=\"0\">", "<meta name=\"refresh\" content=\"0\">"},
      {"<meta http-equiv=\"refreshed\" content=0>", "<meta http-equiv=\"refreshed\" content=0>"},
      {"<metadata http-equiv=refresh>", "<metadata http-equiv=refresh>"},
      {"<p>&lt;meta http-equiv=refresh content=0&gt; 刷新</p>", "<p>&lt;meta http-equiv=refresh content=0&gt; 刷新</p>"},
  };
  // Writes the page for a two-question paper whose first content is wrapped between two
  // paragraphs, reads the file back and removes it. It returns that page together with wrapPage
  // around the body built in memory, so every case is checked for the question that follows it.
  auto page_with = [](PageMode mode, const std::string& content) {
    PagePaper p;
    p.add(SingleSlot, 1, "A", gbk("<p>题目前</p>") + content + gbk("<p>题目后</p>"));
    p.add(SubjectiveSlot, 1, "", "<p>2</p>");
    std::string error;
    auto path = writePaperPage(mode, p.paper, p.settings, p.earned, error);
    EXPECT_TRUE(path) << error;
    const std::string page = platform::read_file(path.value_or("")).value_or("");
    if (path) std::remove(path->c_str());
    // What the page would be with the content as given.
    return std::pair(page, wrapPage(buildPaperHtml(mode, p.paper, p.settings, p.earned)));
  };
  for (PageMode mode : {PageMode::Paper, PageMode::Report}) {
    for (const auto& c : cases) {
      const auto written = page_with(mode, gbk(c.in)).first;
      // The file written from the input must equal the unwritten page built from the expected
      // output. Only the refresh is dropped or the '<' escaped; everything else matches byte for
      // byte.
      EXPECT_EQ(written, page_with(mode, gbk(c.out)).second) << c.in;
    }
  }
}

// A content that leaves something open (cut short at a NUL by the bank)
// is ended where it ends, so the next question is not taken into it; its
// NUL bytes are left out; a whole content goes in byte for byte.
TEST(PaperPage, AQuestionLeftOpenIsEndedBeforeTheNext) {
  const std::string nul(1, '\0');
  const std::pair<std::string, std::string> cases[] = {
      {"<p>whole</p>", "<p>whole</p>"},
      {"<p>a" + nul + "b</p>" + nul, "<p>ab</p>"},
      {"<p title=\"x", "<p title=\"x\">"},
      {"<img alt='x", "<img alt='x'>"},
      {"<p class=x", "<p class=x>"},
      {"<!-- x", "<!-- x-->"},
      {"<!x", "<!x>"},
      {"</p", "</p>"},
      {"</", "</>"},
      {"<textarea>x", "<textarea>x</textarea>"},
      {"<TITLE>x", "<TITLE>x</title>"},
      {"<plaintext>x<b", "&lt;plaintext>x<b>"},
  };
  // Both modes must end a content the same way, since the report body wraps each content
  // differently around its verdict.
  for (PageMode mode : {PageMode::Paper, PageMode::Report}) {
    for (const auto& [content, shown] : cases) {
      PagePaper p;
      p.add(SingleSlot, 1, "A", content);
      p.add(SingleSlot, 1, "B", "<p>next</p>");
      const std::string body = p.body(mode);
      const std::string next = "\r\n" + gbk("<FONT face=黑体 color=#0000ff size=3>第 2 题");
      // The shown form must be followed directly by the next question's heading. That proves the
      // open tag, attribute, comment or raw-text element was ended inside the first question.
      EXPECT_NE(body.find(shown + next), std::string::npos) << content;
    }
  }
}
