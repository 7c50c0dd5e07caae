// The answer sheet beside the paper: a group per question with its option
// controls, laid out on 画板_page, which moves inside 画板_backgroup when
// the sheet scrolls.
#include <algorithm>
#include <wx/dcclient.h>

#include "examrunner/grading.h"
#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_window.h"
#include "platform/text.h"
#include "platform/wx_access.h"
#include "platform/wx_text.h"

namespace examrunner::ui {

using platform::int_to_text;
using platform::wx_utf8;

namespace {

// The submit button's name. Read as a tag it parses to 88888888, so dividing by 100 gives a
// question number far past the group count, and scrollSheetTo and focusNextAnswer then do nothing
// for it.
const char* const kSubmitTag = "88888888";
const int kMaxOptions = kMaxKeycount;

struct TypeLayout {
  int column_width;  // 0: one control in the middle
  wxColour caption;
};

const TypeLayout kLayouts[kTypeCount] = {
    {45, wxColour(255, 0, 0)}, {45, wxColour(144, 0, 255)}, {45, wxColour(0, 0, 255)},
    {80, wxColour(0, 128, 0)}, {0, wxColour(144, 0, 255)},
};

}  // namespace

// How many controls a question's group gets. True/false gets two radios and a subjective question
// gets one button. Other types get keycount clamped to 1..kMaxOptions, so a keycount of 0 still
// yields one control; buildAnswerSheet relies on that when it reads `last`.
int option_count(int slot, int keycount) {
  if (slot == TrueFalseSlot) return 2;
  if (slot == SubjectiveSlot) return 1;
  return std::clamp(keycount, 1, kMaxOptions);
}

// Makes a fresh group on the page from the template 分组框0's label, place, size, colour, name and
// font. The wheel handler only divides when the delta is positive, so a zero delta never divides
// by zero.
wxStaticBox* ExamWindow::copy_group() {
  auto* g = new platform::WxGroupBox(画板_page, 分组框0->GetLabel(), 分组框0->GetPosition(), 分组框0->GetSize());
  g->SetForegroundColour(分组框0->GetForegroundColour());
  g->SetName(分组框0->GetName());
  g->SetFont(分组框0->GetFont());
  g->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    if (e.GetWheelDelta() > 0) scrollSheet(e.GetWheelRotation() / e.GetWheelDelta());
  });
  return g;
}

void ExamWindow::clear_sheet() {
  for (auto& controls : sheetControls)
    for (wxWindow* c : controls) c->Destroy();
  for (wxStaticBox* g : sheetGroups) g->Destroy();
  sheetControls.clear();
  sheetGroups.clear();
  panelTexts_.clear();
  画板_page->Refresh();
}

// A button at the template's top would cover the lower half of its group's
// caption in GTK's font: it goes just below the caption instead.
int ExamWindow::below_caption(wxStaticBox* g, int top) const {
  return std::max(top, g->GetTextExtent(g->GetLabel()).y);
}

// The template's group height, or more when the button had to move down.
int ExamWindow::group_height_for_button(int button_top) const {
  return std::max(分组框0->GetSize().GetHeight(), button_top + 按钮0->GetSize().GetHeight() + 1);
}

