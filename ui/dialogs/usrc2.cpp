#include "ui/dialogs/usrc2.h"

#include "ui_usrc2.h"

#include "ui/ShownText.h"

#include <QHeaderView>

#include <algorithm>

namespace tidewell {

Tfsrc2::Tfsrc2(QWidget* parent) : QWidget(parent, Qt::Tool), ui_(std::make_unique<Ui::Tfsrc2>())
{
    ui_->setupUi(this);
    ui_->i->setColumnWidth(0, 76);
    ui_->i->setColumnWidth(1, 143);
    ui_->i->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

Tfsrc2::~Tfsrc2() = default;

QTableWidget* Tfsrc2::i() const
{
    return ui_->i;
}

void Tfsrc2::Clear()
{
    ui_->i->setRowCount(0);
}

void Tfsrc2::AddRow(const QString& key, const QString& value)
{
    const int row = ui_->i->rowCount();
    ui_->i->insertRow(row);
    auto* keyItem = new QTableWidgetItem(key);
    QFont bold = keyItem->font();
    bold.setBold(true);
    keyItem->setFont(bold);
    ui_->i->setItem(row, 0, keyItem);
    // The value on one line; the hint shows it whole, as far as a hint goes.
    auto* valueItem = new QTableWidgetItem(ShownLine(value));
    valueItem->setToolTip(PlainHint(value));
    ui_->i->setItem(row, 1, valueItem);
    // The window grows with its rows and keys, up to a screen-friendly size.
    ui_->i->resizeColumnToContents(0);
    ui_->i->setColumnWidth(0, std::max(ui_->i->columnWidth(0), 76));
    const int frame = 2 * ui_->i->frameWidth() + 4;
    resize(ui_->i->columnWidth(0) + 143 + frame, std::min(ui_->i->verticalHeader()->length() + frame, 600));
}

QString Tfsrc2::Value(const QString& key) const
{
    for (int row = 0; row < ui_->i->rowCount(); ++row)
        if (ui_->i->item(row, 0)->text() == key) return ui_->i->item(row, 1)->text();
    return {};
}

} // namespace tidewell
