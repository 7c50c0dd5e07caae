#include "authoring/ui/editor_window.h"

#include <wx/fontenum.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>

#include "authoring/fonts.h"
#include "authoring/program_state.h"
#include "platform/datetime.h"
#include "platform/launcher.h"
#include "platform/settings.h"
#include "platform/wx_access.h"
#include "platform/wx_app.h"
#include "platform/wx_fonts.h"
#include "platform/wx_style.h"
#include "platform/wx_text.h"
#include "platform/wx_webview.h"

namespace authoring::ui {

const char* const kEditorCaption = "题库编辑器 —— 试题编写、查询、导出与考试库制作";

namespace {

using platform::wx_utf8;

wxPoint at(const wxPoint& origin, int x, int y) { return wxPoint(origin.x + x, origin.y + y); }

wxArrayString items(std::initializer_list<const char*> texts) {
  wxArrayString a;
  for (const char* t : texts) a.Add(wx_utf8(t));
  return a;
}

}  // namespace

EditorWindow::EditorWindow()
    : wxFrame(nullptr, wxID_ANY, wx_utf8(kEditorCaption), wxDefaultPosition, wxSize(973, 618)) {
  platform::make_window_compact(this);
  build_controls();
  name_for_screen_readers();
  order_tab_stops();
  keep_every_control_in_reach();
  init_main_window();

  auto& s = state();
  按钮_打开老题库->Bind(wxEVT_BUTTON, [this, &s](wxCommandEvent&) { choose_and_open_bank(s, *this); });
  按钮_新建题库->Bind(wxEVT_BUTTON, [this, &s](wxCommandEvent&) { create_and_open_bank(s, *this); });
  按钮_优化题库->Bind(wxEVT_BUTTON, [&s](wxCommandEvent&) { optimise_bank(s); });
  bind_html_editor();
  bind_question_form();
  build_list_menu();
  bind_result_list();
  bind_export();
  // The list menu's hot keys belong to the whole window, ahead of an edit
  // box's own use of the same keys; the question editor keeps them for itself.
  wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'A', kTickAllRowsKey}, {wxACCEL_CTRL, 'U', kUntickAllRowsKey}};
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  // Going away in the middle of a save would leave it half done and its
  // handler on a window that is gone.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (close_waits_for_page(e.CanVeto()))
      e.Veto();
    else
      e.Skip();
  });
}

EditorWindow::~EditorWindow() {
  // The engine's handlers must not reach a window that is going.
  platform::filter_keys(互联网浏览器1, nullptr);
  platform::after_focus_told(互联网浏览器1, nullptr);
  on_editor_window_destroyed();
}

