// The dialog that connects to an existing profile: it verifies the id and the password (empty
// for a guest of a public profile) with the profile service and closes with OK once the service
// verified them, with the profile's name, owner and public flag from its answer. An id handed
// over from a web page is only filled in: nothing is sent before the user presses "Připojit...".
#pragma once

#include "reader/Ports.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

namespace Ui {
class Tfconnmprof;
}

namespace tidewell {

class ProfileConnection;
class ReaderState;

class Tfconnmprof : public QDialog {
    Q_OBJECT
public:
    Tfconnmprof(ReaderState& state, IUi& ui, ProfileConnection& service, QWidget* parent = nullptr);
    ~Tfconnmprof() override;

    // Filled by a successful connection.
    bool GuestMode = false;
    std::string ProfileName;
    std::string ProfileOwner;
    bool ProfilePublic = false;
    // An id to fill in at the next showing; taken and cleared then.
    QString PresetProfileId;

    QLineEdit* pid() const;
    QLineEdit* ppass() const;
    QPushButton* tlconnect() const;
    QPushButton* tlcancel() const;

    // Once after a showing with a preset id: the connect button takes the focus, so Enter
    // connects.
    QTimer runconnect;

public slots:
    void tlconnectClick();
    void runconnectTimer();

protected:
    // FormShow.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tfconnmprof> ui_;
    ReaderState& state_;
    IUi& iui_;
    ProfileConnection& service_;
};

} // namespace tidewell
