// The connection settings: a permanent connection or a dial-up one, whether and how the reader
// may dial (ask first, which phonebook entry, hang up after the round). The caller fills the
// controls from the settings and stores them when the dialog closes with OK.
#pragma once

#include "platform/DialUp.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class Tfprofiler;
}

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace tidewell {

class ReaderState;
struct ReaderSettings;

class Tfprofiler : public QDialog {
    Q_OBJECT
public:
    Tfprofiler(tw::TDialUp& dialUp, ReaderState& state, QWidget* parent = nullptr);
    ~Tfprofiler() override;

    // The controls from the settings, and the settings from the controls.
    void Load(const ReaderSettings& settings);
    void Store(ReaderSettings& settings) const;

    QRadioButton* connect0() const;
    QRadioButton* connect1() const;
    QCheckBox* allowdial() const;
    QCheckBox* dialask() const;
    QComboBox* usedial() const;
    QCheckBox* hangup() const;
    QPushButton* okbtn() const;

public slots:
    void connect0Click();
    void allowdialClick();
    void usedialChange() {}

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormActivate();

    std::unique_ptr<Ui::Tfprofiler> ui_;
    tw::TDialUp& dialUp_;
    ReaderState& state_;
    std::string remembered_;  // the entry named in the settings
};

} // namespace tidewell
