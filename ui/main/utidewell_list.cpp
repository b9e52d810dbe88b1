// The news list: the grid over fdata with its marker columns, the node's layout (columns, sort,
// stripes and lines), the filter step, the cell drawing and the header's commands.
#include "ui/main/utidewell.h"

#include "reader/udm.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/QtText.h"
#include "ui_utidewell.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tidewell {

namespace {

// A colour stored in the 0x00BBGGRR order.
QColor StoredColor(int32_t value)
{
    // The low byte is red, the next green and the third blue: 0x8C4F17 gives red 0x17, green 0x4F
    // and blue 0x8C, a dark blue. The masks drop anything above the third byte, so a negative
    // value still gives a valid colour.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

const QColor SelectionColor = StoredColor(0x8C4F17);
const QColor SelectionColorInactive = StoredColor(0xB1641E);
const QColor MultiSelectionColor = StoredColor(0xAAAAAA);

// Draws every cell: the current row in the selection colour (by focus), other selected rows in
// the multiple-selection colour, unread rows bold, stripes and cell lines as the layout says.
class NewsListDelegate : public QStyledItemDelegate {
public:
    // The state is held by reference and must outlive the delegate. Flags and settings are read at
    // paint time, so a change to them needs no call here, just a repaint of the viewport.
    NewsListDelegate(QTableView* view, const ReaderState& state) : QStyledItemDelegate(view), view_(view), state_(state)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast holds as long as the view's model is the NewsListModel itself. A proxy model
        // put between the two would make it invalid.
        const auto* model = static_cast<const NewsListModel*>(index.model());
        const ListRow* row = model->Row(index.row());
        if (row == nullptr) return;
        // Compared by row, not by index: the view has one current cell, but the whole row is to
        // carry the colour.
        const bool current = view_->currentIndex().row() == index.row();
        const bool selected = view_->selectionModel()->isRowSelected(index.row(), {});
        const bool focused = view_->hasFocus();
        QColor background = Qt::white;
        // The assignments run from weakest to strongest, and the last one that applies wins. Row 3
        // is odd and gets the stripe; if it is also selected it turns grey, and if it is current
        // it takes a selection colour whatever came before.
        if (state_.StripesFlag == "Y" && index.row() % 2 == 1) background = StoredColor(state_.Settings().stripescolor);
        if (selected) background = MultiSelectionColor;
        if (current) background = focused ? SelectionColor : SelectionColorInactive;
        const QRect rect = option.rect;
        painter->fillRect(rect, background);

        if (index.column() < MarkerColumns) {
            const QVariant image = model->data(index, Qt::DecorationRole);
            if (image.isValid()) {
                const QIcon icon = image.value<QIcon>();
                // A row 20 high gives a 12 pixel picture with 4 pixels above it; a row 12 high
                // gives a 10 pixel picture with 1 above it.
                const int size = std::min(rect.height() - 2, 12);
                const int left = rect.left() + (index.column() == 0 ? 3 : 1);
                icon.paint(painter, QRect(left, rect.top() + (rect.height() - size) / 2, size, size));
            }
        } else {
            const QString text = model->CellText(*row, index.column());
            if (!text.isEmpty()) {
                QFont font = option.font;
                // DateColumnMinWidth measures with the bold font because of this line. A heavier
                // style here would need the same change there.
                font.setBold(row->Unread);
                painter->setFont(font);
                painter->setPen(current || selected ? QColor(Qt::white) : option.palette.color(QPalette::Text));
                // These two pixels on each side are part of the 6 that DateColumnMinWidth adds to
                // the text, so both must change together.
                const QRect textRect = rect.adjusted(2, 0, -2, 0);
                DrawListCellText(painter, textRect, model->data(index, Qt::TextAlignmentRole).toInt(), text, font);
            }
        }

        // Lines: the cell's right and bottom edge, in the grid's colour. Without the grid they
        // would repeat the background just filled.
        if (state_.GridFlag == "Y") {
            // ConnectList turns the view's own grid off, so these two edges are the cell lines the
            // user sees. They are drawn last, over the background and the text.
            painter->setPen(StoredColor(state_.Settings().gridcolor));
            const QLine edges[] = {{rect.topRight(), rect.bottomRight()}, {rect.bottomLeft(), rect.bottomRight()}};
            painter->drawLines(edges, 2);
        }
    }

private:
    QTableView* view_;
    const ReaderState& state_;
};

// The marker pictures, drawn: 0 unread, 1 read, 2 marked, 3 new in this round, 4 new today,
// 6 preview stored.
QIcon DrawnMarker(int image)
{
    // The shapes below are placed on this 24 by 24 canvas and scaled down when the delegate paints
    // them at 12 pixels or less. A new pixmap has undefined content, so it must be filled before
    // anything is drawn.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case 0:
        painter.setPen(QPen(QColor(0x17, 0x4F, 0x8C), 2));
        painter.setBrush(QColor(0x3C, 0x8C, 0xE0));
        painter.drawEllipse(QRectF(5, 5, 14, 14));
        break;
    case 1:
        painter.setPen(QPen(QColor(0xA0, 0xA0, 0xA0), 2));
        painter.drawEllipse(QRectF(6, 6, 12, 12));
        break;
    case 2: {
        painter.setPen(QPen(QColor(0xB0, 0x50, 0x00), 1.5));
        painter.setBrush(QColor(0xFF, 0x99, 0x00));
        const QPointF flag[] = {{6, 3}, {20, 8}, {6, 13}};
        painter.drawPolygon(flag, 3);
        painter.drawLine(QPointF(6, 3), QPointF(6, 22));
        break;
    }
    case 3:
    case 4:
        painter.setPen(Qt::NoPen);
        painter.setBrush(image == 3 ? QColor(0xE0, 0x20, 0x20) : QColor(0x20, 0xB0, 0x30));
        painter.drawEllipse(QRectF(4, 4, 16, 16));
        break;
    case 6:
        painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.5));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(6, 3, 12, 18));
        painter.drawLine(QPointF(9, 9), QPointF(15, 9));
        painter.drawLine(QPointF(9, 13), QPointF(15, 13));
        break;
    // A number without a drawing gives a fully transparent picture instead of an error.
    default:
        break;
    }
    return QIcon(pixmap);
}

