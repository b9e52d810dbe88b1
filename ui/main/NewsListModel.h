// The news list's model over the data module's fdata table as it stands: the table's filter and
// index decide the rows and their order. It asks the table for its record count and reads only
// the rows the view asks for, a block at a time into a small cache; the table's own current
// record is only a reading position. Commands find their rows here by row number or item id.
#pragma once

#include "ui/main/NewsList.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QIcon>
#include <QRect>

class QPainter;

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

class Tdm;
class ReaderState;

// A cell's text on one line, cut with an ellipsis where it is too wide: drawn as
// QPainter::drawText draws the cut text, but a text that fits (most cells) is shaped once, not
// once to measure and again to draw.
void DrawListCellText(QPainter* painter, const QRect& rect, int alignment, const QString& text, const QFont& font);

// One row of the list as the cells show it.
struct ListRow {
    int32_t Id = 0;
    int32_t FeedId = 0;
    std::string FeedIdText;
    std::string TreeId;
    std::string GetDate;
    std::string PubDate;
    std::string Title;
    std::string Author;
    std::string Link;
    int64_t DataLen = 0;
    std::string Subject;  // read only while a category column is shown
    bool Unread = false;
    bool Marked = false;
    bool Preview = false;  // the item's preview page exists
};

class NewsListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    NewsListModel(const ReaderState& state, QObject* parent = nullptr);
    // The data module comes after the window: without one the list is empty.
    void SetDataModule(Tdm* dm) { dm_ = dm; }

    void SetColumns(std::vector<ListColumn> columns);
    const std::vector<ListColumn>& Columns() const { return columns_; }
    // The layout column at a model column; nullptr for the marker columns.
    const ListColumn* ColumnAt(int column) const;
    // The marker images: 0 unread, 1 read, 2 marked, 3 new in this round, 4 new today, 6 preview.
    void SetImages(std::array<QIcon, 7> images) { images_ = std::move(images); }
    const QIcon& Image(int index) const { return images_[static_cast<size_t>(index)]; }
    // The sort column shown by the header: the first layout column of the sort field.
    int SortColumn(const std::string& sortField) const;

    // Counts the table's rows again and forgets the cache (a model reset).
    void Reload();
    // Forgets the cached rows only: the cells read them again.
    void Invalidate();
    // The row, read when it is not cached; nullptr outside the list.
    const ListRow* Row(int row) const;
    // The first bytes of the row's description (its category included, as stored); nothing when
    // the row cannot be read. A huge description is not read further.
    std::optional<std::string> DescriptionStart(int row, size_t bytes) const;
    // The row of an item id; -1 when the list does not hold it.
    int RowOfId(int32_t itemId) const;
    int Rows() const { return rows_; }
    // The list's current row: the table stands on it between reads, so that code that reads the
    // table's current record finds the item the list shows.
    void SetCurrent(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The cell's text as the list draws it.
    QString CellText(const ListRow& row, int column) const;

    // The header's hints follow the sort field.
    void SetSortField(const std::string& field) { sortField_ = field; }

private:
    void ReadBlock(int first) const;
    void Park() const;

    Tdm* dm_ = nullptr;
    const ReaderState& state_;
    std::vector<ListColumn> columns_;
    std::array<QIcon, 7> images_;
    std::string sortField_;
    int rows_ = 0;
    int current_ = -1;
    // Cached rows by row number; the cache keeps a few blocks.
    mutable std::map<int, ListRow> cache_;
};

} // namespace tidewell
