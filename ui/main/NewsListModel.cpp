/*
 * Serves the news list's cells from a cache of row blocks read out of one shared table. The view
 * calls data(), which goes through Row(); a miss lets ReadBlock() move the table, copy a block of
 * records into ListRow values and call Park() to put the table back on the list's current row.
 * DescriptionStart() and RowOfId() move the same table and end with Park() too. Model rows count
 * from 0 and table records from 1, so row r is record r + 1. When the table's rows or their order
 * change, Reload() has to run, since rows_, current_ and the cache describe the table as last
 * counted.
 */
#include "ui/main/NewsListModel.h"

#include "reader/uPreviewControl.h"
#include "reader/udm.h"
#include "ui/ShownText.h"

#include <QFont>

namespace tidewell {

namespace {

// Rows read at once, and the blocks the cache keeps.
constexpr int BlockRows = 64;
// Counted in rows: 8 blocks of 64 make 512, and a cache that has reached this is emptied as a
// whole.
constexpr size_t CachedRows = 8 * BlockRows;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Reads a memo field of the current record a block at a time, so that a huge one is never held
// whole: calls take(block) until it returns false or the memo ends.
template <typename Take>
void ReadMemo(tw::TDataSet& table, tw::TField* field, Take take)
{
    std::unique_ptr<tw::TStream> stream = table.CreateBlobStream(field, tw::bmRead);
    if (!stream) return;
    char block[65536];
    // A count of 0 or below ends the loop, so the end of the memo and a negative result stop it
    // alike.
    for (int32_t n = stream->Read(block, sizeof block); n > 0; n = stream->Read(block, sizeof block))
        if (!take(std::string_view(block, static_cast<size_t>(n)))) return;
}

// The category after "<@SUBJECT@>" in the description field, its first bytes only; "" without one.
std::string SubjectOfMemo(tw::TDataSet& table, tw::TField* field, size_t bytes)
{
    static constexpr std::string_view Marker = "<@SUBJECT@>";
    std::string seen;  // the tail that could begin the marker, then the subject
    bool found = false;
    ReadMemo(table, field, [&](std::string_view block) {
        // Before the marker is found the whole block has to be searched; after it only the missing
        // bytes are taken. The subtraction cannot wrap, because a subject that has reached its
        // size ends the reading below.
        seen.append(block.substr(0, found ? bytes - seen.size() : block.size()));
        if (!found) {
            const size_t at = seen.find(Marker);
            if (at == std::string::npos) {
                // Keeps the last 10 bytes, one less than the marker's 11, so that a marker cut by
                // the end of a block, as "<@SUB" and "JECT@>", is whole once the next block is
                // appended. The text before them is dropped, so seen stays near one block in size.
                if (seen.size() >= Marker.size()) seen.erase(0, seen.size() - (Marker.size() - 1));
                return true;
            }
            found = true;
            seen.erase(0, at + Marker.size());
        }
        if (seen.size() < bytes) return true;
        seen.resize(bytes);
        return false;
    });
    // Without the marker, seen holds the tail of the searched text, which is no subject.
    return found ? seen : std::string();
}

} // namespace

NewsListModel::NewsListModel(const ReaderState& state, QObject* parent) : QAbstractTableModel(parent), state_(state)
{
}

// The cache goes although the rows stay the same: Subject is filled only while a column of kind 9
// is laid out, so rows cached before one was added would show it empty.
void NewsListModel::SetColumns(std::vector<ListColumn> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    cache_.clear();
    endResetModel();
}

const ListColumn* NewsListModel::ColumnAt(int column) const
{
    // The marker columns come first and the layout columns after them, hence the shift by
    // MarkerColumns here and in SortColumn(). The pointer holds until SetColumns() replaces the
    // vector.
    if (column < MarkerColumns || column >= MarkerColumns + static_cast<int>(columns_.size())) return nullptr;
    return &columns_[static_cast<size_t>(column - MarkerColumns)];
}

int NewsListModel::SortColumn(const std::string& sortField) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (const ColumnKindDef* def = ColumnKindOf(columns_[i].Kind); def && def->Sortable && def->Field == sortField)
            return MarkerColumns + static_cast<int>(i);
    return -1;
}

void NewsListModel::Reload()
{
    beginResetModel();
    cache_.clear();
    rows_ = 0;
    // Row numbers mean nothing after a new count, so Park() does nothing until SetCurrent() names
    // a row again.
    current_ = -1;
    // An exception must not leave from here, or endResetModel() would be skipped and the views
    // would stay in the middle of a reset. A table that fails gives an empty list.
    try {
        if (dm_ && dm_->fdata.Active()) rows_ = std::max(0, dm_->fdata.RecordCount());
    } catch (const std::exception&) {
        rows_ = 0;
    }
    endResetModel();
}

