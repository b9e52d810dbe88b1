/*
 * Lets the user pick or type an address and enables tluse only after a download from it parsed as
 * a feed. Picking a link copies it into url, and a change of url drops the earlier verdict. That
 * verdict lives in two places that must change together, verified_ and whether pinfo is hidden;
 * SetButtons derives the buttons from both, so it has to run after them.
 */
#include "ui/dialogs/usrc4.h"

#include "ui_usrc4.h"

#include "reader/usuperxml.h"
#include "ui/dialogs/usrc.h"

namespace tidewell {

Tfsrc4::Tfsrc4(const ReaderState& state, QWidget* parent) : QDialog(parent), state_(state), ui_(std::make_unique<Ui::Tfsrc4>())
{
    ui_->setupUi(this);
    connect(ui_->url, &QLineEdit::textChanged, this, &Tfsrc4::urlChange);
    connect(ui_->list, &QListWidget::itemClicked, this, &Tfsrc4::listClick);
    // Keyboard moves arrive here. The click above is still needed: on the current row it changes
    // no row, yet brings back the link after url was edited.
    connect(ui_->list, &QListWidget::currentRowChanged, this, &Tfsrc4::listClick);
    connect(ui_->tlverify, &QPushButton::clicked, this, &Tfsrc4::tlverifyClick);
}

Tfsrc4::~Tfsrc4() = default;

QListWidget* Tfsrc4::list() const { return ui_->list; }
QLineEdit* Tfsrc4::url() const { return ui_->url; }
QLabel* Tfsrc4::pinfo() const { return ui_->pinfo; }
QPushButton* Tfsrc4::tlverify() const { return ui_->tlverify; }
QPushButton* Tfsrc4::tluse() const { return ui_->tluse; }

int Tfsrc4::Execute(const QStringList& links)
{
    ui_->list->clear();
    ui_->list->addItems(links);
    FormActivate();
    return exec();
}

void Tfsrc4::done(int result)
{
    task_.Cancel();
    QDialog::done(result);
}

void Tfsrc4::FormActivate()
{
    // Signals stay blocked while the edit and the list are filled, so no handler runs on a
    // half-set form; the reset at the end does their work once.
    ui_->url->blockSignals(true);
    ui_->url->clear();
    ui_->url->blockSignals(false);
    if (ui_->list->count() > 0) {
        ui_->list->blockSignals(true);
        ui_->list->setCurrentRow(0);
        ui_->list->blockSignals(false);
        ui_->url->blockSignals(true);
        ui_->url->setText(ui_->list->item(0)->text());
        ui_->url->blockSignals(false);
    }
    ui_->url->selectAll();
    ui_->url->setFocus();
    ui_->pinfo->hide();
    verified_ = 0;
    SetButtons();
}

void Tfsrc4::listClick()
{
    QListWidgetItem* item = ui_->list->currentItem();
    ui_->url->setText(item ? item->text() : QString());
}

void Tfsrc4::urlChange()
{
    ui_->pinfo->hide();
    verified_ = 0;
    SetButtons();
}

void Tfsrc4::tlverifyClick()
{
    const std::string address = ui_->url->text().trimmed().toStdString();
    if (address.empty()) return;
    task_.Settings = HttpSettingsOf(state_.SettingsSnapshot());
    const FeedFetch fetched = FetchFeed(task_, address, false, {}, {}, this, false);
    // A cancelled check gives no verdict: the label and the buttons stay as they were.
    if (fetched.Cancelled) return;
    TXMLp parser;
    const bool feed = fetched.Ok && ParsesAsFeed(fetched, address, state_.LanguageId, parser);
    const auto text = [this](const char* key) { return QString::fromStdString(state_.Texts.Text(key)); };
    ui_->pinfo->setText((feed ? text("valid_feed") : text("invalid_feed")) + '!');
    ui_->pinfo->setStyleSheet(feed ? QStringLiteral("font-weight: bold; color: rgb(0,128,0);")
                                   : QStringLiteral("font-weight: bold; color: rgb(204,0,0);"));
    verified_ = feed ? 1 : 0;
    ui_->pinfo->show();
    SetButtons();
}

void Tfsrc4::SetButtons()
{
    // isHidden reads the label's own flag, so this also works from FormActivate, before the window
    // is on screen. A shown label means url was already checked, and tlverify stays off until it
    // changes.
    if (!ui_->pinfo->isHidden()) {
        ui_->tlverify->setEnabled(false);
        ui_->tluse->setEnabled(verified_ == 1);
        if (verified_ == 1) ui_->tluse->setFocus();
        return;
    }
    const bool hasUrl = !ui_->url->text().trimmed().isEmpty();
    ui_->tlverify->setEnabled(hasUrl);
    if (hasUrl) ui_->tlverify->setFocus();
    ui_->tluse->setEnabled(false);
}

} // namespace tidewell