void EditorWindow::build_controls() {
  root = new wxPanel(this);
  auto button = [this](const char* text, wxPoint p, wxSize sz = wxSize(72, 24)) {
    return new wxButton(root, wxID_ANY, wx_utf8(text), p, sz);
  };
  auto label = [this](const char* text, wxPoint p) { return new wxStaticText(root, wxID_ANY, wx_utf8(text), p); };
  auto edit = [this](const char* text, wxPoint p, wxSize sz, long style = 0) {
    return new wxTextCtrl(root, wxID_ANY, wx_utf8(text), p, sz, style);
  };
  auto choice = [this](wxPoint p, wxSize sz, wxArrayString a, int sel) {
    auto* c = new wxChoice(root, wxID_ANY, p, sz, a);
    if (sel >= 0) c->SetSelection(sel);
    return c;
  };
  auto check = [this](const char* text, wxPoint p) { return new wxCheckBox(root, wxID_ANY, wx_utf8(text), p); };
  auto radio = [this](const char* text, wxPoint p, wxSize sz, bool first = false) {
    return new wxRadioButton(root, wxID_ANY, wx_utf8(text), p, sz, first ? wxRB_GROUP : 0);
  };
  // Group captions name their groups, never a control inside.
  auto group = [this](const char* caption, wxPoint p, wxSize sz) {
    return new platform::WxGroupBox(root, wx_utf8(caption), p, sz);
  };

  // Search group.
  const wxPoint sg(2, 2);
  分组框_搜索 = group("搜索框", sg, wxSize(438, 72));
  按钮_打开老题库 = button("打开老题库", at(sg, 6, 18), wxSize(80, 24));
  按钮_新建题库 = button("建立新题库", at(sg, 6, 44), wxSize(80, 24));
  组合框_搜索选项 = choice(at(sg, 90, 18), wxSize(150, 24),
                           items({"按“标题”搜索", "按“编号段”搜索", "按“题目内容”搜索", "无条件搜索"}), 0);
  组合框_题目类型 = choice(at(sg, 244, 18), wxSize(100, 24),
                           items({"全部类型", "单选题", "多选题", "判断题", "填空题", "主观题"}), 0);
  选择框_精确查找 = check("精确查找", at(sg, 350, 14));
  选择框_结果附加 = check("附加列表", at(sg, 350, 32));
  编辑框_查询begin = edit("*", at(sg, 90, 44), wxSize(150, 24));
  // A dash between the bounds, not the end box's label.
  标签_搜索分隔符 = new platform::WxFreeText(root, wx_utf8("－－"), at(sg, 242, 48));
  编辑框_查询end = edit("*", at(sg, 268, 44), wxSize(76, 24));
  标签_搜索分隔符->Hide();
  编辑框_查询end->Hide();
  查询按钮 = button("开始查询", at(sg, 350, 48), wxSize(80, 22));

  // Result list group.
  const wxPoint lg(2, 81);
  分组框_列表框 = group("数据列表", lg, wxSize(437, 393));
  选择框_是否排序 = check("单击表头排序", at(lg, 5, 16));
  组合框_排序类型 = choice(at(lg, 110, 12), wxSize(120, 24),
                           items({"0-数字型排序", "1-文本型排序", "2-日期型排序", "3-其它类型"}), 1);
  编辑框_每页条数 = edit("20", at(lg, 234, 12), wxSize(32, 24));
  按钮_最前页 = button("最前页", at(lg, 270, 12), wxSize(40, 24));
  上一页按钮 = button("前页", at(lg, 310, 12), wxSize(40, 24));
  下一页按钮 = button("后页", at(lg, 350, 12), wxSize(40, 24));
  按钮_最后页 = button("最后页", at(lg, 390, 12), wxSize(44, 24));
  list = new platform::WxCheckList(root, at(lg, 5, 40), wxSize(416, 353));
  进度条_列表 = new wxGauge(root, wxID_ANY, 100, at(lg, 5, 360), wxSize(416, 16));
  进度条_列表->Hide();
  menu_list = new wxMenu;

  // Question form group.
  const wxPoint qg(440, 2);
  分组框_试题设置 = group("题目设置", qg, wxSize(512, 472));
  单选框_单选题 = radio("单选题", at(qg, 13, 16), wxSize(72, 16), true);
  单选框_多选题 = radio("多选题", at(qg, 87, 16), wxSize(72, 16));
  单选框_判断题 = radio("判断题", at(qg, 161, 16), wxSize(72, 16));
  单选框_填空题 = radio("填空题", at(qg, 235, 16), wxSize(72, 16));
  单选框_主观题 = radio("主观题", at(qg, 309, 16), wxSize(72, 16));
  单选框_单选题->SetValue(true);
  标签_title = label("题目标题：", at(qg, 8, 38));
  编辑框_title = edit("", at(qg, 80, 36), wxSize(424, 20));
  标签_可供选项 = label("可供选项：", at(qg, 8, 66));
  编辑框_可供选项 = edit("4", at(qg, 80, 64), wxSize(24, 20));
  标签_正确答案 = label("答案：", at(qg, 112, 66));
  // Within the group's right border.
  编辑框_key = edit("", at(qg, 152, 65), wxSize(352, 47), wxTE_MULTILINE);
  分组框_yesno = group("", at(qg, 154, 67), wxSize(96, 40));
  单选框_yes = radio("√", at(qg, 162, 82), wxSize(40, 20), true);
  单选框_no = radio("×", at(qg, 206, 82), wxSize(40, 20));
  单选框_yes->SetValue(true);
  分组框_yesno->Hide();
  单选框_yes->Hide();
  单选框_no->Hide();
  标签_分值 = label("分值：", at(qg, 8, 90));
  编辑框_value = edit("2", at(qg, 79, 88), wxSize(24, 20));
  编辑框_number = edit("", at(qg, 0, 0), wxSize(10, 10));
  编辑框_number->Hide();
  按钮_清空页面 = button("清空页面", at(qg, 80, 440), wxSize(56, 24));
  按钮_插入新题 = button("插入新题", at(qg, 160, 440), wxSize(56, 24));
  按钮_修改本题 = button("修改本题", at(qg, 240, 440), wxSize(56, 24));
  按钮_删除 = button("删除本题", at(qg, 320, 440), wxSize(56, 24));
  按钮_优化题库 = button("优化题库", at(qg, 400, 440), wxSize(56, 24));

  // Editor settings, inside the question group.
  const wxPoint eg = at(qg, 8, 111);
  分组框_编辑设置 = group("", eg, wxSize(496, 64));
  工具条_browser = new platform::WxKeyboardToolBar(root, at(eg, 7, 6), wxSize(431, 56), wxTB_FLAT | wxTB_HORIZONTAL);
  组合框_fonts = choice(at(eg, 9, 12), wxSize(84, 24), {}, -1);
  // The editor's text starts at size 3, the browser's normal size.
  组合框_size = choice(at(eg, 95, 11), wxSize(72, 24),
                       items({"一号", "二号", "三号", "四号", "五号", "六号", "七号"}), 2);
  颜色选择器_front = new wxColourPickerCtrl(root, wxID_ANY, *wxBLACK, at(eg, 170, 9), wxSize(88, 24));
  颜色选择器_backgroup = new wxColourPickerCtrl(root, wxID_ANY, wxColour(255, 255, 0), at(eg, 262, 8), wxSize(88, 24));
  互联网浏览器1 = wxWebView::New(root, wxID_ANY, wxWebViewDefaultURLStr, at(qg, 8, 183), wxSize(496, 249));
  build_editor_toolbar();

  // Export and exam banks.
  const wxPoint xg(16, 478);
  分组框_数据库导出 = group("数据库导出导入", xg, wxSize(936, 88));
  编辑框_考试库位置 = edit("", at(xg, 8, 18), wxSize(300, 24));
  按钮_选择库文件 = button("选择目的库", at(xg, 312, 18), wxSize(80, 24));
  按钮_选择库文件->SetToolTip(wx_utf8("可以选择题库文件或考试库文件。考试库是考试时发给学生的库，加密的。"));
  按钮_新建考试库 = button("新建考试库", at(xg, 396, 18), wxSize(80, 24));
  按钮_新建考试库->SetToolTip(wx_utf8("考试库是考试时发给学生的库，加密的"));
  选择框_导出到题库还是考试库 = check("导出到题库还是考生库（选中为题库）", at(xg, 484, 20));
  选择框_导出到题库还是考试库->SetValue(true);
  单选框_导出当前库中所有数据 = radio("导出所有的数据到目的题库", at(xg, 8, 50), wxSize(190, 20), true);
  单选框_导出当前的搜索结果 = radio("导出当前的搜索结果到目的题库", at(xg, 200, 50), wxSize(210, 20));
  单选框_导出当前表中打勾的数据 = radio("导出打勾的数据到目的题库", at(xg, 412, 50), wxSize(190, 20));
  单选框_导出_随机导出 = radio("从            随机选择      条导出", at(xg, 604, 50), wxSize(240, 20));
  单选框_导出当前库中所有数据->SetValue(true);
  // The type box and the count box sit in the gaps of the radio's caption.
  // GTK's blanks are narrower than the boxes, so the caption's words are laid
  // out around them; the radio keeps its whole caption for screen readers.
  组合框_随机_题目类型 = choice(wxDefaultPosition, wxDefaultSize, items({"单选题", "多选题", "判断题", "填空题", "主观题"}), 0);
  编辑框_随机条数 = edit("200", wxDefaultPosition, wxDefaultSize);
  lay_out_random_draw(at(xg, 604, 50));
  // Right of the box before it, whose caption the theme may draw wider than its template place.
  选择框_去除重复数据 = check("去除重复数据", at(xg, 720, 20));
  选择框_去除重复数据->Move(std::max(选择框_去除重复数据->GetPosition().x, 选择框_导出到题库还是考试库->GetRect().GetRight() + 8),
                           选择框_去除重复数据->GetPosition().y);
  按钮_开始导出 = button("开始导出", at(xg, 848, 46), wxSize(80, 26));

  状态条1 = new platform::WxStatusBar(this, 2);
  SetStatusBar(状态条1);
  int widths[] = {-3, -1};
  状态条1->SetStatusWidths(2, widths);
}