// Columns of these kinds are held at DateColumnMinWidth or wider, both when the program lays them
// out and when the user drags them. StoredColumnWidth makes the matching exception when it stores
// them.
bool IsDateColumnKind(int32_t kind)
{
    return kind == 2 || kind == 6;
}

// The wheel scrolls one row; a released key shows the current item a moment later.
class ListEvents : public QObject {
public:
    ListEvents(Tftidewell* window, QTableView* view) : QObject(view), window_(window), view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Wheel events reach the viewport, while key and focus events reach the view. ConnectList
        // therefore installs this filter on both, and the watched tests tell them apart.
        if (event->type() == QEvent::Wheel && watched == view_->viewport()) {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            QScrollBar* bar = view_->verticalScrollBar();
            // The bar counts rows because the view scrolls per item, so 1 is one row. The size of
            // the delta does not matter: 120 and 15 both move the list one row up. The event is
            // consumed even at delta 0, so the view does no scrolling of its own.
            if (delta != 0) bar->setValue(bar->value() + (delta > 0 ? -1 : 1));
            return true;
        }
        if (event->type() == QEvent::KeyRelease && watched == view_) {
            // A running timer is not restarted, so the delay counts from the first release and
            // further keys do not push it back.
            if (!window_->wheelchange.isActive()) window_->wheelchange.start();
        }
        // The delegate picks the current row's colour by focus, so the row has to be painted again
        // when focus comes or goes.
        if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched == view_)
            view_->viewport()->update();
        return false;
    }

private:
    Tftidewell* window_;
    QTableView* view_;
};

} // namespace