void ExamWindow::buildAnswerSheet() {
  if (sheetBuilt) return;
  auto& s = state();
  clear_sheet();
  // Stretches the template to the page width less 18 at x 8. Every group built after this takes
  // that width, gw.
  分组框0->SetSize(8, 分组框0->GetPosition().y, 画板_page->GetSize().GetWidth() - 18, 分组框0->GetSize().GetHeight());
  const int gw = 分组框0->GetSize().GetWidth();

  int n = 0;
  for (int slot = 0; slot < kTypeCount; ++slot) n += static_cast<int>(s.paperByType[slot].size());
  // A provisional height: each group at the template height plus 3, plus 1000 spare. The real
  // height is set at the end from sheetY.
  画板_page->SetSize(画板_page->GetSize().GetWidth(), n * (分组框0->GetSize().GetHeight() + 3) + 1000);
  // One group per question plus the submit group.
  sheetGroups.reserve(n + 1);

  sheetY = 10;
  // Questions are numbered 1, 2, ... across all types without restarting. Question N's group sits
  // at sheetGroups[N - 1], which scrollSheetTo and focusNextAnswer rely on.
  int N = 0;
  for (int slot = 0; slot < kTypeCount; ++slot) {
    const auto& questions = s.paperByType[slot];
    const TypeLayout& L = kLayouts[slot];
    if (questions.empty()) continue;
    panelTexts_.push_back({5, sheetY, platform::gbk_to_utf8(sheetHeading(slot, s.settings.typeTotal[slot])), *wxBLACK});
    sheetY += 30;
    // Columns that fit the group. For example, gw 402 with column width 45 gives 400 / 45 = 8. A
    // layout width of 0 means one column.
    const int cols = L.column_width > 0 ? std::max(1, (gw - 2) / L.column_width) : 1;

    for (const PaperQuestion& q : questions) {
      ++N;
      wxStaticBox* g = copy_group();
      sheetGroups.push_back(g);
      g->SetSize(gw, -1);
      g->SetLabel(platform::wx_gbk(sheetGroupCaption(N, q.value)));
      g->SetForegroundColour(L.caption);
      g->Move(g->GetPosition().x, sheetY);
      g->Show();

      // The group's controls lie on the page over the group (a GTK frame
      // would clip children placed at the template's offsets).
      std::vector<wxWindow*>& controls = sheetControls.emplace_back();
      const wxPoint origin = g->GetPosition();
      const int m = option_count(slot, q.keycount);
      if (slot == SingleSlot || slot == TrueFalseSlot) {
        // GTK keeps one radio of a group chosen; a hidden first radio holds
        // the choice until the student makes one, so nothing reads as answered.
        auto* none = new wxRadioButton(画板_page, wxID_ANY, wxS(" "), origin, wxSize(20, 20), wxRB_GROUP);
        // An empty name keeps this radio out of findByTag, which skips unnamed controls.
        none->SetName(wxString());
        none->SetValue(true);
        none->Hide();
        controls.push_back(none);
      }
      wxWindow* last = nullptr;
      int last_top = 0;
      for (int j = 1; j <= m; ++j) {
        wxWindow* tmpl = nullptr;
        wxWindow* c = nullptr;
        if (slot == SingleSlot || slot == TrueFalseSlot) {
          tmpl = 单选框0;
          c = new wxRadioButton(画板_page, wxID_ANY, platform::wx_gbk(optionCaption(slot, j)), wxDefaultPosition,
                                tmpl->GetSize());
        } else if (slot == MultipleSlot) {
          tmpl = 选择框0;
          c = new wxCheckBox(画板_page, wxID_ANY, platform::wx_gbk(optionCaption(slot, j)), wxDefaultPosition,
                             tmpl->GetSize());
        } else if (slot == FillInSlot) {
          tmpl = 编辑框0;
          c = new wxTextCtrl(画板_page, wxID_ANY, wxString(), wxDefaultPosition,
                             wxSize(L.column_width - 3, tmpl->GetSize().GetHeight()));
        } else {
          tmpl = 按钮0;
          c = new wxButton(画板_page, wxID_ANY, wx_utf8("做第[" + int_to_text(N) + "]题"), wxDefaultPosition,
                           tmpl->GetSize());
        }
        c->SetFont(tmpl->GetFont());
        // The control's tag is N * 100 + j, so question 3 option 2 is 302. Dividing by 100
        // recovers the question, which holds only while j stays below 100.
        c->SetName(int_to_text(N * 100 + j));
        // The caption alone ("A") does not say which question it answers.
        if (slot != SubjectiveSlot) platform::set_accessible_name(c, platform::wx_gbk(answerName(slot, N, j)));
        bind_answer_control(c);
        wxPoint at;
        if (slot == SubjectiveSlot) {
          at = wxPoint((gw - 2 - c->GetSize().GetWidth()) / 2, below_caption(g, tmpl->GetPosition().y));
        } else {
          // Option j goes to column (j - 1) % cols and row (j - 1) / cols, with rows one template
          // height plus 5 apart and the first row 17 below the group's top. For example, with 8
          // columns, j = 10 lands at x 50 on the second row.
          at = wxPoint(((j - 1) % cols) * L.column_width + 5, (tmpl->GetSize().GetHeight() + 5) * ((j - 1) / cols) + 17);
        }
        c->Move(origin + at);
        c->Show();
        controls.push_back(c);
        last = c;
        last_top = at.y;
      }
      // The group's name is its type code, "|", then its last option's tag. focusNextAnswer strips
      // the first two characters to recover that tag, which assumes a one-character code.
      g->SetName(int_to_text(kTypeCodes[slot]) + "|" + std::string(last->GetName().utf8_str()));
      // A subjective group grows to fit its moved button. Other groups end 5 below their last
      // control.
      int gh = slot == SubjectiveSlot ? group_height_for_button(last_top) : last_top + last->GetSize().GetHeight() + 5;
      g->SetSize(gw, gh);
      sheetY += gh + 4;
    }
  }

  // The submit group.
  sheetY += 30;
  wxStaticBox* g = copy_group();
  sheetGroups.push_back(g);
  g->SetSize(gw, -1);
  g->SetLabel(wx_utf8("题目答完再交卷。"));
  g->SetForegroundColour(wxColour(255, 0, 0));
  g->Move(g->GetPosition().x, sheetY);
  g->SetBackgroundColour(*wxBLACK);
  g->Show();
  auto* submit = new wxButton(画板_page, wxID_ANY, wx_utf8("准备交卷"), wxDefaultPosition, 按钮0->GetSize());
  submit->SetFont(按钮0->GetFont());
  submit->SetName(kSubmitTag);
  bind_answer_control(submit);
  // The button is half the group's width and centred within it.
  submit->SetSize(gw / 2, -1);
  const int submit_top = below_caption(g, 按钮0->GetPosition().y);
  submit->Move(g->GetPosition() + wxPoint((gw - 2 - submit->GetSize().GetWidth()) / 2, submit_top));
  g->SetSize(gw, group_height_for_button(submit_top));
  submit->Show();
  // The submit button gets its own entry, so sheetControls, like sheetGroups, holds one more entry
  // than there are questions.
  sheetControls.push_back({submit});

  sheetY += g->GetSize().GetHeight() + 20;
  画板_page->SetSize(画板_page->GetSize().GetWidth(), sheetY + 50);
  画板_page->Refresh();
  setSheetScrollRange();
  sheetBuilt = true;
  // The student starts at the first answer (the submit button when the paper
  // has no question), where the keyboard and a screen reader find it.
  wxWindow* first = findByTag(101);
  if (!first) first = submit;
  platform::give_keyboard_focus(first);
}