void EditorWindow::name_for_screen_readers() {
  platform::label_box(标签_title, 编辑框_title);
  platform::label_box(标签_可供选项, 编辑框_可供选项);
  platform::label_box(标签_正确答案, 编辑框_key);
  platform::label_box(标签_分值, 编辑框_value);
  // Boxes without a label of their own read as what stands around them.
  const std::pair<wxWindow*, const char*> names[] = {
      {编辑框_查询begin, "查询内容"},       {编辑框_查询end, "编号段终点"},
      {编辑框_每页条数, "每页条数"},        {编辑框_考试库位置, "目的库位置"},
      {编辑框_随机条数, "随机选择条数"},    {list, "数据列表"},
      {互联网浏览器1, "题目内容"},
  };
  for (const auto& [box, name] : names) platform::set_accessible_name(box, wx_utf8(name));
}

// Tab follows the form top to bottom: the boxes, the editor's two tool rows,
// the editor, then the buttons under it.
void EditorWindow::order_tab_stops() {
  分组框_编辑设置->MoveAfterInTabOrder(编辑框_value);
  工具条_browser->MoveAfterInTabOrder(分组框_编辑设置);
  工具条_browser_row2->MoveAfterInTabOrder(工具条_browser);
  互联网浏览器1->MoveAfterInTabOrder(工具条_browser_row2);
}

