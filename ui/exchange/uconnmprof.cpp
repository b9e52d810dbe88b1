/*
 * Asks for a profile id and password, sends them and keeps what the service tells about the
 * profile. A preset id fills the edit and brings the focus to tlconnect, but nothing is sent
 * before that button is pressed. On success the result members are set before accept, so the
 * caller can read them once the dialog has closed with OK.
 */
#include "ui/exchange/uconnmprof.h"

#include "ui_uconnmprof.h"

#include "reader/rssglobal.h"
#include "ui/TextLimit.h"
#include "ui/exchange/ProfileConnection.h"
#include "ui/exchange/uaddmprof.h"

namespace tidewell {

Tfconnmprof::Tfconnmprof(ReaderState& state, IUi& ui, ProfileConnection& service, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfconnmprof>()), state_(state), iui_(ui), service_(service)
{
    ui_->setupUi(this);
    ui_->tlok->hide();
    ui_->pid->setMaxLength(ProfileIdBytes);
    LimitUtf8Bytes(ui_->pid, ProfileIdBytes);
    ui_->ppass->setMaxLength(ProfilePasswordChars);
    LimitUtf8Bytes(ui_->ppass, ProfilePasswordBytes);
    runconnect.setSingleShot(true);
    runconnect.setInterval(100);
    connect(&runconnect, &QTimer::timeout, this, &Tfconnmprof::runconnectTimer);
    connect(ui_->tlconnect, &QPushButton::clicked, this, &Tfconnmprof::tlconnectClick);
}

Tfconnmprof::~Tfconnmprof() = default;

QLineEdit* Tfconnmprof::pid() const { return ui_->pid; }
QLineEdit* Tfconnmprof::ppass() const { return ui_->ppass; }
QPushButton* Tfconnmprof::tlconnect() const { return ui_->tlconnect; }
QPushButton* Tfconnmprof::tlcancel() const { return ui_->tlcancel; }

void Tfconnmprof::showEvent(QShowEvent* event)
{
    ui_->pid->setText(CutToUtf8Bytes(PresetProfileId, ProfileIdBytes));
    ui_->ppass->clear();
    ui_->tlcancel->setEnabled(true);
    ui_->pid->setFocus();
    // The preset serves one showing: it is cleared only after the edit took its text, and the next
    // showing starts empty unless it is set again. The timer moves the focus to tlconnect 100 ms
    // later, so that the setFocus above does not win.
    if (!PresetProfileId.isEmpty()) {
        PresetProfileId.clear();
        runconnect.start();
    }
    QDialog::showEvent(event);
}

void Tfconnmprof::runconnectTimer()
{
    runconnect.stop();
    ui_->tlconnect->setFocus();
}

void Tfconnmprof::tlconnectClick()
{
    const auto box = [&](std::string_view key, MsgDlgType type) {
        ShowMessageDialog(state_, iui_, state_.Texts.Text(key), type, {MsgDlgBtn::OK});
    };
    const int idChars = TrimmedChars(ui_->pid->text());
    // An empty id and a short one get different messages: 0 characters give mpfillpid, 1 to 4 give
    // mppid5. The password is not checked here, so an empty one is sent as well.
    if (idChars < ProfileMinChars) {
        box(idChars == 0 ? "mpfillpid" : "mppid5", MsgDlgType::Warning);
        ui_->pid->selectAll();
        ui_->pid->setFocus();
        return;
    }

    const ProfileAnswer answer = service_.Send(
        ConnectProfileRequest(service_.BaseUrl(), ui_->pid->text().toStdString(), ui_->ppass->text().toStdString(),
                              RandomRequestId()),
        this);
    switch (answer.StatusWord) {
    case ProfileWord::Verified:
    // OnlyPublic connects too, but as a guest: it differs in the message and in GuestMode.
    case ProfileWord::OnlyPublic: {
        const bool guest = answer.StatusWord == ProfileWord::OnlyPublic;
        box(guest ? "mpconnected2" : "mpconnected1", MsgDlgType::Information);
        const ProfileFields fields = ReadProfileFields(answer.Rest);
        GuestMode = guest;
        ProfileName = fields.Name;
        ProfileOwner = fields.Owner;
        ProfilePublic = fields.Public;
        accept();
        break;
    }
    case ProfileWord::NotVerified: box("mpnotver", MsgDlgType::Error); break;
    // The empty answer of a failed request ends here; the dialog stays open and the result members
    // keep their values.
    default: box("mperrorconn", MsgDlgType::Error); break;
    }
}

} // namespace tidewell
