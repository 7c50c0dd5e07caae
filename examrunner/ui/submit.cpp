// Submitting the paper: the two confirmations, reading the sheet, grading,
// the verdicts on the sheet, the report page and the score file.
#include "contentkit/timestamp.h"
#include "examrunner/score_file.h"
#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/exam_window.h"
#include "platform/dialogs.h"
#include "platform/gbk.h"
#include "platform/wx_access.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"

namespace examrunner::ui {

namespace {

wxColour wx_colour(const platform::Colour& c) { return wxColour(c.red, c.green, c.blue); }

}  // namespace

void ExamWindow::onSheetButton(wxWindow* button) {
  if (!button || button->GetName() != "88888888") return;
  auto& dlg = platform::dialogs();
  if (state().paperSubmitted) {
    dlg.message("你已经交过卷了，如果再做题，请重新运行程序！", "你已经交过卷了", platform::Buttons::Ok,
                platform::Icon::Information);
    return;
  }
  if (dlg.message("你所有内容全答完，确定交卷吗？", "警告！", platform::Buttons::OkCancel, platform::Icon::Warning) !=
      platform::Answer::Ok)
    return;
  if (dlg.message("交卷后不可再做题了，再问一次，你确定交卷吗？", "再次警告！", platform::Buttons::OkCancel,
                  platform::Icon::Warning) != platform::Answer::Ok)
    return;
  // The countdown may have run out and graded the paper while a box was open.
  if (state().paperSubmitted) return;
  gradePaper();
}

SheetAnswers ExamWindow::collectAnswers() const {
  SheetAnswers answers;
  const auto& paper = state().paperByType;
  int N = 0;
  for (int slot = 0; slot < kTypeCount; ++slot) {
    for (const PaperQuestion& q : paper[slot]) {
      ++N;
      if (slot == SubjectiveSlot) continue;
      QuestionAnswer a;
      const int m = option_count(slot, q.keycount);
      for (int j = 1; j <= m; ++j) {
        wxWindow* c = findByTag(N * 100 + j);
        if (auto* r = dynamic_cast<wxRadioButton*>(c)) a.checked.push_back(r->GetValue());
        else if (auto* b = dynamic_cast<wxCheckBox*>(c)) a.checked.push_back(b->GetValue());
        else if (auto* t = dynamic_cast<wxTextCtrl*>(c)) a.blanks.push_back(platform::gbk_of(t->GetValue()));
        else if (slot == FillInSlot) a.blanks.emplace_back();
        else a.checked.push_back(false);
      }
      answers[slot].push_back(std::move(a));
    }
  }
  return answers;
}

void ExamWindow::gradePaper(bool timed_out) {
  ++busy_;
  auto& s = state();
  时钟_倒计时->Stop();
  s.paperSubmitted = true;
  s.earnedScores = {};

  GradeResult result = examrunner::gradePaper(s.paperByType, s.settings, collectAnswers());
  // The questions in sheet order, N - 1 each.
  std::vector<const PaperQuestion*> questions;
  for (const auto& of_type : s.paperByType)
    for (const PaperQuestion& q : of_type) questions.push_back(&q);
  for (const QuestionVerdict& v : result.verdicts) {
    if (v.number < 1 || v.number > static_cast<int>(sheetGroups.size())) continue;
    wxStaticBox* g = sheetGroups[v.number - 1];
    g->SetLabel(platform::wx_gbk(v.caption));
    g->SetForegroundColour(wx_colour(v.captionColour));
    // A screen reader reads the verdict the caption shows with each answer.
    if (v.number <= static_cast<int>(questions.size())) {
      const int m = option_count(v.slot, questions[v.number - 1]->keycount);
      for (int j = 1; j <= m; ++j)
        if (wxWindow* c = findByTag(v.number * 100 + j))
          platform::set_accessible_name(c, platform::wx_gbk(gradedAnswerName(v, *questions[v.number - 1], j)));
    }
    for (size_t j = 0; j < v.blankRight.size(); ++j) {
      wxWindow* box = findByTag(v.number * 100 + static_cast<int>(j) + 1);
      if (!box) continue;
      if (v.blankRight[j]) {
        box->SetForegroundColour(wx_colour(kBlue));
      } else {
        box->SetForegroundColour(wx_colour(kWhite));
        box->SetBackgroundColour(wx_colour(kRed));
      }
      box->Refresh();
    }
  }
  s.earnedScores = result.earnedScores;

  panelTexts_.push_back({5, sheetY, platform::gbk_to_utf8(result.totalLine), *wxWHITE});
  画板_page->Refresh();
  place_controls();

  std::string problem;
  if (!show_paper_page(true, problem))
    platform::dialogs().message("成绩报告无法显示：" + problem, "错误", platform::Buttons::Ok, platform::Icon::Error);
  platform::pump_messages();

  // The name is asked even when the report failed: the score is still recorded.
  // Nothing else tells a student who cannot see the screen that the time ran out.
  const std::string prompt = timed_out ? "考试时间到，试卷已经自动交卷。请输入你的姓名：" : "请输入你的姓名：";
  std::string name = platform::dialogs().input(prompt, "输入姓名：", "").value_or("");
  std::string line = scoreLine(contentkit::timestamp_text(true), platform::utf8_to_gbk(name), result);
  if (auto err = appendScoreLine(score_file_path(), line))
    platform::dialogs().message(unsavedScoreMessage(*err, name, result), "成绩无法保存", platform::Buttons::Ok,
                                platform::Icon::Error);

  // What the student reads next is the graded report; with the page folded
  // away, the button that brings it back.
  wxWindow* next = 互联网浏览器1->IsShown() ? static_cast<wxWindow*>(互联网浏览器1) : 按钮_收缩;
  platform::give_keyboard_focus(next);
  end_busy();
}

}  // namespace examrunner::ui
