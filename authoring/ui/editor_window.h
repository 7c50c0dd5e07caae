// EditorWindow: the one main window of bankeditor. It builds every control
// at its template place and wires clicks to the handlers; the handlers' logic
// lives in the authoring library and the other ui files.
#pragma once
#include <wx/clrpicker.h>
#include <wx/gauge.h>
#include <wx/toolbar.h>
#include <wx/webview.h>
#include <wx/wx.h>

#include <optional>
#include <string>

#include "authoring/question_bank.h"
#include "authoring/question_form.h"
#include "authoring/result_list.h"
#include "platform/wx_app.h"
#include "platform/wx_check_list.h"

namespace authoring::ui {

class EditorWindow : public wxFrame, public ResultListView {
 public:
  EditorWindow();
  ~EditorWindow() override;

  // BankView
  void show_bank_path(const std::string& path_utf8) override;
  std::string page_size_text() override;
  void set_page_size_text(const std::string& text_utf8) override;
  void clear_list() override;
  void init_html_editor() override;
  void forget_loaded_question() override;
  void process_pending_messages() override;

  // ResultListView (result_list_window.cpp)
  SearchControls search_controls() override;
  bool append_checked() override;
  int row_count() override;
  std::string cell(int row, int column) override;
  void append_row(const std::string& number, const std::string& title, const std::string& type_name) override;
  bool row_ticked(int row) override;
  void set_row_ticked(int row, bool ticked) override;
  void delete_row(int row) override;
  int current_row() override;
  void show_progress(int maximum) override;
  void set_progress(int position) override;
  void hide_progress() override;

  wxPanel* root;

  // Search
  wxStaticBox* 分组框_搜索;
  wxButton* 按钮_打开老题库;
  wxButton* 按钮_新建题库;
  wxChoice* 组合框_搜索选项;
  wxChoice* 组合框_题目类型;
  wxCheckBox* 选择框_精确查找;
  wxCheckBox* 选择框_结果附加;
  wxTextCtrl* 编辑框_查询begin;
  wxStaticText* 标签_搜索分隔符;
  wxTextCtrl* 编辑框_查询end;
  wxButton* 查询按钮;

  // Result list
  wxStaticBox* 分组框_列表框;
  wxCheckBox* 选择框_是否排序;
  wxChoice* 组合框_排序类型;
  wxTextCtrl* 编辑框_每页条数;
  wxButton* 按钮_最前页;
  wxButton* 上一页按钮;
  wxButton* 下一页按钮;
  wxButton* 按钮_最后页;
  platform::WxCheckList* list;
  wxGauge* 进度条_列表;
  wxMenu* menu_list;

  // Question form
  wxStaticBox* 分组框_试题设置;
  wxRadioButton* 单选框_单选题;
  wxRadioButton* 单选框_多选题;
  wxRadioButton* 单选框_判断题;
  wxRadioButton* 单选框_填空题;
  wxRadioButton* 单选框_主观题;
  wxStaticText* 标签_title;
  wxTextCtrl* 编辑框_title;
  wxStaticText* 标签_可供选项;
  wxTextCtrl* 编辑框_可供选项;
  wxStaticText* 标签_正确答案;
  wxTextCtrl* 编辑框_key;
  wxStaticBox* 分组框_yesno;
  wxRadioButton* 单选框_yes;
  wxRadioButton* 单选框_no;
  wxStaticText* 标签_分值;
  wxTextCtrl* 编辑框_value;
  wxTextCtrl* 编辑框_number;
  wxButton* 按钮_清空页面;
  wxButton* 按钮_插入新题;
  wxButton* 按钮_修改本题;
  wxButton* 按钮_删除;
  wxButton* 按钮_优化题库;

  // Editor
  wxStaticBox* 分组框_编辑设置;
  wxToolBar* 工具条_browser;       // first row: buttons 0 to 15
  wxToolBar* 工具条_browser_row2;  // second row: buttons 16 to 36 (GTK toolbars do not wrap)
  wxChoice* 组合框_fonts;
  wxChoice* 组合框_size;
  wxColourPickerCtrl* 颜色选择器_front;
  wxColourPickerCtrl* 颜色选择器_backgroup;
  wxWebView* 互联网浏览器1;

  // Export and exam banks
  wxStaticBox* 分组框_数据库导出;
  wxTextCtrl* 编辑框_考试库位置;
  wxButton* 按钮_选择库文件;
  wxButton* 按钮_新建考试库;
  wxCheckBox* 选择框_导出到题库还是考试库;
  wxRadioButton* 单选框_导出当前库中所有数据;
  wxRadioButton* 单选框_导出当前的搜索结果;
  wxRadioButton* 单选框_导出当前表中打勾的数据;
  wxRadioButton* 单选框_导出_随机导出;
  wxChoice* 组合框_随机_题目类型;
  wxTextCtrl* 编辑框_随机条数;
  wxCheckBox* 选择框_去除重复数据;
  wxButton* 按钮_开始导出;