// Unlike Reload() this keeps the row count and the current row, and the view keeps its selection,
// so it suits changed contents but not added, removed or reordered rows.
void NewsListModel::Invalidate()
{
    cache_.clear();
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

// The pointer leads into cache_ and holds only until the cache is next emptied, which a later call
// for an uncached row can do. Copy what is needed for longer.
const ListRow* NewsListModel::Row(int row) const
{
    if (row < 0 || row >= rows_) return nullptr;
    auto found = cache_.find(row);
    if (found == cache_.end()) {
        // Blocks start at multiples of 64: row 130 gives 130 - 2 = 128, so rows 128 to 191 are
        // read together.
        ReadBlock(row - row % BlockRows);
        found = cache_.find(row);
        // A table that failed or ended before this row leaves it out of the cache.
        if (found == cache_.end()) return nullptr;
    }
    return &found->second;
}

void NewsListModel::ReadBlock(int first) const
{
    if (dm_ == nullptr) return;
    // Emptied before the block is read, never during it, so the rows read below are still there
    // when Row() looks for its own.
    if (cache_.size() >= CachedRows) cache_.clear();
    bool subject = false;
    // Reading the description memo of each row is costly, so it is done only when a column of kind
    // 9 will show the result.
    for (const ListColumn& column : columns_) subject = subject || column.Kind == 9;
    vellum::TVellumTable& table = dm_->fdata;
    try {
        table.SetRecNo(first + 1);
        tw::TField* id = table.FieldByName("id");
        tw::TField* feedId = table.FieldByName("feedid");
        tw::TField* treeId = table.FieldByName("treeid");
        tw::TField* getDate = table.FieldByName("getdate");
        tw::TField* pubDate = table.FieldByName("pubdate");
        tw::TField* title = table.FieldByName("title");
        tw::TField* author = table.FieldByName("author");
        tw::TField* link = table.FieldByName("link");
        tw::TField* dataLen = table.FieldByName("datalen");
        tw::TField* readed = table.FieldByName("readed");
        tw::TField* marked = table.FieldByName("marked");
        tw::TField* description = table.FieldByName("description");
        // Stops at the block's end, at the last counted row, or where the table ends sooner than
        // it was counted.
        for (int row = first; row < std::min(first + BlockRows, rows_) && !table.Eof(); ++row) {
            // The entry exists before its fields are read: a record that fails halfway stays
            // cached with the defaults for the rest, and is not tried again at every repaint.
            ListRow& out = cache_[row];
            out.Id = id->AsInteger();
            out.FeedIdText = feedId->AsString();
            // Feed keys are "R" and the id, so the text 12 is looked up as "R12".
            out.FeedId = FeedIdOfKey("R" + out.FeedIdText);
            out.TreeId = treeId->AsString();
            out.GetDate = getDate->AsString();
            out.PubDate = pubDate->AsString();
            out.Title = title->AsString();
            out.Author = author->AsString();
            out.Link = link->AsString();
            out.DataLen = dataLen->IsNull() ? 0 : dataLen->AsLargeInt();
            // Any text but "N" counts as read, and any but "Y" as unmarked.
            out.Unread = readed->AsString() == "N";
            out.Marked = marked->AsString() == "Y";
            out.Preview = PreviewExists(state_, out.Id);
            // The cell shows a line of it: more is not read.
            if (subject) out.Subject = SubjectOfMemo(table, description, ShownLineBytes + 1);
            table.Next();
        }
    } catch (const std::exception&) {
        // A row that cannot be read shows empty.
    }
    // Outside the try block, so the table returns to the current row after a failed read as well.
    Park();
}

std::optional<std::string> NewsListModel::DescriptionStart(int row, size_t bytes) const
{
    if (dm_ == nullptr || row < 0 || row >= rows_) return std::nullopt;
    std::optional<std::string> start;
    try {
        vellum::TVellumTable& table = dm_->fdata;
        table.SetRecNo(row + 1);
        // Set once the record is reached, so an empty description gives an empty string and not
        // "nothing", which is kept for failures.
        start.emplace();
        ReadMemo(table, table.FieldByName("description"), [&](std::string_view block) {
            // Cuts the block to the room left: with bytes at 100000 and blocks of 65536, the
            // second adds at most 34464 and the reading stops.
            start->append(block.substr(0, bytes - start->size()));
            return start->size() < bytes;
        });
    } catch (const std::exception&) {
        start.reset();
    }
    Park();
    return start;
}

void NewsListModel::SetCurrent(int row)
{
    // A row outside the list means no current row; the table then stays where it is.
    current_ = row >= 0 && row < rows_ ? row : -1;
    Park();
}

void NewsListModel::Park() const
{
    if (dm_ == nullptr || current_ < 0) return;
    // Errors are dropped, since this also runs after reads that have failed and their callers
    // still have to return a result.
    try {
        dm_->fdata.SetRecNo(current_ + 1);
    } catch (const std::exception&) {
    }
}

int NewsListModel::RowOfId(int32_t itemId) const
{
    if (itemId <= 0 || rows_ == 0 || dm_ == nullptr) return -1;
    // A cached row answers without moving the table. Entries that failed to load have Id 0 and
    // cannot match, as itemId is above 0 here.
    for (const auto& [row, cached] : cache_)
        if (cached.Id == itemId) return row;
    int row = -1;
    try {
        // Locate() moves the table to the record it finds, so its number has to be taken before
        // Park() moves it back.
        if (dm_->fdata.Locate("id", {tw::Variant(itemId)}, 0)) row = dm_->fdata.RecNo() - 1;
    } catch (const std::exception&) {
        row = -1;
    }
    Park();
    return row;
}

int NewsListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int NewsListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : MarkerColumns + static_cast<int>(columns_.size());
}

