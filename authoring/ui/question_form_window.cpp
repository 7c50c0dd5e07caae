// The question form's handlers: type radios, insert, update, load, delete and
// clear. The rules themselves live in authoring/question_form.
#include <array>

#include "authoring/question_bank.h"
#include "authoring/question_form.h"
#include "authoring/ui/editor_window.h"
#include "contentkit/question_html.h"
#include "platform/dialogs.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "platform/wx_text.h"

namespace authoring::ui {

namespace {

using platform::gbk_of;
using platform::wx_gbk;
using platform::wx_utf8;

// Keeps a box's text within its byte limit as the teacher types or pastes.
void limit_gbk_bytes(wxTextCtrl* box, size_t max_bytes) {
  // ChangeValue sends no text event, so the shortening doesn't re-enter this handler, and the
  // caret is put back at the end after the text is replaced. Lengths count GBK bytes: with a limit
  // of 10, five Chinese characters of two bytes each fill it.
  box->Bind(wxEVT_TEXT, [box, max_bytes](wxCommandEvent& e) {
    std::string text = gbk_of(box->GetValue());
    if (text.size() > max_bytes) {
      box->ChangeValue(wx_gbk(truncate_gbk(text, max_bytes)));
      box->SetInsertionPointEnd();
    }
    e.Skip();
  });
}

// The type radios with their codes, in the order the form tests them.
std::array<std::pair<wxRadioButton*, int>, 5> type_radios(EditorWindow& w) {
  // read_form takes the first checked radio in this order, and load_question matches a row's type
  // text against these same entries.
  return {{{w.单选框_单选题, SingleChoice},
           {w.单选框_多选题, MultipleChoice},
           {w.单选框_判断题, TrueFalse},
           {w.单选框_填空题, FillIn},
           {w.单选框_主观题, Subjective}}};
}

// Before a save reads the page: what was typed must be in it. When the page
// does not take it in, the save is not made and the teacher told so.
bool typing_in_page(EditorWindow& w) {
  // On false the caller abandons the save after this warning.
  if (w.let_typing_reach_page()) return true;
  platform::dialogs().message("题目内容还没有收到刚才输入的全部文字，这次没有保存。请看一下题目内容，再保存一次。",
                              "没有保存", platform::Buttons::Ok, platform::Icon::Warning);
  return false;
}

}  // namespace

void EditorWindow::bind_question_form() {
  for (auto [radio, type] : type_radios(*this))
    radio->Bind(wxEVT_RADIOBUTTON, [this, type = type](wxCommandEvent&) { on_type_chosen(type); });
  按钮_插入新题->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { insert_question(); });
  按钮_修改本题->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { update_question(); });
  按钮_删除->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { delete_question(); });
  按钮_清空页面->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clear_editor_page(); });
  list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { load_question(); });
  limit_gbk_bytes(编辑框_title, kTitleMaxBytes);
  limit_gbk_bytes(编辑框_key, kKeyMaxBytes);
}

void EditorWindow::on_type_chosen(int type) {
  state().currentType = type;
  // The options box appears only for single- and multiple-choice questions; true/false swaps the
  // key box for the yes/no radios.
  const bool options = type == SingleChoice || type == MultipleChoice;
  标签_可供选项->Show(options);
  编辑框_可供选项->Show(options);
  编辑框_key->Show(type != TrueFalse);
  分组框_yesno->Show(type == TrueFalse);
  单选框_yes->Show(type == TrueFalse);
  单选框_no->Show(type == TrueFalse);
  if (type == FillIn) {
    // The hint is shown in the empty box, never taken as the key.
    编辑框_key->ChangeValue(wxString());
    编辑框_key->SetHint(wx_utf8(kFillInKeyHint));
    编辑框_key->SetToolTip(wx_utf8(kFillInKeyHint));
  } else {
    编辑框_key->SetHint(wxString());
    编辑框_key->UnsetToolTip();
  }
}

FormFields EditorWindow::read_form() {
  FormFields f;
  // When no radio is checked, checkedType keeps FormFields' default and the save paths keep
  // state().currentType.
  for (auto [radio, type] : type_radios(*this))
    if (radio->GetValue()) {
      f.checkedType = type;
      break;
    }
  f.title = gbk_of(编辑框_title->GetValue());
  f.optionsText = gbk_of(编辑框_可供选项->GetValue());
  f.key = gbk_of(编辑框_key->GetValue());
  f.yesChecked = 单选框_yes->GetValue();
  f.valueText = gbk_of(编辑框_value->GetValue());
  f.number = gbk_of(编辑框_number->GetValue());
  return f;
}

void EditorWindow::insert_question() {
  PageAction busy(*this);
  auto& s = state();
  FormFields f = read_form();
  // The third argument marks an insert; a failed check with no bank open then leads straight to
  // choosing a bank.
  if (!validate_form(s, f, true)) {
    if (!s.bankIsOpen) choose_and_open_bank(s, *this);
    return;
  }
  SetWindowStyleFlag(GetWindowStyleFlag() & ~wxSTAY_ON_TOP);
  if (f.checkedType) s.currentType = f.checkedType;
  // The typed text must reach the page and pasted pictures be packed before the page's HTML is
  // read into content; any failing step returns before save_question_row.
  if (!typing_in_page(*this)) return;
  pack_pasted_pictures();
  auto content = pack_editor_content([this] { return editor_body_outer_html(); },
                                     [this] { process_pending_messages(); });
  if (!content) return;
  if (save_question_row(s, row_from_form(s.currentType, f, *content), true, {}) != SaveResult::Written) return;
  // Only a written save reaches here; the new row goes to the top of the list with the number the
  // save left in lastNewNumber.
  list->InsertItem(0, wx_gbk(s.lastNewNumber));
  list->SetItem(0, 1, wx_gbk(f.title));
  list->SetItem(0, 2, wx_gbk(type_name(s, s.currentType)));
  clear_editor_page();
}

