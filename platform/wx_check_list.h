// A report list with a check box per row, built on the toolkit's native list
// view so that screen readers see its rows and cells. Columns are numbered as
// the caller made them: the check box column is not counted.
#pragma once
#include <wx/dataview.h>

#include <vector>

namespace platform {

class WxCheckList : public wxDataViewListCtrl {
 public:
  WxCheckList(wxWindow* parent, const wxPoint& pos, const wxSize& size);
  ~WxCheckList() override;

  // Appends a text column; `width` grows to show `widest_text` when given.
  // Returns the width given to the column.
  int AppendColumn(const wxString& title, bool right_aligned, int width, const wxString& widest_text = wxString());
  // The caller's columns (the check box column not counted).
  int text_column_count() const;
  static constexpr int kCheckColumnWidth = 24;
  int GetColumnWidth(int column) const;
  wxString GetColumnTitle(int column) const;

  int GetItemCount() const { return wxDataViewListCtrl::GetItemCount(); }
  // Inserts a ticked-off row whose first column reads `text`; returns its index.
  long InsertItem(long row, const wxString& text);
  void SetItem(long row, int column, const wxString& text);
  wxString GetItemText(long row, int column = 0) const;
  void CheckItem(long row, bool ticked);
  bool IsItemChecked(long row) const;
  void DeleteItem(long row);
  // The first row from `start` + 1 whose first column reads `text`; -1 when none.
  long FindItem(long start, const wxString& text) const;

  // The current row, -1 when there is none.
  int current_row() const;
  // Makes `row` current as a click does, telling the listeners.
  void set_current_row(int row);
  // Puts the rows in the order `order` names (order[i] is the old index of the
  // new row i); ticks and the current row go with their rows.
  void reorder(const std::vector<int>& order);

 private:
  class RowNotifier;
  void report_row_changed(int row);
  RowNotifier* notifier_ = nullptr;
  int model_column(int column) const { return column + 1; }
};

}  // namespace platform