// Text without control characters that fits the cell is laid out as a single line and drawn
// directly. Anything else, whether it holds tabs or line breaks or is too wide or too high, goes
// to drawText, shortened at the right with an ellipsis.
void DrawListCellText(QPainter* painter, const QRect& rect, int alignment, const QString& text, const QFont& font)
{
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
    if (plain) {
        // The layout gets the painter's device so that its measurements match the surface drawn
        // on.
        QTextLayout layout(text, font, painter->device());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        const int leading = QFontMetrics(layout.font()).leading();
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(rect.width());
        // The leading goes above the line and is counted in the height below, so both must use the
        // same value for the centring to come out right.
        line.setPosition(QPointF(0, leading));
        layout.endLayout();
        // drawText centres the line's unrounded height and clips a text taller than the cell.
        const qreal height = leading + line.ascent() + line.descent();
        if (line.naturalTextWidth() <= rect.width() && height <= rect.height()) {
            const qreal advance = line.horizontalAdvance();
            qreal x = 0;
            // In a cell 100 wide, an advance of 60 starts at 40 when right aligned, at 20 when
            // centred and at 0 otherwise. Vertically, a height of 15 in a cell of 20 starts at
            // 2.5.
            if (alignment & Qt::AlignRight)
                x = rect.width() - advance;
            else if (alignment & Qt::AlignHCenter)
                x = (rect.width() - advance) / 2;
            const qreal y = (alignment & Qt::AlignVCenter) ? (rect.height() - height) / 2 : 0;
            line.draw(painter, QPointF(rect.x() + x, rect.y() + y));
            return;
        }
    }
    painter->drawText(rect, alignment, QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

QTableView* Tftidewell::dlist() const
{
    return ui_->dlist;
}

void Tftidewell::ConnectList()
{
    listModel_ = new NewsListModel(state_, this);
    // The place in this list is the picture's number, so the empty icon holds place 5 and keeps 6
    // where it belongs.
    listModel_->SetImages({DrawnMarker(0), DrawnMarker(1), DrawnMarker(2), DrawnMarker(3), DrawnMarker(4), QIcon(),
                           DrawnMarker(6)});
    QTableView* view = ui_->dlist;
    // setModel gives the view a new selection model. The connections to selectionModel() further
    // down must come after it, and a second setModel would leave them on the old one.
    view->setModel(listModel_);
    view->setItemDelegate(new NewsListDelegate(view, state_));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Per item scrolling makes one step of the bar one row, which the wheel handling in ListEvents
    // counts on.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(10);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // A date column dragged narrower than its dates springs back.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        // The inner resizeSection emits this signal again, now with the minimum as the size, so
        // the test fails and the correction ends after one step.
        const ListColumn* column = listModel_->ColumnAt(logical);
        if (column && IsDateColumnKind(column->Kind) && size < DateColumnMinWidth())
            ui_->dlist->horizontalHeader()->resizeSection(logical, DateColumnMinWidth());
    });
    QFont headerFont = header->font();
    headerFont.setPointSize(8);
    header->setFont(headerFont);
    auto* events = new ListEvents(this, view);
    view->viewport()->installEventFilter(events);
    view->installEventFilter(events);

    // Both header signals also come when the program itself sets the indicator or moves a section.
    // The handlers tell these apart by ColumnsRebuilding, so code that changes the header must set
    // that flag first.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &Tftidewell::ListSortChanged);
    connect(header, &QHeaderView::sectionMoved, this, &Tftidewell::ListColumnMoved);
    connect(header, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        poplistheaderPopup();
        poplistheader_->popup(ui_->dlist->horizontalHeader()->mapToGlobal(at));
    });
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        poplistPopup();
        poplist_->popup(ui_->dlist->viewport()->mapToGlobal(at));
    });
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { listModel_->SetCurrent(current.isValid() ? current.row() : -1); });
    // This feeds selectedAt_, from which SelectedListRows takes the order in which rows were
    // picked.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Tftidewell::ListSelectionChanged);
    // A reset drops the selection without a word; whoever keeps it selects its rows again.
    connect(listModel_, &QAbstractItemModel::modelReset, this, [this] { selectedAt_.clear(); });
    connect(view, &QAbstractItemView::clicked, this, [this] {
        // The click shows the item right away, so a delay still running from a released key is
        // stopped; otherwise the item would be shown a second time.
        wheelchange.stop();
        if (!ui_->dlist->hasFocus()) ui_->dlist->setFocus();
        a_showdetailExecute();
    });

    poplistheader_ = Menu(QStringLiteral("poplistheader"));
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_reloadlist", &Tftidewell::a_reloadlistExecute},
        {"a_setcoldef", &Tftidewell::a_setcoldefExecute},
        {"a_stripes", &Tftidewell::a_stripesExecute},
        {"a_grid", &Tftidewell::a_gridExecute},
        {"a_showdetail", &Tftidewell::a_showdetailExecute},
    };
    // Connected to triggered, not toggled: setChecked in ApplyStripes and poplistheaderPopup emits
    // just toggled, so bringing the check marks in line with the state does not run these handlers
    // and save the layout.
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    Action(QStringLiteral("a_grid"))->setCheckable(true);
    Action(QStringLiteral("a_stripes"))->setCheckable(true);
    // The default columns stand until LoadListLayout brings a node's own. EndListColumns works on
    // both the header and the model, so it has to wait until they are joined above.
    pendingColumns_ = DefaultListColumns();
    EndListColumns();
}