void EditorWindow::update_question() {
  PageAction busy(*this);
  auto& s = state();
  FormFields f = read_form();
  if (!validate_form(s, f, false)) return;
  SetWindowStyleFlag(GetWindowStyleFlag() & ~wxSTAY_ON_TOP);
  if (f.checkedType) s.currentType = f.checkedType;
  if (!typing_in_page(*this)) return;
  pack_pasted_pictures();
  auto content = pack_editor_content([this] { return editor_body_outer_html(); },
                                     [this] { process_pending_messages(); });
  if (!content) return;
  // An update passes false together with the form's number in place of the insert flag.
  if (save_question_row(s, row_from_form(s.currentType, f, *content), false, f.number) != SaveResult::Written) return;
  int row = list->current_row();
  // Without a selected list row the bank is still updated but the list is left as it was; the
  // number column is never rewritten.
  if (row < 0) return;
  list->SetItem(row, 1, wx_gbk(f.title));
  list->SetItem(row, 2, wx_gbk(type_name(s, s.currentType)));
}

void EditorWindow::load_question() {
  PageAction busy(*this);
  auto& s = state();
  int row = list->current_row();
  if (row < 0 || !s.bankDb.is_open()) return;
  // Column 0 holds the number and column 2 the type name, as insert_question and append_row fill
  // them.
  const std::string number = gbk_of(list->GetItemText(row, 0));
  const std::string type_text = gbk_of(list->GetItemText(row, 2));
  // GTK keeps one radio of a group checked, so a row of unknown type leaves
  // the radios as they were.
  for (auto [radio, type] : type_radios(*this))
    if (type_text == type_name(s, type)) {
      s.currentType = type;
      radio->SetValue(true);
      break;
    }
  auto q = read_question(s, number);
  if (!q) return;
  编辑框_title->ChangeValue(list->GetItemText(row, 1));
  // The option count is shown only when read_question marked the row found; otherwise the box is
  // emptied.
  编辑框_可供选项->ChangeValue(q->found ? wxString::Format("%lld", q->keycount) : wxString());
  编辑框_value->ChangeValue(wx_gbk(q->value));
  编辑框_key->ChangeValue(wx_gbk(key_for_display(q->key)));
  编辑框_number->ChangeValue(wx_gbk(number));
  const bool true_false = s.currentType == TrueFalse;
  if (true_false) {
    // A true/false key is the GBK text of √; any other key ticks the no radio, and the key box is
    // left empty either way.
    const bool yes = q->key == platform::gbk("√");
    单选框_yes->SetValue(yes);
    单选框_no->SetValue(!yes);
    编辑框_key->ChangeValue(wxString());
  }
  编辑框_key->Show(!true_false);
  分组框_yesno->Show(true_false);
  单选框_yes->Show(true_false);
  单选框_no->Show(true_false);
  std::string html = q->content;
  // The stored content is unpacked for display according to s.ieMajorVersion before it replaces
  // the editor's page.
  contentkit::unpack_for_display(html, s.ieMajorVersion);
  clear_html_editor();
  set_editor_html(html);
}

void EditorWindow::delete_question() {
  PageAction busy(*this);
  auto& s = state();
  if (!s.bankIsOpen) {
    report_no_bank();
    return;
  }
  // The number box, filled by load_question, names the question to delete; an empty box means
  // nothing is loaded.
  const std::string number = gbk_of(编辑框_number->GetValue());
  if (number.empty()) {
    platform::dialogs().message("无数据可删除！", "信息：");
    return;
  }
  if (platform::dialogs().message("确认删除？", "慎重考虑", platform::Buttons::YesNo, platform::Icon::None, 0) !=
      platform::Answer::Yes)
    return;
  if (delete_question_row(s, number) != DeleteResult::Deleted) return;
  // The list row is searched from the current row toward row 0, or from the last row when none is
  // current: with row 5 current and the number in row 3, rows 5, 4 and 3 are checked and row 3 is
  // deleted.
  int from = list->current_row();
  if (from < 0) from = list->GetItemCount() - 1;
  for (int i = from; i >= 0; --i)
    if (gbk_of(list->GetItemText(i, 0)) == number) {
      list->DeleteItem(i);
      break;
    }
  clear_editor_page();
}

void EditorWindow::clear_editor_page() {
  PageAction busy(*this);
  clear_html_editor();
  编辑框_key->ChangeValue(wxString());
  编辑框_number->ChangeValue(wxString());
  long from = 0, to = 0;
  // The title keeps its text: everything from the selection start to the end is selected, so with
  // the caret at 0 the whole title is selected and typing replaces it.
  编辑框_title->GetSelection(&from, &to);
  编辑框_title->SetSelection(from, 编辑框_title->GetLastPosition());
  编辑框_title->SetFocus();
}

}  // namespace authoring::ui
