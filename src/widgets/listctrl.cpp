/*
 * Implements a table view over a model that keeps each row as one packed run of bytes inside
 * shared blocks. CListCtrl checks or clamps the caller's indexes and hands the work to
 * ListRowsModel, which packs cells when written and decodes them when read. Packed bytes are not
 * edited in place: changing a cell or adding a column packs the row anew and moves its pointer.
 * Switching redraw off opens a model reset and switching it on ends it, so a batch of inserted
 * rows or changed cells reaches the view in one step.
 */
#include "widgets/listctrl.h"

#include <QHeaderView>

#include <cstring>
#include <memory>
#include <string>

// Rows are kept as UTF-8 packed into large blocks and made into strings only when shown or
// asked for: a list of a million rows then costs a few allocations instead of millions.
// A packed row: its cell count, then per cell a byte count and the bytes (all counts 32-bit).
class ListRowsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A table has no rows below its rows, so a valid parent has no children.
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
        return text(static_cast<size_t>(index.row()), index.column());
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section < headings.size())
            return headings[section];
        if (o == Qt::Horizontal && role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QAbstractTableModel::headerData(section, o, role);
    }

    // A count starts wherever the text before it ended, so its address may be unaligned; memcpy
    // can read it there, a cast pointer could not.
    static uint32_t readCount(const char* p)
    {
        uint32_t n = 0;
        std::memcpy(&n, p, 4);
        return n;
    }
    // Walks the byte counts from the first cell, so the cost grows with the column. A column the
    // row does not hold gives an empty view, which lets rows have fewer cells than the list has
    // columns. The view points into a block and is good only until the blocks are freed.
    std::string_view cell(size_t row, int column) const
    {
        const char* p = rows[row];
        const uint32_t cells = readCount(p);
        if (column < 0 || static_cast<uint32_t>(column) >= cells)
            return {};
        // For the cells "ab" and "c" the row takes 15 bytes. Column 1 starts at 4, skips 4 + 2
        // bytes to reach its count at 10, and its text is the one byte at 14.
        p += 4;
        for (int c = 0; c < column; ++c)
            p += 4 + readCount(p);
        return std::string_view(p + 4, readCount(p));
    }
    QString text(size_t row, int column) const
    {
        const std::string_view t = cell(row, column);
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    }
    // These are views of the row's present bytes, not copies. They may be passed back to pack,
    // because adding a block leaves the bytes of earlier blocks where they are.
    std::vector<std::string_view> cellsOf(size_t row) const
    {
        std::vector<std::string_view> out(readCount(rows[row]));
        for (size_t c = 0; c < out.size(); ++c)
            out[c] = cell(row, static_cast<int>(c));
        return out;
    }

    const char* pack(const std::string_view* cells, size_t count)
    {
        size_t size = 4;
        for (size_t c = 0; c < count; ++c)
            size += 4 + cells[c].size();
        // A row must lie within one block, so what is left of a block too small for it stays
        // unused. A new block has 1 << 20 bytes, or exactly the row's size if that is larger. Both
        // counters start at 0 and a row takes at least 4 bytes, so the first row also comes
        // through here and blocks.back() exists below.
        if (used + size > blockSize) {
            blockSize = std::max<size_t>(1 << 20, size);
            blocks.push_back(std::make_unique<char[]>(blockSize));
            used = 0;
        }
        char* at = blocks.back().get() + used;
        used += size;
        char* p = at;
        const uint32_t n = static_cast<uint32_t>(count);
        std::memcpy(p, &n, 4);
        p += 4;
        for (size_t c = 0; c < count; ++c) {
            const uint32_t len = static_cast<uint32_t>(cells[c].size());
            std::memcpy(p, &len, 4);
            // An empty view may hold a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (len)
                std::memcpy(p + 4, cells[c].data(), len);
            p += 4 + len;
        }
        return at;
    }

    void insertRow(int at, const std::string_view* cells, size_t count)
    {
        const char* row = pack(cells, count);
        // While quiet the model is inside a reset, which already covers the new row; insert
        // signals must not be nested in it.
        if (!quiet)
            beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, row);
        if (!quiet)
            endInsertRows();
    }
    void setCell(int row, int column, const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        // The old packing stays in its block (freed with the list); the row points to a new one.
        std::vector<std::string_view> cells = cellsOf(static_cast<size_t>(row));
        // Setting column 3 of a row with one cell makes it four cells, with columns 1 and 2 empty.
        if (cells.size() <= static_cast<size_t>(column))
            cells.resize(static_cast<size_t>(column) + 1);
        // The view borrows from utf8, which lives until pack has copied the bytes.
        cells[static_cast<size_t>(column)] = std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()));
        rows[static_cast<size_t>(row)] = pack(cells.data(), cells.size());
    }
    void addColumn(int column, const QString& heading)
    {
        beginInsertColumns({}, column, column);
        headings.insert(column, heading);
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<std::string_view> cells = cellsOf(r);
            // Shorter rows have nothing to shift, and their missing cell reads as empty anyway. A
            // row with one cell is repacked for a new column 0 or 1 but left alone for column 2.
            if (static_cast<size_t>(column) <= cells.size()) {
                cells.insert(cells.begin() + column, std::string_view());
                rows[r] = pack(cells.data(), cells.size());
            }
        }
        endInsertColumns();
    }
    void clearRows()
    {
        beginResetModel();
        rows.clear();
        rows.shrink_to_fit();
        // Replaced and deleted rows give up only their pointers; their bytes are freed here or
        // with the model.
        blocks.clear();
        // No room is left on record, so the next pack adds a block before it uses blocks.back().
        used = blockSize = 0;
        endResetModel();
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
    // The flag pairs each begin with one end: repeating a value does nothing, so one call with
    // false ends the reset however many calls with true came before.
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
    // The order of these pointers is the row order; the bytes belong to the blocks and lie in the
    // order of packing.
    std::vector<const char*> rows;
    std::vector<std::unique_ptr<char[]>> blocks;
    // Both describe the last block only: bytes taken and bytes in all.
    size_t used = 0, blockSize = 0;
    bool quiet = false;
};