void Tftidewell::ApplyListFonts()
{
    const ReaderSettings& settings = state_.Settings();
    // The changes start from the font the list has now, so an empty family, or a size outside 6 to
    // 72, leaves that part as it was.
    QFont listFont = ui_->dlist->font();
    if (!settings.lifont.empty()) listFont.setFamily(Qs(settings.lifont));
    if (settings.lifontsize >= 6 && settings.lifontsize <= 72) listFont.setPointSize(settings.lifontsize);
    ui_->dlist->setFont(listFont);
    QPalette palette = ui_->dlist->palette();
    // The delegate takes this colour for rows that are neither current nor selected; those are
    // written in white.
    palette.setColor(QPalette::Text, StoredColor(settings.lifontcolor));
    ui_->dlist->setPalette(palette);
    // The row height and the date columns' minimum both depend on the font. DateColumnMinWidth
    // reads the font back from the list, so setFont must come before FitListColumns.
    ui_->dlist->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont).height() + 4);
    FitListColumns();
    if (descrMemo_) {
        QFont memoFont = descrMemo_->font();
        if (!settings.pofont.empty()) memoFont.setFamily(Qs(settings.pofont));
        if (settings.pofontsize >= 6 && settings.pofontsize <= 72) memoFont.setPointSize(settings.pofontsize);
        descrMemo_->setFont(memoFont);
        QPalette memoPalette = descrMemo_->palette();
        memoPalette.setColor(QPalette::Text, StoredColor(settings.pofontcolor));
        descrMemo_->setPalette(memoPalette);
    }
}

// ---------------------------------------------------------------------------------------------
// Layouts

std::string Tftidewell::GetListLayout(const std::string& nodeKey)
{
    if (!dm_) return {};
    const LayoutPlace place = LayoutPlaceOf(nodeKey);
    // The cases mirror those in SaveListLayout. A layout is found again only if both methods use
    // the same place for a key.
    switch (place.Of) {
    case LayoutPlace::Kind::Feed: return dm_->GetFeedLayout(place.FeedId);
    case LayoutPlace::Kind::Folder: return dm_->GetFolderLayout(place.Key);
    case LayoutPlace::Kind::SysKey: return dm_->ReadSysValue(place.Key);
    case LayoutPlace::Kind::None: break;
    }
    return {};
}

void Tftidewell::LoadListLayout(const std::string& nodeKey)
{
    if (!state_.Started) return;
    const ListLayout layout = ParseListLayout(GetListLayout(nodeKey));
    // The sort goes into the state before EndListColumns, which reads it from there for the
    // model's sort field and the header's indicator.
    state_.SortField = layout.SortField;
    state_.SortOrder = layout.SortOrder;
    state_.StripesFlag = layout.Stripes ? "Y" : "N";
    state_.GridFlag = layout.Grid ? "Y" : "N";
    ClearListColumns();
    for (const ListColumn& column : layout.Columns) AddListColumn(column.Kind, column.Width);
    EndListColumns();
    ApplyStripes();
}

void Tftidewell::SaveListLayout(const std::string& nodeKey)
{
    ListLayout layout;
    layout.SortField = state_.SortField;
    layout.SortOrder = state_.SortOrder;
    layout.Stripes = state_.StripesFlag == "Y";
    layout.Grid = state_.GridFlag == "Y";
    QHeaderView* header = ui_->dlist->horizontalHeader();
    // The walk follows the visual order, so it is the order the user dragged that is stored:
    // columns 4, 5, 6 with 6 dragged to the front are stored as 6, 4, 5. Starting at MarkerColumns
    // leaves the markers out, which works because ListColumnMoved keeps them in front.
    for (int visual = MarkerColumns; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (const ListColumn* column = listModel_->ColumnAt(logical))
            layout.Columns.push_back({column->Kind, StoredColumnWidth(logical)});
    }
    // The text is kept here even without a data module, where nothing is written to storage.
    LastListLayout = ListLayoutText(layout);
    if (!dm_) return;
    const LayoutPlace place = LayoutPlaceOf(nodeKey);
    switch (place.Of) {
    case LayoutPlace::Kind::Feed: dm_->SetFeedLayout(place.FeedId, LastListLayout); break;
    case LayoutPlace::Kind::Folder: dm_->SetFolderLayout(place.Key, LastListLayout); break;
    case LayoutPlace::Kind::SysKey: dm_->WriteSysValue(place.Key, LastListLayout); break;
    case LayoutPlace::Kind::None: break;
    }
}

void Tftidewell::ClearListColumns()
{
    // Just the pending list is emptied; the view keeps its columns until EndListColumns. A rebuild
    // is ClearListColumns, then AddListColumn for each column, then EndListColumns.
    pendingColumns_.clear();
}

void Tftidewell::AddListColumn(int32_t kind, int32_t width)
{
    // A column of no known kind would show nothing and could not be stored again.
    if (ColumnKindOf(kind) == nullptr) return;
    pendingColumns_.push_back({kind, width});
}

