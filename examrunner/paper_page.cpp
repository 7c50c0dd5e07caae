/*
 * Turns a drawn paper into one HTML page, either the paper to sit or the graded report.
 * buildPaperHtml walks the type slots in order and numbers questions across all types. For each
 * question it writes a heading and, in report mode, a verdict built from the answer and key, then
 * the stored content unpacked for display. wrapPage adds the fixed head carrying kPagePolicy.
 * writePaperPage strips refresh elements, writes a temporary .htm and hands back every file made,
 * which TempFiles removes later.
 */
#include "examrunner/paper_page.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "contentkit/question_html.h"
#include "examrunner/grading.h"
#include "examrunner/page_refresh.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace examrunner {
namespace {

using platform::float_to_text;
using platform::gbk;
using platform::int_to_text;

// One heading per type slot, in slot order; each is passed through gbk() where it is used.
const char* const kHeadings[kTypeCount] = {
    "<P><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[单选题]</FONT>",
    "<P><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[多选题]</FONT>",
    "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[判断题]</FONT>",
    "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[填空题]</FONT>",
    "<p><FONT style=\"BACKGROUND-COLOR: #ffff00\" face=黑体 color=#ff0000 size=5>[主观题]</FONT>",
};

// Keys and typed answers are plain text: markup characters in them are shown,
// not interpreted.
std::string plain(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Steps by whole GBK characters, so a trail byte equal to '&', '<' or '>' inside a double-byte
  // character is kept and not escaped.
  for (size_t i = 0; i < text.size();) {
    const size_t len = platform::gbk_char_len(text, i);
    if (len == 1 && text[i] == '&') out += "&amp;";
    else if (len == 1 && text[i] == '<') out += "&lt;";
    else if (len == 1 && text[i] == '>') out += "&gt;";
    else out.append(text, i, len);
    i += len;
  }
  return out;
}

// Fill-in keys and answers hold their blanks separated by tabs; the page shows them with commas.
std::string commas(const std::string& text) { return platform::replace_all(text, "\t", ","); }

std::string rightVerdict(const std::string& answer) {
  return gbk("<FONT face=宋体 color=#ff0000 size=3>√</FONT><br><FONT face=宋体 color=#0b7c0b size=3>你的回答是：[") +
         plain(answer) + "]</FONT><br>\r\n";
}

std::string wrongVerdict(const std::string& key, const std::string& answer) {
  return gbk("<FONT face=宋体 color=#ff0000 size=3>× <br>标准答案是：[") + plain(key) +
         gbk("]</FONT>，<FONT face=宋体 color=#0b7c0b size=3>你的回答是：[") + plain(answer) + "]</FONT><br>\r\n";
}

// Full marks give the right verdict, any other nonzero score the partial one with each blank
// coloured right or wrong, and zero the wrong verdict.
std::string fillInVerdict(const PaperQuestion& q) {
  const BlankScore score = scoreBlanks(q);
  const auto given = platform::split_text(q.answer, "\t");
  std::string blanks;
  for (size_t j = 0; j < score.right.size(); ++j) {
    blanks += gbk(score.right[j] ? "<FONT face=宋体 color=#0b7c0b size=3>" : "<FONT face=宋体 color=#ff0000 size=3>") +
              plain(given[j]) + "</FONT>,";
  }
  // Drops the comma after the last blank.
  if (!blanks.empty()) blanks.pop_back();
  blanks += "]<br>";
  // The answer counts as right only when the earned score equals the question's value exactly.
  if (q.value == score.earned) return rightVerdict(commas(q.answer));
  if (std::fabs(score.earned) > kScoreEpsilon) {
    return gbk("<FONT face=宋体 color=#6809c0 size=3>≈") + float_to_text(score.earned) + gbk(" 分<br>标准答案是：[") +
           plain(commas(q.key)) + gbk("]</FONT>，<FONT face=宋体 color=#0b7c0b size=3>你的回答是：</FONT>[") + blanks;
  }
  return wrongVerdict(commas(q.key), commas(q.answer));
}

void removeFiles(const std::vector<std::string>& files) {
  for (const std::string& f : files) ::unlink(f.c_str());
}

// n runs over the whole paper, so numbering continues from one type to the next.
std::string questionHead(int n, float value) {
  return gbk("<FONT face=黑体 color=#0000ff size=3>第 ") + int_to_text(n) + gbk(" 题（") + float_to_text(value) +
         gbk("分）</FONT>");
}

}  // namespace

