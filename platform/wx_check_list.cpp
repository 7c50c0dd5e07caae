/*
 * Turns wxDataViewListCtrl into a list whose model column 0 is a check box and whose other columns
 * hold text, with row and column calls in which column numbers count text columns only, mapped
 * through model_column. New rows start unticked, with the given text in the first text column and
 * empty text elsewhere. A RowNotifier on the store turns each item or value change into a GTK
 * row-changed report, so what screen readers know of the row is refreshed. When the program moves
 * the selection, listeners are either told once, as set_current_row does, or not at all, as
 * reorder does.
 */
#include "platform/wx_check_list.h"

#include <algorithm>
#include <string>

#include "platform/wx_access.h"
#include "platform/wx_toolkit.h"

namespace platform {

namespace {

// The toolkit's row position, laid out as its headers declare it.
struct TreeIter {
  // Must match GtkTreeIter's size and layout, as gtk_tree_model_get_iter writes into it.
  int stamp;
  void* data[3];
};

}  // namespace

// The toolkit's list view only redraws a changed cell; what screen readers
// know of the row is refreshed when the row is reported changed.
class WxCheckList::RowNotifier : public wxDataViewModelNotifier {
 public:
  explicit RowNotifier(WxCheckList* list) : list_(list) {}
  // Adds, deletes and clears need no report; each only reports success.
  bool ItemAdded(const wxDataViewItem&, const wxDataViewItem&) override { return true; }
  bool ItemDeleted(const wxDataViewItem&, const wxDataViewItem&) override { return true; }
  bool ItemChanged(const wxDataViewItem& item) override { return report(item); }
  bool ValueChanged(const wxDataViewItem& item, unsigned) override { return report(item); }
  bool Cleared() override { return true; }
  void Resort() override {}