void Tftidewell::EndListColumns()
{
    // The flag's earlier value is put back at the end, so a rebuild inside another does not clear
    // it too soon. While it is set, ListSortChanged and ListColumnMoved ignore the header's
    // signals; otherwise they would save a half-built layout.
    const bool rebuilding = ColumnsRebuilding;
    ColumnsRebuilding = true;
    QHeaderView* header = ui_->dlist->horizontalHeader();
    listModel_->SetSortField(state_.SortField);
    listModel_->SetColumns(pendingColumns_);
    // The model's columns stand in layout order: put the header back in that order.
    for (int logical = 0; logical < header->count(); ++logical)
        if (header->visualIndex(logical) != logical) header->moveSection(header->visualIndex(logical), logical);
    // Each section goes straight to its mode and width (FitListColumns' rules): a title flipped
    // from stretching to its width and back lays the header out again each time.
    static constexpr std::array<int, MarkerColumns> MarkerWidths = {13, 16, 16, 16};
    const auto place = [header](int column, QHeaderView::ResizeMode mode, int width) {
        if (header->sectionResizeMode(column) != mode) header->setSectionResizeMode(column, mode);
        if (mode != QHeaderView::Stretch && header->sectionSize(column) != width) header->resizeSection(column, width);
    };
    const int stretched = StretchedListColumn();
    for (int column = 0; column < header->count(); ++column) {
        if (column < MarkerColumns) {
            place(column, QHeaderView::Fixed, MarkerWidths[static_cast<size_t>(column)]);
            continue;
        }
        if (column == stretched) continue;
        const ListColumn* layoutColumn = listModel_->ColumnAt(column);
        int width = layoutColumn->Width;
        // Only the section is widened, not the model's column: a stored width of 40 with a minimum
        // of 110 shows as 110, and the model still holds 40 for StoredColumnWidth to return.
        if (IsDateColumnKind(layoutColumn->Kind)) width = std::max(width, DateColumnMinWidth());
        place(column, QHeaderView::Interactive, width);
    }
    // The stretched column comes last, when the others have their widths and the rest is known.
    // The 0 is not used, since a stretched section is not resized. Without a title column nothing
    // stretches.
    if (stretched >= 0) place(stretched, QHeaderView::Stretch, 0);
    const int sortColumn = listModel_->SortColumn(state_.SortField);
    header->setSortIndicator(sortColumn, state_.SortOrder == "ASC" ? Qt::AscendingOrder : Qt::DescendingOrder);
    ColumnsRebuilding = rebuilding;
}

int Tftidewell::StretchedListColumn() const
{
    // The first title column takes the width the others leave.
    for (int logical = MarkerColumns; logical < ui_->dlist->horizontalHeader()->count(); ++logical)
        if (const ListColumn* column = listModel_->ColumnAt(logical); column && column->Kind == 1) return logical;
    // EndListColumns tests for this value. In FitListColumns it needs no test, as no column
    // counted there can be -1.
    return -1;
}

int Tftidewell::DateColumnMinWidth() const
{
    // Unread rows are bold; the cell keeps two pixels free on each side and draws its line. The
    // widest text is the widest of each part, as the cell lays it out on the list's own device.
    QFont font = ui_->dlist->font();
    font.setBold(true);
    // Asked at every node shown: only the language's words are compared, the days and times of
    // every date are made again only to measure them.
    StampCellParts words = StampCellWordsOf(state_);
    // A negative width means nothing has been measured yet. A new list font or other words for the
    // dates make the comparison fail, so the width is measured again without anyone having to
    // reset it.
    if (dateColumnMin_.Width >= 0 && dateColumnMin_.Font == font && dateColumnMin_.Words == words)
        return dateColumnMin_.Width;
    const StampCellParts parts = StampCellPartsOf(state_);
    const QFontMetricsF metrics(font, ui_->dlist->viewport());
    const auto widest = [&metrics](const std::vector<std::string>& texts) {
        qreal width = 0;
        for (const std::string& text : texts) width = std::max(width, metrics.horizontalAdvance(Qs(text)));
        return width;
    };
    // A stamp is a front, or a weekday with a day, followed by a time. With fronts up to 60 wide,
    // weekdays 25, days 45 and times 35, this is max(60, 70) + 35 = 105, and the column needs 111.
    const qreal text =
        std::max(widest(parts.Fronts), widest(parts.Weekdays) + widest(parts.Days)) + widest(parts.Times);
    dateColumnMin_ = {font, std::move(words), static_cast<int>(std::ceil(text)) + 6};
    return dateColumnMin_.Width;
}

