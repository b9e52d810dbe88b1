/*
 * Shows rows of browser, title and address and gives back the address, column 2, of the selected
 * one. The button, a double click and Enter all go through tlexp, so each accepts the dialog in
 * the same way; the caller then reads SelectedUrl.
 */
#include "ui/dialogs/ublist.h"

#include "ui_ublist.h"

#include <QKeyEvent>

namespace tidewell {

Tfblist::Tfblist(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Tfblist>())
{
    ui_->setupUi(this);
    ui_->list->setColumnWidth(0, 70);
    ui_->list->setColumnWidth(1, 230);
    ui_->list->setColumnWidth(2, 230);
    connect(ui_->tlexp, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->list, &QTreeWidget::itemDoubleClicked, this, &Tfblist::listDblClick);
}

Tfblist::~Tfblist() = default;

void Tfblist::TranslateColumns(const QHash<QString, QString>& formTexts)
{
    QTreeWidgetItem* header = ui_->list->headerItem();
    for (int column = 0; column < 3; ++column) {
        // A column without an entry in the language's texts keeps the title it has.
        const auto found = formTexts.find(QStringLiteral("Tfblist.list.%1").arg(column));
        if (found != formTexts.end()) header->setText(column, *found);
    }
}

void Tfblist::Clear()
{
    ui_->list->clear();
}

void Tfblist::AddRow(const QString& browser, const QString& title, const QString& url)
{
    // Constructing the item with the list as parent appends it and makes the list its owner, so
    // Clear also frees it.
    auto* item = new QTreeWidgetItem(ui_->list, {browser, title, url});
    QFont bold = item->font(1);
    bold.setBold(true);
    item->setFont(1, bold);
}

int Tfblist::RowCount() const
{
    return ui_->list->topLevelItemCount();
}

void Tfblist::SelectFirst()
{
    if (RowCount() == 0) return;
    ui_->list->setFocus();
    ui_->list->setCurrentItem(ui_->list->topLevelItem(0));
}

QString Tfblist::SelectedUrl() const
{
    const QList<QTreeWidgetItem*> selected = ui_->list->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text(2);
}

QString Tfblist::Url(int row) const
{
    const QTreeWidgetItem* item = ui_->list->topLevelItem(row);
    return item ? item->text(2) : QString();
}

void Tfblist::listDblClick()
{
    // Goes through the button instead of calling accept, so a disabled tlexp would also stop the
    // double click.
    ui_->tlexp->click();
}

void Tfblist::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ui_->tlexp->click();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

} // namespace tidewell