std::string buildPaperHtml(PageMode mode, const PaperByType& paper, const ExamSettings& settings,
                           const PerType<float>& earnedScores, const PageProgress& progress,
                           std::vector<std::string>* unpacked) {
  const bool report = mode == PageMode::Report;
  std::string body;
  if (report) {
    double configured = 0, earned = 0;
    // Only the objective slots count, SingleSlot through FillInSlot, because the line says the
    // total leaves out subjective questions.
    for (int slot = SingleSlot; slot <= FillInSlot; ++slot) {
      configured += settings.typeTotal[slot];
      earned += earnedScores[slot];
    }
    body = gbk("<P><FONT face=黑体 color=#ff0000 size=5>总分（不含主观题）") + platform::double_to_text(configured) +
           gbk("分，你得了") + platform::double_to_text(earned) + gbk("分</FONT></P>");
  }
  const int32_t totalQuestions = paperQuestionTotal(settings);
  int n = 0;
  auto appendContent = [&](const PaperQuestion& q) {
    std::string html = closed_off(q.content);
    contentkit::unpack_for_display(html, contentkit::kBrowserMajorVersion, unpacked);
    body += html;
    body += "\r\n";
    // The percentage is taken in long long so n * 100 cannot overflow; for example 3 of 40
    // questions gives 7.
    if (progress && totalQuestions > 0) progress(static_cast<int>(static_cast<long long>(n) * 100 / totalQuestions));
  };
  for (int slot = 0; slot < kTypeCount; ++slot) {
    // Shows at most questionCount entries of the slot, with a negative count treated as 0, so
    // extra drawn entries never appear.
    const size_t count =
        std::min(paper[slot].size(), static_cast<size_t>(std::max<int32_t>(0, settings.questionCount[slot])));
    for (size_t i = 0; i < count; ++i) {
      const PaperQuestion& q = paper[slot][i];
      ++n;
      // Subjective questions get no verdict in either mode, and their heading carries only the
      // type's total.
      if (slot == SubjectiveSlot) {
        if (i == 0)
          body += gbk(kHeadings[slot]) + gbk("（") + int_to_text(settings.typeTotal[slot]) + gbk("分）</P>\r\n");
        body += questionHead(n, q.value) + "<br>\r\n";
      } else {
        if (i == 0) {
          body += gbk(kHeadings[slot]);
          if (report)
            body += gbk("(总分") + int_to_text(settings.typeTotal[slot]) + gbk("分,你得了") +
                    float_to_text(earnedScores[slot]) + gbk("分)</P>\r\n");
          else
            body += "(" + int_to_text(settings.typeTotal[slot]) + gbk("分)</P>\r\n");
        }
        body += questionHead(n, q.value);
        if (!report)
          body += "<br>\r\n";
        else if (slot == FillInSlot)
          body += fillInVerdict(q);
        else
          body += q.answer == q.key ? rightVerdict(q.answer) : wrongVerdict(q.key, q.answer);
      }
      // The content follows the heading and verdict, and it is the content read at the draw.
      appendContent(q);
    }
  }
  return body;
}

const char* const kPagePolicy =
    "default-src 'none'; script-src 'unsafe-eval'; style-src 'unsafe-inline'; img-src data:; form-action 'none'";

std::string wrapPage(const std::string& body) {
  // The head is built once, on the first call, and reused after that.
  static const std::string head = gbk(
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
      "<HTML>\r\n"
      "<HEAD>\r\n"
      "<META http-equiv=Content-Security-Policy content=\"" + std::string(kPagePolicy) + "\">\r\n"
      "<META http-equiv=Content-Type content=\"text/html; charset=gb18030\">\r\n"
      "<title>考试试卷</title>\r\n"
      "<style type=\"text/css\">\r\n"
      "body {background-color: #FFF;}\r\n"
      "</style>\r\n"
      "</head>\r\n"
      "<body>\r\n");
  return head + body + "</body>\r\n</html>";
}

std::optional<std::string> writePaperPage(PageMode mode, const PaperByType& paper, const ExamSettings& settings,
                                          const PerType<float>& earnedScores, std::string& error,
                                          const PageProgress& progress, std::vector<std::string>* files) {
  std::vector<std::string> unpacked;
  // Unpacked files are tracked only when the caller asks for the file list.
  const std::string body = buildPaperHtml(mode, paper, settings, earnedScores, progress, files ? &unpacked : nullptr);
  auto path = platform::write_temp_file(".htm", without_refresh(wrapPage(body)));
  if (!path) {
    // On a failed write the unpacked files go too, so nothing stays behind.
    removeFiles(unpacked);
    error = "试卷网页无法写入临时文件夹 " + platform::temp_dir() + "。";
    return std::nullopt;
  }
  if (files) {
    // The unpacked files go first and the page's own path comes last.
    files->insert(files->end(), unpacked.begin(), unpacked.end());
    files->push_back(*path);
  }
  return path;
}

void TempFiles::clear() {
  // Every file is unlinked before the list is emptied, so replace() never loses track of files
  // still on disk.
  removeFiles(files_);
  files_.clear();
}

}  // namespace examrunner
