// The result list's handlers: search button, paging buttons, header clicks,
// the list menu and the number-range box. The rules live in
// authoring/result_list; this file reads and writes the controls.
#include <algorithm>
#include <numeric>
#include <vector>

#include "authoring/editor_commands.h"
#include "authoring/result_list.h"
#include "authoring/ui/editor_window.h"
#include "platform/wx_access.h"
#include "platform/wx_text.h"

namespace authoring::ui {

namespace {

using platform::gbk_of;
using platform::wx_gbk;
using platform::wx_utf8;

}  // namespace

void EditorWindow::build_list_menu() {
  struct Item {
    int id;  // 0: a separator
    const char* text;
  };
  const Item items[] = {
      {kTickAllRows, "全部打勾\tCtrl+A"},
      {kUntickAllRows, "全部取消打勾\tCtrl+U"},
      {kInvertTicks, "反选"},
      {0, nullptr},
      {kDeleteTickedRows, "删除打勾的行（不删除题库内容）"},
      {kDeleteTickedQuestions, "删除打勾的行（包括题库及列表）"},
      {0, nullptr},
      {kDeleteCurrentRow, "删除当前行（不删除题库内容）"},
      {kDeleteCurrentQuestion, "删除当前行（包括题库及列表）"},
      {0, nullptr},
      {kRemoveDuplicateRows, "清除表中重复数据（不含题库）"},
      {kRemoveDuplicateQuestions, "清除表中重复数据（包含题库及列表）"},
      {kDedupBank, "清除题库中所有重复数据"},
      {0, nullptr},
      {kImportExamBank, "导入考试库(edb)数据到本题库"},
  };
  // Entries with id 0 become separators; the rest are appended in array order, so this array sets
  // the menu's layout.
  for (const auto& item : items) {
    if (item.id == 0)
      menu_list->AppendSeparator();
    else
      menu_list->Append(item.id, wx_utf8(item.text));
  }
  // The hot keys act while the list has the focus; edit boxes keep theirs.
  wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'A', kTickAllRows}, {wxACCEL_CTRL, 'U', kUntickAllRows}};
  // The count 2 must match the number of entries in keys.
  list->SetAcceleratorTable(wxAcceleratorTable(2, keys));
}

void EditorWindow::bind_result_list() {
  auto& s = state();
  auto on_click = [](wxButton* b, auto handler) { b->Bind(wxEVT_BUTTON, [handler](wxCommandEvent&) { handler(); }); };
  on_click(查询按钮, [this, &s] { run_search(s, *this); });
  on_click(下一页按钮, [this, &s] { next_page(s, *this); });
  on_click(上一页按钮, [this, &s] { previous_page(s, *this); });
  on_click(按钮_最前页, [this, &s] { first_page(s, *this); });
  on_click(按钮_最后页, [this, &s] { last_page(s, *this); });
  查询按钮->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    // Enter and numpad Enter run the search and are consumed; every other key is skipped on to
    // normal handling.
    if (!search_on_enter(e.GetKeyCode())) e.Skip();
  });
  组合框_搜索选项->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_search_option_changed(); });
  // The first view column holds the check boxes; the caller's columns follow.
  list->Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this](wxDataViewEvent& e) {
    // Clicks on the check-box column are ignored; view column 3 sorts list column 2.
    if (e.GetColumn() > 0) on_list_header_click(e.GetColumn() - 1);
  });
  list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) { show_list_menu(); });
  // From the keyboard (Shift+F10, the Menu key) the event has no position.
  list->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    // Only the keyboard case is handled here; events with a position are passed on.
    if (e.GetPosition() == wxDefaultPosition)
      show_list_menu_at_current_row();
    else
      e.Skip();
  });

  // Each command is bound on the window by id, so a menu item and an accelerator with the same id
  // reach the same handler.
  auto on_menu = [this](int id, auto handler) { Bind(wxEVT_MENU, [handler](wxCommandEvent&) { handler(); }, id); };
  on_menu(kTickAllRows, [this] { tick_all_rows(*this); });
  on_menu(kUntickAllRows, [this] { untick_all_rows(*this); });
  // In the question editor the keys are the editor's: the page selects all
  // itself, and Ctrl+U underlines as the toolbar's button does.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
    // These key ids are separate from the menu items' ids, so these commands can defer to the
    // editor while the menu items always act on the list.
    if (platform::holds_keyboard_focus(互联网浏览器1))
      e.Skip();
    else
      tick_all_rows(*this);
  }, kTickAllRowsKey);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (platform::holds_keyboard_focus(互联网浏览器1))
      run_editor_script(exec_command_script("underline"));
    else
      untick_all_rows(*this);
  }, kUntickAllRowsKey);
  on_menu(kInvertTicks, [this] { invert_ticks(*this); });
  on_menu(kDeleteTickedRows, [this] { delete_ticked_rows(*this); });
  on_menu(kDeleteTickedQuestions, [this, &s] { delete_ticked_questions(s, *this); });
  on_menu(kDeleteCurrentRow, [this] { delete_current_row(*this); });
  on_menu(kDeleteCurrentQuestion, [this, &s] { delete_current_question(s, *this); });
  on_menu(kRemoveDuplicateRows, [this] { remove_duplicate_rows(*this); });
  on_menu(kRemoveDuplicateQuestions, [this, &s] { remove_duplicate_questions(s, *this); });
  on_menu(kDedupBank, [this] { dedup_bank(); });
  on_menu(kImportExamBank, [this] { import_exam_bank(); });
}