// Draws each type's heading straight onto the page with its own solid text background.
void ExamWindow::paint_page() {
  wxPaintDC dc(画板_page);
  dc.SetFont(画板_page->GetFont());
  dc.SetTextForeground(wxColour(255, 0, 0));
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  for (const PanelText& t : panelTexts_) {
    dc.SetTextBackground(t.background);
    dc.DrawText(wx_utf8(t.text), t.x, t.y);
  }
}

// The thumb runs from 0 to the part of the page that does not fit. For example, a 1500-high page
// in a 600-high panel gives positions 0..900. The old position is clamped so the thumb stays in
// range after a rebuild.
void ExamWindow::setSheetScrollRange() {
  int max = 画板_page->GetSize().GetHeight() - 画板_backgroup->GetSize().GetHeight();
  if (max < 0) max = 0;  // a page shorter than its panel does not scroll
  int pos = std::min(纵向滚动条1->GetThumbPosition(), max);
  纵向滚动条1->SetScrollbar(pos, 1, max + 1, 50);
}

// Each wheel notch moves the page 10 pixels, and a positive count moves it down toward its top.
// The page's top is kept between 0 and `lowest`, for example -900 for the sizes above, and the
// thumb mirrors it as -top.
void ExamWindow::scrollSheet(int notches) {
  const int step = notches * 10;
  const int page_h = 画板_page->GetSize().GetHeight();
  const int bg_h = 画板_backgroup->GetSize().GetHeight();
  const int lowest = std::min(0, bg_h - page_h);
  wxPoint p = 画板_page->GetPosition();
  画板_page->Move(p.x, p.y + step);
  const int t = 画板_page->GetPosition().y;
  if (t > 0) {
    画板_page->Move(p.x, 0);
    纵向滚动条1->SetThumbPosition(0);
  } else if (t < lowest) {
    画板_page->Move(p.x, lowest);
    纵向滚动条1->SetThumbPosition(-lowest);
  } else {
    // The thumb moves by the same step as the page, so it keeps equal to minus the page's top.
    纵向滚动条1->SetThumbPosition(纵向滚动条1->GetThumbPosition() - step);
  }
  lastScrollPos = 纵向滚动条1->GetThumbPosition();
}

