/*
 * Asks for the address to send an item to. Prepare() loads the item and the history and FormShow()
 * checks the mail settings, after which emailChange() keeps the OK button in step with the text.
 * OK first lets tlokChange() record the address and then accepts. The history is the caller's own
 * list held by reference, so additions are seen there and the list must outlive the dialog.
 */
#include "ui/dialogs/usende.h"

#include "ui_usende.h"

#include "reader/Mailer.h"
#include "ui/ClickFilter.h"
#include "ui/ShownText.h"

#include <QLineEdit>

namespace tidewell {

Tfsende::Tfsende(ReaderState& state, IUi& ui, QStringList& history, QWidget* parent)
    : QDialog(parent), state_(state), ui_port_(ui), history_(history), ui_(std::make_unique<Ui::Tfsende>())
{
    ui_->setupUi(this);
    connect(ui_->email, &QComboBox::editTextChanged, this, &Tfsende::emailChange);
    connect(ui_->tlok, &QPushButton::clicked, this, [this] {
        // The address is recorded before accept(), so the history is up to date when the caller
        // gets the result.
        tlokChange();
        accept();
    });
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLabel* label : {ui_->lb_title, ui_->lb_url}) {
        label->setCursor(Qt::PointingHandCursor);
        WatchClicks(label, [this] { lb_titleClick(); });
        MakeValueLabel(label);
    }
}

Tfsende::~Tfsende() = default;

QLabel* Tfsende::lb_title() const { return ui_->lb_title; }
QLabel* Tfsende::lb_url() const { return ui_->lb_url; }
QComboBox* Tfsende::email() const { return ui_->email; }
QPushButton* Tfsende::tlok() const { return ui_->tlok; }
QPushButton* Tfsende::tlcancel() const { return ui_->tlcancel; }

void Tfsende::Prepare(const QString& title, const QString& link)
{
    SetValueText(ui_->lb_title, title);
    SetValueText(ui_->lb_url, link);
    link_ = link;
    // Clearing and refilling the box changes its edit text, so what was typed for the previous
    // item is saved and put back.
    const QString typed = ui_->email->currentText();
    ui_->email->clear();
    ui_->email->addItems(history_);
    ui_->email->setEditText(typed);
}

QString Tfsende::Address() const
{
    return ui_->email->currentText().trimmed();
}

bool Tfsende::ServerSet() const
{
    // Both the server and the sender address must be set; one without the other counts as not set.
    return !state_.Settings().smtpserver.empty() && !state_.Settings().smtpservera.empty();
}

void Tfsende::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void Tfsende::FormShow()
{
    if (ui_->email->lineEdit()) ui_->email->lineEdit()->selectAll();
    ui_->email->setFocus();
    if (ServerSet()) {
        ui_->tlok->setEnabled(!ui_->email->currentText().isEmpty());
        return;
    }
    ShowMessageDialog(state_, ui_port_, state_.Texts.Text("smtpnoset"), MsgDlgType::Warning, {MsgDlgBtn::OK});
    // Typing does not bring the button back, since emailChange() asks ServerSet() again.
    ui_->tlok->setEnabled(false);
}

void Tfsende::emailChange()
{
    ui_->tlok->setEnabled(ServerSet() && !ui_->email->currentText().isEmpty());
}

void Tfsende::tlokChange()
{
    std::vector<std::string> history;
    for (const QString& address : history_) history.push_back(address.toStdString());
    // AddToAddressHistory() works on a copy and tells whether the address is to join. Only then do
    // the shared list and the drop-down both get it, which keeps the two equal.
    if (AddToAddressHistory(history, Address().toStdString())) {
        history_.push_back(Address());
        ui_->email->addItem(Address());
    }
}

void Tfsende::lb_titleClick()
{
    // The dialog opens nothing itself: it passes the whole link to whoever is connected to the
    // signal.
    if (!link_.isEmpty()) emit openLink(link_);
}

} // namespace tidewell
