#pragma once
// A report-style list of text rows with the classic list-control operations the query dialog
// uses: columns with widths, rows inserted and changed by index, selection walked in order.
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

#include <string_view>
#include <vector>

enum : unsigned { LVS_EX_GRIDLINES = 0x1, LVS_EX_FULLROWSELECT = 0x20 };
enum : int { LVCFMT_LEFT = 0 };

class ListRowsModel;

class CListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget* parent = nullptr);
    ~CListCtrl() override;

    int InsertColumn(int column, const QString& heading, int format = LVCFMT_LEFT, int width = -1);
    int GetColumnCount() const;
    QString GetColumnHeading(int column) const;
    unsigned GetExtendedStyle() const { return m_exStyle; }
    void SetExtendedStyle(unsigned style);

    /// Inserts a row at `item` (at most the row count) with `text` in column 0; returns its index.
    int InsertItem(int item, const QString& text);
    /// The same with the UTF-8 texts of the first `count` columns (the others stay empty): fills
    /// a large list without a string object per cell.
    int InsertItemUtf8(int item, const std::string_view* texts, int count);
    bool SetItemText(int item, int subItem, const QString& text);
    QString GetItemText(int item, int subItem) const;
    bool DeleteItem(int item);
    void DeleteAllItems();
    int GetItemCount() const;

    int GetSelectedCount() const;
    /// Selected rows in list order.
    std::vector<int> GetSelectedItems() const;
    void SetItemSelected(int item, bool selected);

    /// Off: row changes are collected without redrawing; on: the view shows them all at once.
    void SetRedraw(bool redraw);

private:
    ListRowsModel* m_model;
    unsigned m_exStyle = 0;
};