QString NewsListModel::CellText(const ListRow& row, int column) const
{
    const ListColumn* layoutColumn = ColumnAt(column);
    if (layoutColumn == nullptr) return {};
    switch (layoutColumn->Kind) {
    case 1: return ShownLine(row.Title);
    case 2: return Q(StampCellText(state_, row.GetDate));
    case 3: return ShownLine(row.Author);
    case 4: return dm_ ? ShownLine(dm_->GetFeedTitle(row.FeedId)) : QString();
    case 5:
        // "F" alone is the folders root, for which the cell stays empty; other keys carry the
        // folder's number.
        return row.TreeId == "F" || !dm_ ? QString() : ShownLine(dm_->GetFolderTitle(FolderNumberOfKey(row.TreeId)));
    case 6: return Q(StampCellText(state_, row.PubDate));
    case 7: return ShownLine(row.Link);
    case 8: return QString::number(row.DataLen);
    case 9: return ShownLine(row.Subject);
    default: return {};
    }
}

QVariant NewsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const ListRow* row = Row(index.row());
    if (row == nullptr) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(*row, column);
    case Qt::DecorationRole:
        switch (column) {
        case 0: {
            // A negative image number means the item gets no marker for being new.
            const int image = NewMarkerImage(state_, row->Id, row->GetDate);
            return image < 0 ? QVariant() : QVariant(images_[static_cast<size_t>(image)]);
        }
        case 1: return images_[row->Unread ? 0 : 1];
        case 2: return row->Marked ? QVariant(images_[2]) : QVariant();
        case 3: return row->Preview ? QVariant(images_[6]) : QVariant();
        default: return {};
        }
    case Qt::AccessibleTextRole:
        // The marker cells show pictures only: a screen reader says what each one means.
        switch (column) {
        case 0: {
            const int image = NewMarkerImage(state_, row->Id, row->GetDate);
            return Q(state_.Texts.Text(image == 3 ? "cellnewround" : image == 4 ? "cellnewtoday" : "cellolder"));
        }
        case 1: return Q(state_.Texts.Text(row->Unread ? "unreaded" : "readed"));
        case 2: return Q(state_.Texts.Text(row->Marked ? "cellmarked" : "cellunmarked"));
        case 3: return Q(state_.Texts.Text(row->Preview ? "cellpreview" : "cellnopreview"));
        default: return {};
        }
    case Qt::FontRole: {
        if (!row->Unread) return {};
        QFont font;
        font.setBold(true);
        return font;
    }
    case Qt::TextAlignmentRole:
        // Marker columns have no layout column and so fall through to the left alignment.
        if (const ListColumn* c = ColumnAt(column); c && ColumnKindOf(c->Kind)->RightAligned)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
        return row->Id;
    default:
        return {};
    }
}

QVariant NewsListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) return {};
    static constexpr std::array<int, MarkerColumns> TitleImages = {3, 0, 1, 6};
    static constexpr std::array<const char*, MarkerColumns> MarkerHints = {"listhint0", "listhint1", "listhint2",
                                                                          "listhint3"};
    static constexpr std::array<const char*, MarkerColumns> MarkerNames = {"colnew", "colread", "colmarked",
                                                                          "colpreview"};
    if (section < MarkerColumns) {
        // A picture at its own small size: the header centres it in the narrow section instead of
        // cutting a 16-pixel one on both sides.
        if (role == Qt::DecorationRole)
            return images_[static_cast<size_t>(TitleImages[static_cast<size_t>(section)])].pixmap(10, 10);
        if (role == Qt::ToolTipRole) return Q(state_.Texts.Text(MarkerHints[static_cast<size_t>(section)]));
        if (role == Qt::AccessibleTextRole) return Q(state_.Texts.Text(MarkerNames[static_cast<size_t>(section)]));
        return {};
    }
    const ListColumn* column = ColumnAt(section);
    if (column == nullptr) return {};
    const ColumnKindDef* def = ColumnKindOf(column->Kind);
    const QString caption = Q(state_.Texts.Text(def->CaptionKey));
    switch (role) {
    case Qt::DisplayRole:
        return " " + caption;
    case Qt::ToolTipRole:
        if (!def->Sortable) return {};
        // The hint tells whether the list is already ordered by this column, which relies on
        // SetSortField() being called whenever the order changes.
        return Q(state_.Texts.Text(def->Field == sortField_ ? "orderedby" : "orderby")) + ":" + caption;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

} // namespace tidewell