// Returns the width to store, which can differ from the width shown. A stretched title depends on
// the window's size at the moment, so the width from its layout is kept instead.
int Tftidewell::StoredColumnWidth(int logical) const
{
    QHeaderView* header = ui_->dlist->horizontalHeader();
    const ListColumn* column = listModel_->ColumnAt(logical);
    if (column && header->sectionResizeMode(logical) == QHeaderView::Stretch) return column->Width;
    // A date column the program widened to its dates keeps its own width too.
    const int size = header->sectionSize(logical);
    // With a layout width of 40 and a minimum of 110, a section at 110 is stored as 40. Dragged to
    // 130, it is stored as 130. Without this, one save under a large font would fix the wider
    // column in the layout.
    if (column && IsDateColumnKind(column->Kind) && size == DateColumnMinWidth() && column->Width < size)
        return column->Width;
    return size;
}

void Tftidewell::FitListColumns()
{
    // Fonts may be applied before ConnectList has made the model; there are no columns to fit
    // then.
    if (!listModel_) return;
    QHeaderView* header = ui_->dlist->horizontalHeader();
    const int stretched = StretchedListColumn();
    for (int logical = MarkerColumns; logical < header->count(); ++logical) {
        const ListColumn* column = listModel_->ColumnAt(logical);
        if (!column) continue;
        if (logical == stretched) {
            header->setSectionResizeMode(logical, QHeaderView::Stretch);
        } else if (IsDateColumnKind(column->Kind) && header->sectionSize(logical) < DateColumnMinWidth()) {
            // Columns are widened here but not narrowed, so a width the user chose above the
            // minimum survives a change to a smaller font.
            header->resizeSection(logical, DateColumnMinWidth());
        }
    }
}

void Tftidewell::ApplyStripes()
{
    Action(QStringLiteral("a_stripes"))->setChecked(state_.StripesFlag == "Y");
    Action(QStringLiteral("a_grid"))->setChecked(state_.GridFlag == "Y");
    // The delegate reads both flags from the state as it paints, so a repaint is enough to show
    // the change.
    ui_->dlist->viewport()->update();
}

void Tftidewell::ListSortChanged(int column, Qt::SortOrder order)
{
    if (!state_.Started || ColumnsRebuilding) return;
    const ListColumn* clicked = listModel_->ColumnAt(column);
    const ColumnKindDef* def = clicked ? ColumnKindOf(clicked->Kind) : nullptr;
    if (def == nullptr || !def->Sortable) {
        // Markers, links and categories do not sort: the indicator goes back.
        const bool rebuilding = ColumnsRebuilding;
        // Setting the indicator back emits the same signal again; the flag makes that second call
        // return at once.
        ColumnsRebuilding = true;
        ui_->dlist->horizontalHeader()->setSortIndicator(listModel_->SortColumn(state_.SortField),
                                                         state_.SortOrder == "ASC" ? Qt::AscendingOrder
                                                                                   : Qt::DescendingOrder);
        ColumnsRebuilding = rebuilding;
        return;
    }
    state_.SortField = std::string(def->Field);
    state_.SortOrder = order == Qt::AscendingOrder ? "ASC" : "DESC";
    listModel_->SetSortField(state_.SortField);
    // The layout must be saved before the reload. The reload can run through ApplyListFilter,
    // whose LoadListLayout reads the sort from storage again and would bring back the old one.
    SaveListLayout(state_.CurrentNodeKey);
    a_reloadlistExecute();
}

void Tftidewell::ListColumnMoved(int, int oldVisual, int newVisual)
{
    if (ColumnsRebuilding) return;
    if (oldVisual < MarkerColumns || newVisual < MarkerColumns) {
        // The marker columns keep their places.
        const bool rebuilding = ColumnsRebuilding;
        ColumnsRebuilding = true;
        // The move is undone by swapping its ends: a marker dragged from 2 to 6 goes from 6 back
        // to 2. The flag keeps this second move from being handled as a new one.
        ui_->dlist->horizontalHeader()->moveSection(newVisual, oldVisual);
        ColumnsRebuilding = rebuilding;
        return;
    }
    if (state_.Started) SaveListLayout(state_.CurrentNodeKey);
}

// ---------------------------------------------------------------------------------------------
// The filter step

