#include "ui/status/uabout.h"

#include "ui_uabout.h"

#include "reader/ProgramInfo.h"

namespace tidewell {

Tfabout::Tfabout(const std::string& home, QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Tfabout>())
{
    ui_->setupUi(this);
    // The address is shown to be read or copied; nothing opens from the label.
    ui_->weblabel->setTextFormat(Qt::PlainText);
    ui_->weblabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui_->weblabel->setText(QString::fromStdString(home));
    ui_->weblabel->setVisible(!home.empty());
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

QLabel* Tfabout::weblabel() const
{
    return ui_->weblabel;
}

void Tfabout::showEvent(QShowEvent* event)
{
    // The filled texts are kept: later showings find nothing to replace.
    for (QLabel* label : {ui_->lab1, ui_->aboutinfo})
        label->setText(QString::fromStdString(FillAboutPlaceholders(label->text().toStdString())));
    QDialog::showEvent(event);
}

} // namespace tidewell