// Moves the page by the change in thumb position since the last move. This holds only while
// lastScrollPos matches the page, which is why every scroll path updates it.
void ExamWindow::onSheetScrollBar() {
  const int pos = 纵向滚动条1->GetThumbPosition();
  wxPoint p = 画板_page->GetPosition();
  画板_page->Move(p.x, p.y - pos + lastScrollPos);
  lastScrollPos = pos;
}

// Moves the page as little as needed to show the control. Controls not on the page are ignored.
void ExamWindow::scrollSheetTo(wxWindow* control) {
  if (!control || control->GetParent() != 画板_page) return;
  const int view_h = 画板_backgroup->GetSize().GetHeight();
  wxRect want = control->GetRect();
  // The question's caption too, when the whole group fits.
  const int N = platform::text_to_int(std::string(control->GetName().utf8_str())) / 100;
  if (N >= 1 && N <= static_cast<int>(sheetGroups.size())) {
    const wxRect group = sheetGroups[N - 1]->GetRect();
    if (group.Contains(want) && group.height <= view_h) want = group;
  }
  const int page_top = 画板_page->GetPosition().y;
  int top = page_top;
  // For example, with the view 600 high, the page top at -100 and a control at y 800 with height
  // 20 (bottom 819): -100 + 819 >= 600, so top becomes 600 - 819 - 1 = -220 and the control's last
  // row is the view's last row.
  if (page_top + want.y < 0) top = -want.y;
  else if (page_top + want.GetBottom() >= view_h) top = view_h - want.GetBottom() - 1;
  if (top == page_top) return;
  const int lowest = std::min(0, view_h - 画板_page->GetSize().GetHeight());
  // Near the page's ends the wanted top may lie outside the range the scroll bar allows, so it is
  // clamped.
  top = std::clamp(top, lowest, 0);
  画板_page->Move(画板_page->GetPosition().x, top);
  纵向滚动条1->SetThumbPosition(-top);
  lastScrollPos = 纵向滚动条1->GetThumbPosition();
}

// A linear scan where the first match wins. Controls with empty names, such as the hidden radios,
// are skipped.
wxWindow* ExamWindow::findByTag(int tag) const {
  for (const auto& controls : sheetControls)
    for (wxWindow* c : controls)
      if (!c->GetName().empty() && platform::text_to_int(std::string(c->GetName().utf8_str())) == tag) return c;
  return nullptr;
}

wxWindow* ExamWindow::onAnswerControlKey(wxWindow* control, int key_code) {
  // Only Enter (13) on an answer control moves on. Anything else gives nullptr.
  if (key_code != 13 || !control) return nullptr;
  if (!dynamic_cast<wxRadioButton*>(control) && !dynamic_cast<wxCheckBox*>(control) &&
      !dynamic_cast<wxTextCtrl*>(control) && !dynamic_cast<wxButton*>(control))
    return nullptr;
  return focusNextAnswer(std::string(control->GetName().utf8_str()));
}

// Enter on a question's last option jumps to the next question's first option, but only when the
// next group's name starts with 1, 2, 3, 5 or 7. Otherwise Enter moves to the next option. Returns
// the control focused, or nullptr.
wxWindow* ExamWindow::focusNextAnswer(const std::string& tag_text) {
  const int tag = platform::text_to_int(tag_text);
  const int N = tag / 100;
  if (N < 1 || N > static_cast<int>(sheetGroups.size())) return nullptr;
  const std::string group_tag(sheetGroups[N - 1]->GetName().utf8_str());
  // Drops the type code and "|" to leave the last option's tag.
  const std::string last_tag = group_tag.size() >= 2 ? group_tag.substr(2) : std::string();
  wxWindow* target = nullptr;
  if (tag_text != last_tag) {
    // The question's next option.
    target = findByTag(tag + 1);
  } else if (N < static_cast<int>(sheetGroups.size())) {
    const std::string next(sheetGroups[N]->GetName().utf8_str());
    if (!next.empty() && std::string("12357").find(next[0]) != std::string::npos) target = findByTag((N + 1) * 100 + 1);
  }
  if (target) target->SetFocus();
  return target;
}

}  // namespace examrunner::ui
