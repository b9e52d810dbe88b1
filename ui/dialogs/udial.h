// The dial dialog: dials the chosen phonebook entry with the user name and password typed, shows
// the dialler's states, and closes by itself two seconds after connecting (OK). "Bez vytáčení"
// lets the round go on without a connection (Yes), "Storno" gives up (Cancel); closing it any
// other way hangs up a dial it started.
#pragma once

#include "platform/DialUp.h"
#include "reader/DialUpConnection.h"

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace Ui {
class Tfdial;
}

namespace tidewell {

class ILog;
class IUi;
class ReaderState;

class Tfdial : public QDialog {
    Q_OBJECT
public:
    Tfdial(tw::TDialUp& dialUp, ReaderState& state, ILog& log, IUi& ui, QWidget* parent = nullptr);
    ~Tfdial() override;

    // Fills the entry's name, the user name, the password and the number.
    void Prepare(const DialChoice& choice);
    // The choice with what the user typed.
    DialChoice Choice() const;
    // A dial of this dialog runs.
    bool Dialling() const;

    QTimer clo;

public slots:
    void vytocitClick();
    void bezClick();
    void stornoClick();
    void cloTimer();
    void RasDialerNotify(uint32_t state, uint32_t error);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormActivate();
    void FormClose();
    void ResetButtons();
    // False, after the errpasslong box, when the password cannot be stored.
    bool PasswordFits();
    void ListenToDialler();
    void StopListening();

    std::unique_ptr<Ui::Tfdial> ui_;
    tw::TDialUp& dialUp_;
    ReaderState& state_;
    ILog& log_;
    IUi& ownerUi_;
    DialChoice choice_;
    bool done_ = false;
    // States posted for an earlier listener are dropped.
    uint64_t listening_ = 0;
};

} // namespace tidewell
