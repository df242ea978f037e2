/*
 * A table addressed by row and column numbers, laid over a Qt model that keeps each row as a list
 * of strings. CListCtrl checks or clamps the numbers, then changes ListRowsModel, which notifies
 * the view. A row may hold fewer texts than there are headings: reading a missing cell gives empty
 * text, and writing one fills the gap. While redraw is off, inserted rows and changed texts are
 * not announced singly; one model reset shows them when it is turned on again.
 */
#include "db/listctrl.h"

#include <QHeaderView>

#include <thread>

class ListRowsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The table is flat: only the invisible root has rows, and a cell reports no children.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(headings.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const QStringList& row = rows[static_cast<size_t>(index.row())];
        // A row inserted with its first text alone has size 1, so columns 1 and up show empty
        // until they are set.
        return index.column() < row.size() ? row[index.column()] : QString();
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section < headings.size())
            return headings[section];
        if (o == Qt::Horizontal && role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QAbstractTableModel::headerData(section, o, role);
    }

    void insertRow(int at, QStringList row)
    {
        if (!quiet)
            beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        if (!quiet)
            endInsertRows();
    }
    void addColumn(int column, const QString& heading)
    {
        beginInsertColumns({}, column, column);
        headings.insert(column, heading);
        // The new cell shifts later texts along so they stay under their headings. A row too short
        // to reach the column is left alone, as inserting past its end is not allowed: with one
        // text, column 1 is appended, but column 3 is skipped and reads as empty.
        for (QStringList& row : rows) {
            if (column <= row.size())
                row.insert(column, QString());
        }
        endInsertColumns();
    }
    void clearRows()
    {
        beginResetModel();
        // The swap empties the model inside the reset without freeing a single text. Up to 20000
        // rows are then freed on return; a larger set moves into the thread, which owns it and
        // touches neither model nor view.
        std::vector<QStringList> old;
        old.swap(rows);
        endResetModel();
        // Freeing a few hundred thousand rows takes longer than the search that follows; it
        // happens beside the window instead of before the next rows can show.
        if (old.size() > 20000)
            std::thread([gone = std::move(old)] {}).detach();
    }
    void removeRowAt(int at)
    {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }
    void changed(int row, int column)
    {
        if (!quiet)
            emit dataChanged(index(row, column), index(row, column));
    }
    // Going quiet opens a model reset and leaves it open; ending quiet closes it, and the view
    // then reads everything afresh. Repeating the same value does nothing, which keeps begin and
    // end paired.
    void setQuiet(bool q)
    {
        if (q && !quiet) {
            beginResetModel();
            quiet = true;
        } else if (!q && quiet) {
            quiet = false;
            endResetModel();
        }
    }

    QStringList headings;
    std::vector<QStringList> rows;
    bool quiet = false;
};

CListCtrl::CListCtrl(QWidget* parent) : QTableView(parent), m_model(new ListRowsModel(this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
}

CListCtrl::~CListCtrl() = default;

int CListCtrl::InsertColumn(int column, const QString& heading, int /*format*/, int width)
{
    // Out-of-range positions are moved to the nearest end: with three columns, -1 becomes 0 and 99
    // becomes 3. Callers should use the returned position, not the one they asked for.
    column = std::clamp(column, 0, static_cast<int>(m_model->headings.size()));
    m_model->addColumn(column, heading);
    // The width can be set only now that the column exists; a negative one leaves the view's
    // default.
    if (width >= 0)
        setColumnWidth(column, width);
    return column;
}

int CListCtrl::GetColumnCount() const { return static_cast<int>(m_model->headings.size()); }

QString CListCtrl::GetColumnHeading(int column) const { return m_model->headings.value(column); }

void CListCtrl::SetExtendedStyle(unsigned style)
{
    // The style replaces the earlier one whole, so a bit left out switches its feature off.
    m_exStyle = style;
    setShowGrid((style & LVS_EX_GRIDLINES) != 0);
    setSelectionBehavior((style & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                        : QAbstractItemView::SelectItems);
}

int CListCtrl::InsertItem(int item, const QString& text)
{
    item = std::clamp(item, 0, GetItemCount());
    QStringList row;
    // Only the first text is stored now; the reserved room lets SetItemText append the others
    // without reallocating.
    row.reserve(GetColumnCount());
    row << text;
    m_model->insertRow(item, std::move(row));
    return item;
}

bool CListCtrl::SetItemText(int item, int subItem, const QString& text)
{
    if (item < 0 || item >= GetItemCount() || subItem < 0 || subItem >= GetColumnCount())
        return false;
    QStringList& row = m_model->rows[static_cast<size_t>(item)];
    // Pads the row up to the wanted cell: with one text and subItem 3, three empty texts are
    // added, making size 4, and index 3 is then written.
    while (row.size() <= subItem)
        row << QString();
    row[subItem] = text;
    m_model->changed(item, subItem);
    return true;
}

QString CListCtrl::GetItemText(int item, int subItem) const
{
    if (item < 0 || item >= GetItemCount())
        return {};
    return m_model->rows[static_cast<size_t>(item)].value(subItem);
}

bool CListCtrl::DeleteItem(int item)
{
    if (item < 0 || item >= GetItemCount())
        return false;
    m_model->removeRowAt(item);
    return true;
}

void CListCtrl::DeleteAllItems()
{
    m_model->clearRows();
}

int CListCtrl::GetItemCount() const { return static_cast<int>(m_model->rows.size()); }

std::vector<int> CListCtrl::GetSelectedItems() const
{
    // The selection lists cells, so a row selected across five columns comes up five times.
    // Sorting puts the repeats side by side, where unique can drop them. The result is ascending;
    // a caller deleting these rows must work from the last one back, since each removal renumbers
    // the rows below.
    std::vector<int> out;
    if (!selectionModel())
        return out;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        out.push_back(i.row());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int CListCtrl::GetSelectedCount() const { return static_cast<int>(GetSelectedItems().size()); }

void CListCtrl::SetItemSelected(int item, bool selected)
{
    if (item < 0 || item >= GetItemCount())
        return;
    // One cell is enough to name the row, because the Rows flag widens it to all columns. Without
    // a Clear flag, other selected rows stay selected.
    selectionModel()->select(m_model->index(item, 0), (selected ? QItemSelectionModel::Select
                                                                : QItemSelectionModel::Deselect) |
                                                          QItemSelectionModel::Rows);
}

void CListCtrl::SetRedraw(bool redraw) { m_model->setQuiet(!redraw); }