  wxStatusBar* 状态条1;

  // HTML editor (html_editor.cpp). Scripts and HTML given here are UTF-8.
  void clear_html_editor();
  void on_editor_toolbar(int index);
  void on_font_name_chosen();
  void on_font_size_chosen();
  void on_fore_colour_chosen();
  void on_back_colour_chosen();
  void show_paste_hint();
  void show_options_hint();
  // A key pressed in the editor that the program answers itself (Tab,
  // Shift+Tab, Ctrl+Z, Ctrl+Y); false for the engine's keys.
  bool on_editor_key(int key_code, int modifiers);
  bool editor_ready() const { return editorReady_; }
  // An action that reads or changes the page is running (PageAction).
  bool page_action_running() const { return pageActions_ > 0; }
  // Runs a script in the editor's document; false when it failed.
  bool run_editor_script(const std::string& js, std::string* result = nullptr);
  // The body element's outerHTML as GBK; nullopt when there is no document.
  std::optional<std::string> editor_body_outer_html();
  // The body's whole content becomes `gbk_html`.
  void set_editor_html(const std::string& gbk_html);
  // Pastes HTML at the editor's selection (at the end when it has none).
  bool insert_editor_html(const std::string& html);
  // Waits until every key typed into the editor before has reached its page
  // (the engine hands them over one at a time and a script would overtake
  // them); false when the page took none of them for some seconds.
  bool let_typing_reach_page();
  // Before a save: every picture that came in by paste or drop and lives in
  // the page only is packed inline in the page itself, so that what shows is
  // what is saved; a box says how many of them could not be read.
  void pack_pasted_pictures();

  // Question form (question_form_window.cpp).
  void on_type_chosen(int type);
  FormFields read_form();
  void insert_question();
  void update_question();
  void load_question();
  void delete_question();
  void clear_editor_page();

  // Result list (result_list_window.cpp).
  // Items of menu_list, in menu order; separators have no id.
  enum ListMenuId : int {
    kTickAllRows = wxID_HIGHEST + 800,
    kUntickAllRows,
    kInvertTicks,
    kDeleteTickedRows,
    kDeleteTickedQuestions,
    kDeleteCurrentRow,
    kDeleteCurrentQuestion,
    kRemoveDuplicateRows,
    kRemoveDuplicateQuestions,
    kDedupBank,
    kImportExamBank,
    kTickAllRowsKey,  // Ctrl+A and Ctrl+U outside the question editor
    kUntickAllRowsKey,
  };
  // Enter on the search button searches; false for other keys (left to the button).
  bool search_on_enter(int key_code);
  void on_list_header_click(int column);
  // Orders the rows by the texts of `column` under the state's sort kind and direction.
  void sort_list_by_column(int column);
  void show_list_menu();
  // The list menu under the current row (the list's top without one), as
  // Shift+F10 and the Menu key open it.
  void show_list_menu_at_current_row();
  void on_search_option_changed();

  // Export and exam banks (export_window.cpp).
  void run_export();
  void choose_export_target();
  void on_new_exam_bank();
  // The list menu's whole-bank de-duplication and exam-bank import.
  void dedup_bank();
  void import_exam_bank();

 private:
  void bind_result_list();
  void build_list_menu();
  void bind_export();
  void build_editor_toolbar();
  void bind_html_editor();
  void bind_question_form();
  int editorLoads_ = 0;
  bool editorLoading_ = false;  // our own blank document is being loaded
  bool editorReady_ = false;

  // An action that reads or changes the page and waits for it on the way:
  // the teacher's clicks and keys meanwhile wait for its end (they would
  // start another action on the same page and form halfway through this
  // one), and so does a close of the window.
  class PageAction {
   public:
    explicit PageAction(EditorWindow& w);
    ~PageAction();
    PageAction(const PageAction&) = delete;
    PageAction& operator=(const PageAction&) = delete;

   private:
    EditorWindow& w_;
    platform::InputHold hold_;
  };
  int pageActions_ = 0;
  bool closeWanted_ = false;
  // True when a close comes during a page action and is put off until its end.
  bool close_waits_for_page(bool can_wait);

  void build_controls();
  void name_for_screen_readers();
  void order_tab_stops();
  void keep_every_control_in_reach();
  void lay_out_random_draw(wxPoint caption_at);
  void init_main_window();
  void fill_font_list(wxChoice* box);
  void on_editor_window_destroyed();
};

// The window caption before a bank is opened.
extern const char* const kEditorCaption;

}  // namespace authoring::ui
