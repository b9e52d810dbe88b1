/*
 * Collects property changes for a group of folders and feeds, and records which of them the user
 * touched. The visibility of the lbap, lbsnd and lbdperiod labels is that record: the change
 * signals of the controls show them and HideMarkers() clears them. These signals also fire when
 * code changes a value, so a caller that fills the controls must call HideMarkers() afterwards.
 * Showing the dialog sets the help context and done() clears it.
 */
#include "ui/dialogs/ugprops.h"

#include "ui/ports/Dialogs.h"
#include "ui_ugprops.h"

namespace tidewell {

Tfgprops::Tfgprops(ReaderState& state, QWidget* parent)
    : QDialog(parent), state_(state), ui_(std::make_unique<Ui::Tfgprops>())
{
    ui_->setupUi(this);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->getsnd, &QPushButton::clicked, this, &Tfgprops::getsndClick);
    connect(ui_->ap, &QCheckBox::toggled, this, &Tfgprops::apChange);
    connect(ui_->snd, &QLineEdit::textChanged, this, &Tfgprops::sndChange);
    connect(ui_->dperiod, &QComboBox::currentIndexChanged, this, &Tfgprops::dperiodChange);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (OnHelp) OnHelp();
    });
    // Clears whatever the form setup left visible, so a new dialog starts with no property marked.
    HideMarkers();
}

Tfgprops::~Tfgprops() = default;

QLabel* Tfgprops::foldercount() const { return ui_->foldercount; }
QLabel* Tfgprops::feedcount() const { return ui_->feedcount; }
QCheckBox* Tfgprops::ap() const { return ui_->ap; }
QLineEdit* Tfgprops::snd() const { return ui_->snd; }
QComboBox* Tfgprops::dperiod() const { return ui_->dperiod; }
QLabel* Tfgprops::lbap() const { return ui_->lbap; }
QLabel* Tfgprops::lbsnd() const { return ui_->lbsnd; }
QLabel* Tfgprops::lbdperiod() const { return ui_->lbdperiod; }
QPushButton* Tfgprops::getsnd() const { return ui_->getsnd; }
QPushButton* Tfgprops::tlok() const { return ui_->tlok; }
QPushButton* Tfgprops::tlcancel() const { return ui_->tlcancel; }

void Tfgprops::HideMarkers()
{
    ui_->lbap->hide();
    ui_->lbsnd->hide();
    ui_->lbdperiod->hide();
}

void Tfgprops::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void Tfgprops::FormShow()
{
    state_.CurrentHelpContext = 45;
}

void Tfgprops::done(int result)
{
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

// The marker stays once shown: switching the box on and off again still counts as a change.
void Tfgprops::apChange() { ui_->lbap->show(); }
void Tfgprops::sndChange() { ui_->lbsnd->show(); }
void Tfgprops::dperiodChange() { ui_->lbdperiod->show(); }

void Tfgprops::getsndClick()
{
    const QString file = ChooseSoundFile(this, state_.Texts);
    // setText() fires textChanged, so a newly chosen file marks the sound as changed through
    // sndChange(). A cancelled chooser leaves both the text and the marker alone.
    if (!file.isEmpty()) ui_->snd->setText(file);
}

} // namespace tidewell