void Tftidewell::ApplyListFilter(const std::string& nodeKey, int32_t itemId)
{
    // Paired with restoreOverrideCursor near the end. An early return put between the two would
    // leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The layout comes first, because it sets the sort field and order that the index name is made
    // from below.
    LoadListLayout(nodeKey);
    ui_->dlist->selectionModel()->clear();
    std::string search;
    if (SearchArmed && !ui_->whatsearch->text().isEmpty()) search = ui_->whatsearch->text().toStdString();
    // A search counts for one filter step. The text may stay in the box, but showing a node later
    // does not search again unless the flag is set anew.
    SearchArmed = false;
    const std::string filter = ListFilterText(nodeKey, search);
    if (dm_) {
        vellum::TVellumTable& fdata = dm_->fdata;
        try {
            // The filter and the index are changed with controls disabled, so dependants do not
            // follow every step in between. The catch block enables them too, or an error would
            // leave the table silent.
            fdata.DisableControls();
            fdata.SetFiltered(false);
            if (!filter.empty()) {
                // Case matters only to the search's LIKE pair. The node's own condition compares
                // the keys the program writes, and its index serves it only compared with their
                // case: ignoring case, every item would be read to show one feed.
                fdata.SetFilterOptions(search.empty() ? tw::TFilterOptions{} : tw::foCaseInsensitive);
                fdata.SetFilterText(filter);
                fdata.SetFiltered(true);
            }
            ListLayout sort;
            sort.SortField = state_.SortField;
            sort.SortOrder = state_.SortOrder;
            // Only the two sort fields are filled in, as the index depends on the sort and not on
            // the columns.
            fdata.SetIndexName(ListIndexName(sort));
            fdata.EnableControls();
        } catch (const std::exception& e) {
            fdata.EnableControls();
            AddLog(2, e.what());
        }
    }
    listModel_->Reload();
    // The first row is the fallback, -1 stands for an empty list, and the requested item wins if
    // the filter let it through.
    int row = listModel_->Rows() > 0 ? 0 : -1;
    if (itemId > 0)
        if (const int found = listModel_->RowOfId(itemId); found >= 0) row = found;
    // The item display that follows stores the same position for the node shown: once is enough.
    const bool detailStores = state_.Started && nodeKey == state_.CurrentNodeKey;
    if (row >= 0 && dm_) {
        // The position is skipped here only when the item display will store the same one: the
        // node is the current one, and the key is a feed's or the node's own first field. Any
        // other folder key is still written here.
        if (const std::string key = FilterStepPositionKey(nodeKey);
            !key.empty() && !(detailStores && (key[0] == 'R' || key == FirstField(nodeKey, ';')))) {
            const int32_t id = listModel_->Row(row)->Id;
            if (key[0] == 'R')
                dm_->SetFeedListPos(FeedIdOfKey(key), id);
            else
                dm_->SetFolderListPos(key, id);
        }
    }
    ui_->dlist->verticalScrollBar()->setEnabled(listModel_->Rows() > 0);
    // A row of -1 clears the selection and the current item, so an empty list does not keep the
    // last node's item as current.
    SetCurrentListRow(row);
    a_showdetailExecute();
    ShowFocusedCounts();
    QApplication::restoreOverrideCursor();
    UpdateActionStates();
}

// Gives -1 when there is no current item, and also when its row lies beyond the rows the model
// holds now.
int Tftidewell::CurrentListRow() const
{
    const QModelIndex current = ui_->dlist->currentIndex();
    return current.isValid() && current.row() < listModel_->Rows() ? current.row() : -1;
}

// Gives each newly selected row a rising number in selectedAt_. A row that already has one keeps
// it, so extending a selection does not change the order of earlier picks. The counter moves on
// even then, which leaves gaps but keeps the order.
void Tftidewell::ListSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    const QItemSelectionModel* selection = ui_->dlist->selectionModel();
    // A deselected range may cover just some cells of a row, so the selection model is asked
    // before the row loses its number.
    for (const QItemSelectionRange& range : deselected)
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (!selection->isRowSelected(row, {})) selectedAt_.erase(row);
    // Rows of one range (Shift or select all) in their list order.
    for (const QItemSelectionRange& range : selected)
        for (int row = range.top(); row <= range.bottom(); ++row) selectedAt_.try_emplace(row, ++selectionCount_);
}

// Returns the rows in the order they were picked, not from top to bottom: a click on 7, then Ctrl
// and clicks on 2 and 5, gives 7, 2, 5.
std::vector<int> Tftidewell::SelectedListRows() const
{
    std::vector<std::pair<uint64_t, int>> order;
    for (const QModelIndex& index : ui_->dlist->selectionModel()->selectedRows()) {
        const auto at = selectedAt_.find(index.row());
        // A row without a number goes after the numbered ones; several of them are ordered by row,
        // the second part of the pair.
        order.emplace_back(at == selectedAt_.end() ? UINT64_MAX : at->second, index.row());
    }
    std::sort(order.begin(), order.end());
    std::vector<int> rows;
    rows.reserve(order.size());
    for (const auto& [at, row] : order) rows.push_back(row);
    return rows;
}

// The current row can be unselected, for instance after a Ctrl click on it. It is then added at
// the end, so it appears once in either case.
std::vector<int> Tftidewell::ListRowsWithCurrent() const
{
    std::vector<int> rows = SelectedListRows();
    if (const int current = CurrentListRow(); current >= 0 && std::find(rows.begin(), rows.end(), current) == rows.end())
        rows.push_back(current);
    return rows;
}