 private:
  bool report(const wxDataViewItem& item) {
    // A negative row is dropped by report_row_changed.
    list_->report_row_changed(list_->ItemToRow(item));
    return true;
  }
  WxCheckList* list_;
};

WxCheckList::WxCheckList(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxDataViewListCtrl(parent, wxID_ANY, pos, size, wxDV_SINGLE | wxDV_ROW_LINES) {
  // Column 0 is the untitled toggle column, activatable so a click ticks it; screen readers get
  // its name through name_column_header.
  AppendToggleColumn(wxString(), wxDATAVIEW_CELL_ACTIVATABLE, kCheckColumnWidth, wxALIGN_CENTER, 0);
  name_column_header(GetColumn(0), wxS("打勾"));
  notifier_ = new RowNotifier(this);
  GetStore()->AddNotifier(notifier_);
}

WxCheckList::~WxCheckList() {
  // Detached so the store calls no notifier once the list is gone.
  if (GetStore()) GetStore()->RemoveNotifier(notifier_);
}

void WxCheckList::report_row_changed(int row) {
  static auto get_model = toolkit_function<void* (*)(void*)>("gtk_tree_view_get_model");
  static auto path_new = toolkit_function<void* (*)(const char*)>("gtk_tree_path_new_from_string");
  static auto path_free = toolkit_function<void (*)(void*)>("gtk_tree_path_free");
  static auto get_iter = toolkit_function<int (*)(void*, TreeIter*, void*)>("gtk_tree_model_get_iter");
  static auto row_changed = toolkit_function<void (*)(void*, void*, TreeIter*)>("gtk_tree_model_row_changed");
  if (row < 0 || !get_model || !path_new || !path_free || !get_iter || !row_changed) return;
  void* model = get_model(GtkGetTreeView());
  if (!model) return;
  // A row number in text form is a GTK tree path: row 3 becomes path "3".
  void* path = path_new(std::to_string(row).c_str());
  TreeIter iter{};
  // The change is reported only when the path resolves to a row, so a row past the end reports
  // nothing; the path is freed either way.
  if (path && get_iter(model, &iter, path)) row_changed(model, path, &iter);
  if (path) path_free(path);
}

int WxCheckList::AppendColumn(const wxString& title, bool right_aligned, int width, const wxString& widest_text) {
  // Example: widest text 120 pixels wide and width 80 give 136.
  if (!widest_text.empty()) width = std::max(width, GetTextExtent(widest_text).x + 16);
  AppendTextColumn(title, wxDATAVIEW_CELL_INERT, width, right_aligned ? wxALIGN_RIGHT : wxALIGN_LEFT,
                   wxDATAVIEW_COL_RESIZABLE);
  return width;
}

// One model column is the check box, so three model columns mean two text columns.
int WxCheckList::text_column_count() const { return static_cast<int>(wxDataViewListCtrl::GetColumnCount()) - 1; }

int WxCheckList::GetColumnWidth(int column) const {
  return GetColumn(static_cast<unsigned>(model_column(column)))->GetWidth();
}

wxString WxCheckList::GetColumnTitle(int column) const {
  return GetColumn(static_cast<unsigned>(model_column(column)))->GetTitle();
}

long WxCheckList::InsertItem(long row, const wxString& text) {
  wxVector<wxVariant> values;
  values.push_back(wxVariant(false));
  values.push_back(wxVariant(text));
  // c starts at 1 because text column 0 already holds `text`.
  for (int c = 1; c < text_column_count(); ++c) values.push_back(wxVariant(wxString()));
  // Out-of-range positions go to the nearest end: -5 inserts at row 0, and a row past the count
  // appends.
  row = std::clamp(row, 0L, static_cast<long>(GetItemCount()));
  wxDataViewListCtrl::InsertItem(static_cast<unsigned>(row), values);
  return row;
}

void WxCheckList::SetItem(long row, int column, const wxString& text) {
  SetTextValue(text, static_cast<unsigned>(row), static_cast<unsigned>(model_column(column)));
}

wxString WxCheckList::GetItemText(long row, int column) const {
  return GetTextValue(static_cast<unsigned>(row), static_cast<unsigned>(model_column(column)));
}

void WxCheckList::CheckItem(long row, bool ticked) { SetToggleValue(ticked, static_cast<unsigned>(row), 0); }
bool WxCheckList::IsItemChecked(long row) const { return GetToggleValue(static_cast<unsigned>(row), 0); }
void WxCheckList::DeleteItem(long row) { wxDataViewListCtrl::DeleteItem(static_cast<unsigned>(row)); }

long WxCheckList::FindItem(long start, const wxString& text) const {
  // The search begins after `start`, so -1 starts at row 0; -1 comes back when no row matches.
  for (long i = std::max(0L, start + 1); i < GetItemCount(); ++i)
    if (GetItemText(i) == text) return i;
  return -1;
}

int WxCheckList::current_row() const { return GetSelectedRow(); }

void WxCheckList::set_current_row(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  wxDataViewItem item = RowToItem(row);
  // Selecting tells the listeners only when the selection moves; a click on
  // the current row tells them too, so they are told once, below.
  SetEvtHandlerEnabled(false);
  SetCurrentItem(item);
  Select(item);
  SetEvtHandlerEnabled(true);
  EnsureVisible(item);
  // The one event listeners get, whether the row is new or already selected.
  wxDataViewEvent e(wxEVT_DATAVIEW_SELECTION_CHANGED, this, item);
  ProcessWindowEvent(e);
}

void WxCheckList::reorder(const std::vector<int>& order) {
  const int n = GetItemCount();
  const unsigned columns = wxDataViewListCtrl::GetColumnCount();
  std::vector<std::vector<wxVariant>> rows(static_cast<size_t>(n));
  // Every cell, check box included, is copied before any is overwritten.
  for (int i = 0; i < n; ++i)
    for (unsigned c = 0; c < columns; ++c) {
      wxVariant v;
      GetStore()->GetValueByRow(v, static_cast<unsigned>(i), c);
      rows[static_cast<size_t>(i)].push_back(v);
    }
  const int current = current_row();
  int new_current = -1;
  // order[i] is the old row that becomes row i: order {2,0,1} moves row 2 to the top, and a
  // selected old row 2 becomes row 0; rows past order's size keep their values.
  for (int i = 0; i < n && i < static_cast<int>(order.size()); ++i) {
    const int from = order[static_cast<size_t>(i)];
    if (from == current) new_current = i;
    for (unsigned c = 0; c < columns; ++c)
      GetStore()->SetValueByRow(rows[static_cast<size_t>(from)][c], static_cast<unsigned>(i), c);
  }
  // Reset makes the view reload all n rows from the store.
  GetStore()->Reset(static_cast<unsigned>(n));
  // Moving the selection with its row is no new choice: nobody is told.
  if (new_current >= 0) {
    SetEvtHandlerEnabled(false);
    SelectRow(static_cast<unsigned>(new_current));
    SetEvtHandlerEnabled(true);
  }
}

}  // namespace platform