// The controls keep their places whatever the window's size, so a smaller
// window would cut some of them off where no mouse or scroll bar reaches.
void EditorWindow::keep_every_control_in_reach() {
  wxRect used;
  for (wxWindow* c : root->GetChildren()) used.Union(c->GetRect());
  const int margin = 4;
  const wxSize layout(used.GetRight() + 1 + margin, used.GetBottom() + 1 + margin);
  // The smallest window holds the frame the window manager draws around it,
  // which it tells only once the window is on the screen, and may change.
  auto apply = [this, layout] {
    if (ClientToWindowSize(layout) != GetMinSize()) SetMinClientSize(layout);
  };
  apply();
  Bind(wxEVT_SIZE, [apply](wxSizeEvent& e) {
    apply();
    e.Skip();
  });
}

void EditorWindow::lay_out_random_draw(wxPoint p) {
  auto word = [this](const char* text) {
    auto* t = new wxStaticText(root, wxID_ANY, wx_utf8(text));
    t->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
      单选框_导出_随机导出->SetValue(true);
      单选框_导出_随机导出->SetFocus();
    });
    return t;
  };
  platform::hide_own_caption(单选框_导出_随机导出);
  const int mark = 20;  // the radio's circle (12 pixels in the compact style) and its margin
  单选框_导出_随机导出->SetSize(mark, 单选框_导出_随机导出->GetSize().y);
  const int box_h = 24;
  int x = p.x + mark;
  auto place = [&](wxWindow* w, int width, int height) {
    w->SetSize(x, p.y + (单选框_导出_随机导出->GetSize().y - height) / 2, width, height);
    x += width + 2;
  };
  auto text = [&](const char* t) {
    wxStaticText* w = word(t);
    place(w, w->GetBestSize().x, w->GetBestSize().y);
    return w;
  };
  // The toolkit ties the last word before a box in the Tab order to it as
  // its label: "从" to the type, "随机选择" to the count, "条导出" to none.
  text("从")->MoveBeforeInTabOrder(组合框_随机_题目类型);
  place(组合框_随机_题目类型, 组合框_随机_题目类型->GetBestSize().x, box_h);
  wxStaticText* count_word = text("随机选择");
  count_word->MoveBeforeInTabOrder(编辑框_随机条数);
  place(编辑框_随机条数, 编辑框_随机条数->GetTextExtent(wxS("0000")).x + 10, box_h);
  text("条导出")->MoveBeforeInTabOrder(count_word);
}