void Tftidewell::SetCurrentListRow(int row)
{
    QItemSelectionModel* selection = ui_->dlist->selectionModel();
    if (row < 0 || row >= listModel_->Rows()) {
        selection->clear();
        return;
    }
    const QModelIndex index = listModel_->index(row, MarkerColumns < listModel_->columnCount() ? MarkerColumns : 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Scrolled to through the first marker column: a list narrower than its columns (the window
    // at its start is) would otherwise stay scrolled sideways, with no scroll bar to bring it back.
    ui_->dlist->scrollTo(listModel_->index(row, 0));
}

// Remembers items by id, because a refresh can shift the row numbers. The ids are collected in
// picking order and selected again in that order, so selectedAt_ is rebuilt with the same
// sequence.
void Tftidewell::ReloadListKeeping(bool keepSelection)
{
    std::vector<int32_t> selectedIds;
    if (keepSelection)
        for (int row : SelectedListRows())
            if (const ListRow* r = listModel_->Row(row)) selectedIds.push_back(r->Id);
    const int currentRow = CurrentListRow();
    const ListRow* current = listModel_->Row(currentRow);
    const int32_t currentId = current ? current->Id : 0;
    if (dm_) {
        try {
            dm_->fdata.Refresh();
        } catch (const std::exception&) {
        }
    }
    listModel_->Reload();
    int row = listModel_->RowOfId(currentId);
    // When the current item is gone, its old place is used: row 9 in a list that now has 6 rows
    // becomes row 5. With an empty list the result is -1, and no row is made current.
    if (row < 0 && currentRow >= 0) row = std::min(currentRow, listModel_->Rows() - 1);
    QItemSelectionModel* selection = ui_->dlist->selectionModel();
    selection->clear();
    if (row >= 0)
        selection->setCurrentIndex(listModel_->index(row, MarkerColumns), QItemSelectionModel::NoUpdate);
    for (int32_t id : selectedIds)
        if (const int at = listModel_->RowOfId(id); at >= 0)
            selection->select(listModel_->index(at, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ui_->dlist->verticalScrollBar()->setEnabled(listModel_->Rows() > 0);
}

// Brings the list up to date after new items arrive, keeping the selection and the current item.
// WMFeedCount calls it for the feed being shown, and EndOfRound calls it when the focused node is
// not a feed.
void Tftidewell::RefreshNewsList()
{
    // The home page and its info show counts of their own: they are made again.
    if (const TreeNode* focused = FocusedTreeNode(); focused && focused->Data.Key == "O") {
        a_reloadlistExecute();
        return;
    }
    ReloadListKeeping(true);
    ShowFocusedCounts();
    UpdateActionStates();
}

// ---------------------------------------------------------------------------------------------
// Commands of the list's header

void Tftidewell::a_reloadlistExecute()
{
    if (FocusedTreeNode() != nullptr) {
        LastShownNode = nullptr;
        ShowFocusedNode();
        return;
    }
    // Without a tree the shown node is shown again.
    const ListRow* current = listModel_->Row(CurrentListRow());
    // Without a current item the id is 0, and ApplyListFilter then falls back to the first row.
    ApplyListFilter(state_.CurrentNodeKey, current ? current->Id : 0);
}

void Tftidewell::a_setcoldefExecute()
{
    ClearListColumns();
    for (const ListColumn& column : DefaultListColumns()) AddListColumn(column.Kind, column.Width);
    // SaveListLayout reads order and widths from the header, so the columns must be built before
    // it runs. The sort, stripes and lines stay as they are and are saved along with the default
    // columns.
    EndListColumns();
    SaveListLayout(state_.CurrentNodeKey);
}

void Tftidewell::a_stripesExecute()
{
    // A checkable action has already changed its mark when triggered arrives, so isChecked gives
    // the new choice.
    state_.StripesFlag = Action(QStringLiteral("a_stripes"))->isChecked() ? "Y" : "N";
    ApplyStripes();
    SaveListLayout(state_.CurrentNodeKey);
}

void Tftidewell::a_gridExecute()
{
    state_.GridFlag = Action(QStringLiteral("a_grid"))->isChecked() ? "Y" : "N";
    ApplyStripes();
    SaveListLayout(state_.CurrentNodeKey);
}

void Tftidewell::poplistheaderPopup()
{
    // Runs just before the menu opens, so its marks match the layout of the node shown.
    Action(QStringLiteral("a_stripes"))->setChecked(state_.StripesFlag == "Y");
    Action(QStringLiteral("a_grid"))->setChecked(state_.GridFlag == "Y");
}

} // namespace tidewell