bool EditorWindow::search_on_enter(int key_code) {
  // Returns whether the key was used, so the caller skips every other key.
  if (key_code != WXK_RETURN && key_code != WXK_NUMPAD_ENTER) return false;
  run_search(state(), *this);
  return true;
}

void EditorWindow::on_list_header_click(int column) {
  // Header clicks sort only while the sort box is ticked, and begin_header_sort runs with the
  // chosen sort type before any row is compared.
  if (!选择框_是否排序->GetValue()) return;
  // The sort box's items carry the values 0 to 3 in their order.
  begin_header_sort(state(), 组合框_排序类型->GetSelection());
  wxBusyCursor wait;
  sort_list_by_column(column);
}

void EditorWindow::sort_list_by_column(int column) {
  std::vector<std::string> texts;
  const int n = list->GetItemCount();
  texts.reserve(static_cast<size_t>(n));
  // Cell texts are read once, so the comparator works on plain strings instead of querying the
  // list at each comparison.
  for (int i = 0; i < n; ++i) texts.push_back(gbk_of(list->GetItemText(i, column)));
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  const ProgramState& s = state();
  // stable_sort keeps rows that compare equal in their current order: if rows 0 and 2 compare
  // equal and both sort after row 1, order becomes 1, 0, 2, which reorder then applies.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return compare_list_items(s, texts[static_cast<size_t>(a)], texts[static_cast<size_t>(b)]) < 0;
  });
  list->reorder(order);
}

void EditorWindow::show_list_menu() { PopupMenu(menu_list); }

void EditorWindow::show_list_menu_at_current_row() {
  // With no current row the menu opens at the list's top-left corner.
  wxPoint at(0, 0);
  const int row = list->current_row();
  if (row >= 0) {
    // The row is scrolled into view first so its rectangle lies within the visible list.
    list->EnsureVisible(list->RowToItem(row));
    at = list->GetItemRect(list->RowToItem(row)).GetBottomLeft();
  }
  // The point is in the list's coordinates; passing through screen coordinates turns it into this
  // window's, which PopupMenu expects.
  PopupMenu(menu_list, ScreenToClient(list->ClientToScreen(at)));
}

void EditorWindow::on_search_option_changed() {
  // The end box and its separator appear only for the number-range search.
  const bool range = 组合框_搜索选项->GetSelection() == SearchByNumberRange;
  标签_搜索分隔符->Show(range);
  编辑框_查询end->Show(range);
}

// ---- ResultListView ----

SearchControls EditorWindow::search_controls() {
  SearchControls c;
  c.beginText = gbk_of(编辑框_查询begin->GetValue());
  c.option = 组合框_搜索选项->GetSelection();
  c.endText = gbk_of(编辑框_查询end->GetValue());
  c.exact = 选择框_精确查找->GetValue();
  c.typeIndex = 组合框_题目类型->GetSelection();
  return c;
}

bool EditorWindow::append_checked() { return 选择框_结果附加->GetValue(); }
int EditorWindow::row_count() { return list->GetItemCount(); }
std::string EditorWindow::cell(int row, int column) { return gbk_of(list->GetItemText(row, column)); }

void EditorWindow::append_row(const std::string& number, const std::string& title, const std::string& type_name) {
  // New rows go to the end of the list and start ticked.
  long row = list->InsertItem(list->GetItemCount(), wx_gbk(number));
  list->SetItem(row, 1, wx_gbk(title));
  list->SetItem(row, 2, wx_gbk(type_name));
  list->CheckItem(row, true);
}

bool EditorWindow::row_ticked(int row) { return list->IsItemChecked(row); }
void EditorWindow::set_row_ticked(int row, bool ticked) { list->CheckItem(row, ticked); }
void EditorWindow::delete_row(int row) { list->DeleteItem(row); }

int EditorWindow::current_row() { return list->current_row(); }

void EditorWindow::show_progress(int maximum) {
  // The range is at least 1: a maximum of 0 gives a range of 1.
  进度条_列表->SetRange(std::max(1, maximum));
  进度条_列表->SetValue(0);
  // It covers the bottom of the list.
  wxRect r = list->GetRect();
  // Placed 35 pixels above the list's bottom edge; Raise keeps it drawn over the list.
  进度条_列表->Move(r.x, r.y + r.height - 35);
  进度条_列表->Show();
  进度条_列表->Raise();
}

// Positions past the range are clamped: with range 50, position 70 sets 50.
void EditorWindow::set_progress(int position) { 进度条_列表->SetValue(std::min(position, 进度条_列表->GetRange())); }

void EditorWindow::hide_progress() {
  进度条_列表->Hide();
  进度条_列表->SetValue(0);
}

}  // namespace authoring::ui