void EditorWindow::init_main_window() {
  auto& s = state();
  std::srand(static_cast<unsigned>(platform::tick_ms()));
  fill_type_names(s);
  // The number column grows when a whole number would not fit in it.
  const int number_width = list->AppendColumn(platform::wx_gbk(s.columnTitles[0]), true, 140, wxS("000000000000_000000"));
  // The check boxes' column and a wider number column come out of the title's width.
  const int used = platform::WxCheckList::kCheckColumnWidth + number_width + 50;
  const int room = list->GetSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list) - 4;
  list->AppendColumn(platform::wx_gbk(s.columnTitles[1]), false, std::min(230, std::max(80, room - used)));
  list->AppendColumn(platform::wx_gbk(s.columnTitles[2]), false, 50);
  s.ieMajorVersion = browser_major_version();
  fill_font_list(组合框_fonts);
  编辑框_查询begin->SetFocus();
}

void EditorWindow::fill_font_list(wxChoice* box) {
  auto& s = state();
  box->Clear();
  if (s.fontListText.empty())
    for (const wxString& face : wxFontEnumerator::GetFacenames()) append_font_name(s, platform::gbk_of(face));
  auto names = sorted_font_names(s.fontListText);
  for (size_t i = 0; i < names.size(); ++i)
    box->Append(platform::wx_gbk(names[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  int chosen = default_font_index(names);
  // Without the preferred face the box shows the face drawn in its place,
  // wide enough to read it.
  if (chosen < 0) chosen = box->FindString(wx_utf8(platform::matched_font_face("宋体")));
  if (chosen >= 0) box->SetSelection(chosen);
  const int arrow = 30;
  const int width = chosen < 0 ? 0 : box->GetTextExtent(box->GetString(chosen)).x + arrow;
  platform::request_min_width(box, std::clamp(width, box->GetSize().x, 160));
  platform::request_min_width(组合框_size, 组合框_size->GetSize().x);
}

void EditorWindow::on_editor_window_destroyed() {
  if (!globals_ready()) return;
  close_bank(state());
  if (auto ini = platform::load_suite_settings()) {
    std::string page = ini->get_or("general", "info_page", "");
    if (!page.empty()) platform::launcher().open(page);
  }
}

void EditorWindow::show_bank_path(const std::string& path_utf8) {
  wxString text = path_utf8.empty() ? wxString() : wx_utf8("当前数据库为：" + path_utf8);
  状态条1->SetStatusText(text, 0);
  SetTitle(path_utf8.empty() ? wx_utf8(kEditorCaption) : text);
}

std::string EditorWindow::page_size_text() { return platform::utf8_of(编辑框_每页条数->GetValue()); }
void EditorWindow::set_page_size_text(const std::string& t) { 编辑框_每页条数->SetValue(wx_utf8(t)); }
void EditorWindow::clear_list() { list->DeleteAllItems(); }

void EditorWindow::forget_loaded_question() { 编辑框_number->ChangeValue(wxString()); }

void EditorWindow::process_pending_messages() { platform::pump_messages(); }

}  // namespace authoring::ui