// The view is the model's parent, so Qt deletes the model with it.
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
    // The caller should go on with the returned index: with three columns, asking for 10 gives 3.
    column = std::clamp(column, 0, static_cast<int>(m_model->headings.size()));
    m_model->addColumn(column, heading);
    if (width >= 0)
        setColumnWidth(column, width);
    return column;
}

int CListCtrl::GetColumnCount() const { return static_cast<int>(m_model->headings.size()); }

QString CListCtrl::GetColumnHeading(int column) const { return m_model->headings.value(column); }

void CListCtrl::SetExtendedStyle(unsigned style)
{
    m_exStyle = style;
    setShowGrid((style & LVS_EX_GRIDLINES) != 0);
    setSelectionBehavior((style & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                        : QAbstractItemView::SelectItems);
}

int CListCtrl::InsertItem(int item, const QString& text)
{
    // Must outlive the call below, since the cell only points into it.
    const QByteArray utf8 = text.toUtf8();
    const std::string_view cell(utf8.constData(), static_cast<size_t>(utf8.size()));
    return InsertItemUtf8(item, &cell, 1);
}

int CListCtrl::InsertItemUtf8(int item, const std::string_view* texts, int count)
{
    item = std::clamp(item, 0, GetItemCount());
    m_model->insertRow(item, texts, static_cast<size_t>(std::max(count, 0)));
    return item;
}

bool CListCtrl::SetItemText(int item, int subItem, const QString& text)
{
    if (item < 0 || item >= GetItemCount() || subItem < 0 || subItem >= GetColumnCount())
        return false;
    m_model->setCell(item, subItem, text);
    m_model->changed(item, subItem);
    return true;
}

QString CListCtrl::GetItemText(int item, int subItem) const
{
    if (item < 0 || item >= GetItemCount())
        return {};
    return m_model->text(static_cast<size_t>(item), subItem);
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
    std::vector<int> out;
    if (!selectionModel())
        return out;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        out.push_back(i.row());
    // A row comes once per selected cell, in no promised order. unique removes only neighbours,
    // hence the sort first: 4, 2, 4 becomes 2, 4.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int CListCtrl::GetSelectedCount() const { return static_cast<int>(GetSelectedItems().size()); }

void CListCtrl::SetItemSelected(int item, bool selected)
{
    if (item < 0 || item >= GetItemCount())
        return;
    // The Rows flag widens the one index to the whole row, even when the view selects single
    // cells.
    selectionModel()->select(m_model->index(item, 0), (selected ? QItemSelectionModel::Select
                                                                : QItemSelectionModel::Deselect) |
                                                          QItemSelectionModel::Rows);
}

void CListCtrl::SetRedraw(bool redraw) { m_model->setQuiet(!redraw); }
