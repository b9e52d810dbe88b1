#include "ui/uabout.h"

#include "ui_uabout.h"

#include "reader/ProgramInfo.h"

namespace tidewell {

Tfabout::Tfabout(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Tfabout>())
{
    ui_->setupUi(this);
    // The web page opens through the program's own opener, not the label.
    ui_->weblabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(ui_->ok, &QPushButton::clicked, this, &QDialog::accept);
}

Tfabout::~Tfabout() = default;

QLabel* Tfabout::lab1() const
{
    return ui_->lab1;
}

QLabel* Tfabout::aboutinfo() const
{
    return ui_->aboutinfo;
}

void Tfabout::showEvent(QShowEvent* event)
{
    // The filled texts are kept: later showings find nothing to replace.
    for (QLabel* label : {ui_->lab1, ui_->aboutinfo})
        label->setText(QString::fromStdString(FillAboutPlaceholders(label->text().toStdString())));
    QDialog::showEvent(event);
}

} // namespace tidewell
