/*
 * Keeps the login edits within their byte limits and readies the user name each time the dialog
 * shows.
 */
#include "ui/dialogs/usrc3.h"

#include "ui_usrc3.h"

#include "ui/TextLimit.h"

namespace tidewell {

Tfsrc3::Tfsrc3(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Tfsrc3>())
{
    ui_->setupUi(this);
    // The sizes of the feed's login columns.
    LimitUtf8Bytes(ui_->suser, 10);
    LimitUtf8Bytes(ui_->spass, 20);
}

Tfsrc3::~Tfsrc3() = default;

QLineEdit* Tfsrc3::suser() const
{
    return ui_->suser;
}

QLineEdit* Tfsrc3::spass() const
{
    return ui_->spass;
}

void Tfsrc3::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The selection lets typing replace whatever name the edit already holds.
    ui_->suser->selectAll();
    ui_->suser->setFocus();
}

} // namespace tidewell
