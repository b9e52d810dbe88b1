/*
 * Moves column entries between av, the columns on offer, and list, the chosen ones, whose row
 * order is the column order. The caller fills list before showing the window, because FormActivate
 * then builds av from the columns that list lacks. Adding and removing move the item itself, so
 * its field and width travel with it in the item's user data.
 */
#include "ui/dialogs/ucolsetup.h"

#include "ui_ucolsetup.h"

namespace tidewell {

// " 75 " gives 75, "5" and "-3" give 10, and "abc" or an empty text gives 50.
int32_t ColumnEntryWidth(const QString& width)
{
    bool ok = false;
    const int32_t value = width.trimmed().toInt(&ok);
    if (!ok) return 50;
    return std::max(value, 10);
}

Tfcolsetup::Tfcolsetup(ReaderState& state, QWidget* parent)
    : QDialog(parent), state_(state), ui_(std::make_unique<Ui::Tfcolsetup>())
{
    ui_->setupUi(this);
    // The selected entry in the selection colour; the other list's on the inactive colour.
    const QString look = QStringLiteral("QListWidget::item:selected:active { background: #174F8C; color: white; }"
                                        "QListWidget::item:selected:!active { background: #7A8CA8; color: white; }");
    ui_->av->setStyleSheet(look);
    ui_->list->setStyleSheet(look);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->tladd, &QPushButton::clicked, this, &Tfcolsetup::tladdClick);
    connect(ui_->tldel, &QPushButton::clicked, this, &Tfcolsetup::tldelClick);
    connect(ui_->tlup, &QPushButton::clicked, this, &Tfcolsetup::tlupClick);
    connect(ui_->tldown, &QPushButton::clicked, this, &Tfcolsetup::tldownClick);
    connect(ui_->av, &QListWidget::itemDoubleClicked, this, &Tfcolsetup::tladdClick);
    connect(ui_->list, &QListWidget::itemDoubleClicked, this, &Tfcolsetup::tldelClick);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so the button does nothing until OnHelp is set.
        if (OnHelp) OnHelp();
    });
}

Tfcolsetup::~Tfcolsetup() = default;

QListWidget* Tfcolsetup::av() const { return ui_->av; }
QListWidget* Tfcolsetup::list() const { return ui_->list; }
QCheckBox* Tfcolsetup::shstripes() const { return ui_->shstripes; }
QCheckBox* Tfcolsetup::shgrid() const { return ui_->shgrid; }
QPushButton* Tfcolsetup::tladd() const { return ui_->tladd; }
QPushButton* Tfcolsetup::tldel() const { return ui_->tldel; }
QPushButton* Tfcolsetup::tlup() const { return ui_->tlup; }
QPushButton* Tfcolsetup::tldown() const { return ui_->tldown; }
QPushButton* Tfcolsetup::tlok() const { return ui_->tlok; }
QPushButton* Tfcolsetup::tlcancel() const { return ui_->tlcancel; }

// The field "title" with width 220 is stored as "title|220"; EntryField and EntryWidth split it at
// the first "|", so a field name must not contain that character.
void Tfcolsetup::AddEntry(QListWidget* list, const QString& caption, const QString& field, int32_t width)
{
    auto* item = new QListWidgetItem(caption, list);
    item->setData(Qt::UserRole, field + QLatin1Char('|') + QString::number(width));
}

QString Tfcolsetup::EntryField(const QListWidget* list, int row)
{
    const QListWidgetItem* item = list->item(row);
    return item ? item->data(Qt::UserRole).toString().section(QLatin1Char('|'), 0, 0) : QString();
}

QString Tfcolsetup::EntryWidth(const QListWidget* list, int row)
{
    const QListWidgetItem* item = list->item(row);
    return item ? item->data(Qt::UserRole).toString().section(QLatin1Char('|'), 1) : QString();
}

bool Tfcolsetup::ExistInTV(const QListWidget* list, const QString& field)
{
    for (int row = 0; row < list->count(); ++row)
        if (EntryField(list, row) == field) return true;
    return false;
}

void Tfcolsetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    state_.CurrentHelpContext = 47;
    FormActivate();
}

void Tfcolsetup::done(int result)
{
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

// Only av is rebuilt; list keeps its entries, order and widths when the window is shown again. A
// column on offer starts with its default width, and with its field name as text when Caption is
// not set.
void Tfcolsetup::FormActivate()
{
    ui_->av->clear();
    for (const AvailableColumn& column : AvailableColumns) {
        const QString field = QString::fromLatin1(column.Field);
        if (ExistInTV(ui_->list, field)) continue;
        AddEntry(ui_->av, Caption ? Caption(column.Field) : field, field, column.Width);
    }
    ui_->av->setFocus();
}

void Tfcolsetup::tladdClick()
{
    const int row = ui_->av->currentRow();
    if (row < 0 || !ui_->av->item(row)->isSelected()) return;
    // takeItem gives up ownership of the item and addItem hands it to the other list, so it must
    // not be deleted in between. It lands at the end and becomes current, ready for tlupClick or
    // for moving back.
    QListWidgetItem* item = ui_->av->takeItem(row);
    ui_->list->addItem(item);
    ui_->list->setCurrentItem(item);
}

void Tfcolsetup::tldelClick()
{
    const int row = ui_->list->currentRow();
    // The list keeps one column at least.
    if (row < 0 || !ui_->list->item(row)->isSelected() || ui_->list->count() <= 1) return;
    QListWidgetItem* item = ui_->list->takeItem(row);
    ui_->av->addItem(item);
    ui_->av->setCurrentItem(item);
}

// Exchanges the contents of two neighbouring entries while the items stay in their rows. With row
// 2 current and offset -1, rows 1 and 2 trade text and data and row 1 becomes current, so repeated
// clicks keep moving the same column. At either end the neighbour is out of range and nothing
// happens.
void Tfcolsetup::Swap(int offset)
{
    const int row = ui_->list->currentRow();
    const int other = row + offset;
    if (row < 0 || other < 0 || other >= ui_->list->count()) return;
    QListWidgetItem* a = ui_->list->item(row);
    QListWidgetItem* b = ui_->list->item(other);
    // Only the text and the user data are exchanged; anything else set on an item would stay
    // behind in its row.
    const QString text = a->text();
    const QVariant data = a->data(Qt::UserRole);
    a->setText(b->text());
    a->setData(Qt::UserRole, b->data(Qt::UserRole));
    b->setText(text);
    b->setData(Qt::UserRole, data);
    ui_->list->setCurrentRow(other);
}

void Tfcolsetup::tlupClick() { Swap(-1); }
void Tfcolsetup::tldownClick() { Swap(1); }

} // namespace tidewell
