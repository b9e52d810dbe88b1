/*
 * Edits the dial-up part of the settings. Load() fills the controls but only remembers the entry
 * name, because the phonebook list is read anew by FormActivate() at each show. Store() takes the
 * entry from that list, so the order is Load(), show, Store(). connect0Click() and
 * allowdialClick() keep the dependent controls enabled or disabled to match the two choices above
 * them.
 */
#include "ui/dialogs/uprofiler.h"

#include "ui_uprofiler.h"

#include "reader/rssglobal.h"

namespace tidewell {

namespace {

// The help topic of this dialog.
constexpr int32_t ProfilerHelpContext = 12;

} // namespace

Tfprofiler::Tfprofiler(tw::TDialUp& dialUp, ReaderState& state, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfprofiler>()), dialUp_(dialUp), state_(state)
{
    ui_->setupUi(this);
    // Both radio buttons share one handler, which looks at connect1 itself. clicked is not sent by
    // setChecked(), so Load() does not run it and FormActivate() calls it instead.
    connect(ui_->connect0, &QRadioButton::clicked, this, &Tfprofiler::connect0Click);
    connect(ui_->connect1, &QRadioButton::clicked, this, &Tfprofiler::connect0Click);
    connect(ui_->allowdial, &QCheckBox::clicked, this, &Tfprofiler::allowdialClick);
    connect(ui_->okbtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->cancelbtn, &QPushButton::clicked, this, &QDialog::reject);
}

Tfprofiler::~Tfprofiler() = default;

QRadioButton* Tfprofiler::connect0() const { return ui_->connect0; }
QRadioButton* Tfprofiler::connect1() const { return ui_->connect1; }
QCheckBox* Tfprofiler::allowdial() const { return ui_->allowdial; }
QCheckBox* Tfprofiler::dialask() const { return ui_->dialask; }
QComboBox* Tfprofiler::usedial() const { return ui_->usedial; }
QCheckBox* Tfprofiler::hangup() const { return ui_->hangup; }
QPushButton* Tfprofiler::okbtn() const { return ui_->okbtn; }

void Tfprofiler::Load(const ReaderSettings& settings)
{
    ui_->connect1->setChecked(settings.useprofile != 0);
    ui_->connect0->setChecked(settings.useprofile == 0);
    ui_->allowdial->setChecked(settings.profallowc);
    ui_->dialask->setChecked(settings.profcask);
    remembered_ = settings.profusedial;
    ui_->hangup->setChecked(settings.profhangup);
}

void Tfprofiler::Store(ReaderSettings& settings) const
{
    settings.useprofile = ui_->connect1->isChecked() ? 1 : 0;
    settings.profallowc = ui_->allowdial->isChecked();
    settings.profcask = ui_->dialask->isChecked();
    settings.profusedial = ui_->usedial->currentText().toStdString();
    settings.profhangup = ui_->hangup->isChecked();
}

void Tfprofiler::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tfprofiler::FormActivate()
{
    ui_->usedial->clear();
    int selected = -1;
    for (const tw::TDialEntry& entry : dialUp_.Entries()) {
        // The index is the count before the entry is added. With entries A, B and C and "B"
        // remembered, one item is present when B comes up, so selected becomes 1. With nothing
        // remembered the first entry is taken, and of equal names the first wins.
        if (selected < 0 && (entry.Name == remembered_ || remembered_.empty())) selected = ui_->usedial->count();
        ui_->usedial->addItem(QString::fromStdString(entry.Name));
    }
    // A remembered name that is no longer in the phonebook leaves -1, which selects nothing.
    ui_->usedial->setCurrentIndex(selected);
    connect0Click();
    state_.CurrentHelpContext = ProfilerHelpContext;
}

void Tfprofiler::connect0Click()
{
    // Just disabled, not unchecked, so the choice survives a switch to the other connection and
    // back.
    ui_->allowdial->setEnabled(ui_->connect1->isChecked());
    allowdialClick();
}

void Tfprofiler::allowdialClick()
{
    // Both conditions are needed, because allowdial can stay checked while connect0 is selected.
    const bool on = ui_->allowdial->isChecked() && ui_->connect1->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(ui_->dialcap), static_cast<QWidget*>(ui_->dialask),
                             static_cast<QWidget*>(ui_->usedial), static_cast<QWidget*>(ui_->hangup)})
        control->setEnabled(on);
}

void Tfprofiler::done(int result)
{
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

} // namespace tidewell
