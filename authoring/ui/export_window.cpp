// The export group's handlers and the list menu's bank transfer commands:
// export into another question bank, a new exam bank, whole-bank
// de-duplication and the import of an exam bank. The logic lives in
// authoring/export and authoring/exam_bank.
#include "authoring/exam_bank.h"
#include "authoring/exam_export.h"
#include "authoring/export.h"
#include "authoring/ui/editor_window.h"
#include "platform/gbk.h"
#include "platform/wx_text.h"

namespace authoring::ui {

namespace {

using platform::gbk_of;
using platform::wx_gbk;
using platform::wx_utf8;

// The export group's controls as the export logic reads them.
class WindowExportForm : public ExportForm {
 public:
  explicit WindowExportForm(EditorWindow& w) : w_(w) {}
  std::string target_text() override { return platform::utf8_of(w_.编辑框_考试库位置->GetValue()); }
  void set_target_text(const std::string& utf8) override { w_.编辑框_考试库位置->SetValue(wx_utf8(utf8)); }
  ExportMode mode() override {
    // Tested in this order; GTK always has one radio of the group checked.
    if (w_.单选框_导出_随机导出->GetValue()) return ExportMode::Random;
    if (w_.单选框_导出当前的搜索结果->GetValue()) return ExportMode::SearchResult;
    if (w_.单选框_导出当前库中所有数据->GetValue()) return ExportMode::All;
    return ExportMode::Ticked;
  }
  bool distinct() override { return w_.选择框_去除重复数据->GetValue(); }
  int random_type_index() override { return w_.组合框_随机_题目类型->GetSelection(); }
  std::string random_count_text() override { return gbk_of(w_.编辑框_随机条数->GetValue()); }
  std::vector<std::string> ticked_numbers() override {
    std::vector<std::string> numbers;
    for (int i = 0; i < w_.list->GetItemCount(); ++i)
      if (w_.list->IsItemChecked(i)) numbers.push_back(gbk_of(w_.list->GetItemText(i, 0)));
    return numbers;
  }
  SearchClause search_where() override { return build_search_where(w_.search_controls()); }
  void show_progress(bool shown) override {
    wxGauge* bar = w_.进度条_列表;
    bar->SetValue(0);
    if (shown) {
      // It covers the bottom of the list.
      wxRect list = w_.list->GetRect();
      bar->Move(bar->GetPosition().x, list.y + list.height - 35);
    }
    bar->Show(shown);
    w_.process_pending_messages();
  }
  bool to_question_bank() override { return w_.选择框_导出到题库还是考试库->GetValue(); }
  void set_to_question_bank(bool checked) override { w_.选择框_导出到题库还是考试库->SetValue(checked); }

 private:
  EditorWindow& w_;
};

}  // namespace

void EditorWindow::bind_export() {
  按钮_开始导出->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { run_export(); });
  按钮_选择库文件->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { choose_export_target(); });
  按钮_新建考试库->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_new_exam_bank(); });
}

void EditorWindow::run_export() {
  WindowExportForm form(*this);
  authoring::run_export(state(), form, *this);
}

void EditorWindow::choose_export_target() {
  WindowExportForm form(*this);
  authoring::choose_export_target(form);
}

void EditorWindow::on_new_exam_bank() {
  WindowExportForm form(*this);
  new_exam_bank_target(state(), form);
}

void EditorWindow::dedup_bank() {
  authoring::dedup_bank(state(), [this] {
    clear_list();
    run_search(state(), *this);
  });
}

void EditorWindow::import_exam_bank() {
  auto& s = state();
  // Each record goes on top, so the bank's last record ends up first.
  for (const auto& row : authoring::import_exam_bank(s, *this)) {
    list->InsertItem(0, wx_gbk(row.number));
    list->SetItem(0, 1, wx_gbk(row.title));
    list->SetItem(0, 2, wx_gbk(type_name(s, row.type)));
  }
}

}  // namespace authoring::ui
