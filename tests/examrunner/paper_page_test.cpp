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
  PaperByType paper;
  ExamSettings settings;
  PerType<float> earned{};
  PagePaper() { settings.questionCount = {0, 0, 0, 0, 0}; }
  PaperQuestion& add(int slot, float value, const std::string& key, const std::string& content) {
    PaperQuestion q;
    q.type = kTypeCodes[slot];
    q.value = value;
    q.key = key;
    q.content = content;
    paper[slot].push_back(q);
    settings.questionCount[slot] = static_cast<int32_t>(paper[slot].size());
    return paper[slot].back();
  }
  std::string body(PageMode mode, std::vector<int>* progress = nullptr) {
    return buildPaperHtml(mode, paper, settings, earned, [&](int p) {
      if (progress) progress->push_back(p);
    });
  }
};

}  // namespace

TEST(PaperPage, PaperModeBody) {
  PagePaper p;
  p.settings.typeTotal = {40, 20, 20, 20, 0};
  p.add(SingleSlot, 20, "A", "<p>one</p>");
  p.add(SingleSlot, 20, "B", "<p>two</p>");
  p.add(SubjectiveSlot, 0, "", "<p>essay</p>");
  std::vector<int> progress;
  const std::string expected =
      gbk("<P><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[单选题]</FONT>(40分)</P>\r\n"
          "<FONT face=黑体 color=#0000ff size=3>第 1 题（20分）</FONT><br>\r\n<p>one</p>\r\n"
          "<FONT face=黑体 color=#0000ff size=3>第 2 题（20分）</FONT><br>\r\n<p>two</p>\r\n"
          "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[主观题]</FONT>（0分）</P>\r\n"
          "<FONT face=黑体 color=#0000ff size=3>第 3 题（0分）</FONT><br>\r\n<p>essay</p>\r\n");
  EXPECT_EQ(p.body(PageMode::Paper, &progress), expected);
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
}

TEST(PaperPage, ReportVerdicts) {
  PagePaper p;
  p.settings.typeTotal = {40, 20, 20, 20, 0};
  p.earned = {0, 0, 1, 2, 0};
  p.add(TrueFalseSlot, 1, gbk("√"), "c1").answer = gbk("√");
  p.add(TrueFalseSlot, 1, gbk("√"), "c2");
  p.add(FillInSlot, 4, "a\tb", "c3").answer = "a\tx";
  p.add(FillInSlot, 2, "a\tb", "c4").answer = "a\tb";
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
  p.add(MultipleSlot, 2, "AB", "m");
  p.paper[SingleSlot].resize(3);  // more than the count: only counted ones show
  const std::string body = p.body(PageMode::Paper);
  EXPECT_EQ(body.find(gbk("[单选题]")), std::string::npos);
  EXPECT_NE(body.find(gbk("[多选题]</FONT>(20分)</P>")), std::string::npos);
  EXPECT_NE(body.find(gbk("第 1 题（2分）")), std::string::npos);
}

TEST(PaperPage, NegativeZeroIsShownAsZero) {
  PagePaper p;
  p.settings.typeTotal = {0, 0, 0, 0, 0};
  p.earned = {-0.0f, 0, 0, 0, 0};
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
  ASSERT_EQ(page.rfind(top + policy, 0), 0u);
  const std::string without = top + page.substr(top.size() + policy.size());
  EXPECT_EQ(without, gbk("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
                         "<META http-equiv=Content-Type content=\"text/html; charset=gb18030\">\r\n<title>考试试卷</title>\r\n"
                         "<style type=\"text/css\">\r\nbody {background-color: #FFF;}\r\n</style>\r\n"
                         "</head>\r\n<body>\r\n") +
                         buildPaperHtml(PageMode::Paper, p.paper, p.settings, p.earned) + "</body>\r\n</html>");
  EXPECT_EQ(page.substr(page.size() - 19), "q\r\n</body>\r\n</html>");
  std::remove(path->c_str());
}
