/*
 * Checks the four edits, sends a create or update request and shows the outcome as a message. The
 * caller sets UpdateMode before showing; showEvent fits the form to it, and the button passes the
 * operation to DoOperation, which waits in Send and accepts the dialog only on Stored.
 * TrimmedChars measures texts for the checks here and in the connect dialog.
 */
#include "ui/exchange/uaddmprof.h"

#include "ui_uaddmprof.h"

#include "reader/rssglobal.h"
#include "ui/TextLimit.h"
#include "ui/exchange/ProfileConnection.h"

namespace tidewell {

namespace {

std::string Std(const QString& text) { return text.toStdString(); }

} // namespace

int TrimmedChars(const QString& text)
{
    // Every code up to the space counts as blank. For a space, "ab" and a tab, begin stops at 1
    // and end at 3, which gives 2; a text of blanks alone gives 0. Counting in UCS-4 makes a
    // surrogate pair one character, not two.
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= ' ') ++begin;
    while (end > begin && text[end - 1].unicode() <= ' ') --end;
    return static_cast<int>(text.mid(begin, end - begin).toUcs4().size());
}

Tfaddmprof::Tfaddmprof(ReaderState& state, IUi& ui, ProfileConnection& service, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfaddmprof>()), state_(state), iui_(ui), service_(service)
{
    ui_->setupUi(this);
    ui_->tlok->hide();
    ui_->pname->setMaxLength(ProfileNameBytes);
    LimitUtf8Bytes(ui_->pname, ProfileNameBytes);
    ui_->own->setMaxLength(ProfileOwnerBytes);
    LimitUtf8Bytes(ui_->own, ProfileOwnerBytes);
    ui_->pid->setMaxLength(ProfileIdBytes);
    LimitUtf8Bytes(ui_->pid, ProfileIdBytes);
    // Whichever limit is reached first holds: one-byte letters stop at 20 characters, two-byte
    // letters at 15, which fill the 30 bytes.
    ui_->ppass->setMaxLength(ProfilePasswordChars);
    LimitUtf8Bytes(ui_->ppass, ProfilePasswordBytes);
    connect(ui_->tlaction, &QPushButton::clicked, this, &Tfaddmprof::tlactionClick);
}

Tfaddmprof::~Tfaddmprof() = default;

QLineEdit* Tfaddmprof::pname() const { return ui_->pname; }
QLineEdit* Tfaddmprof::pid() const { return ui_->pid; }
QLineEdit* Tfaddmprof::own() const { return ui_->own; }
QLineEdit* Tfaddmprof::ppass() const { return ui_->ppass; }
QCheckBox* Tfaddmprof::pub() const { return ui_->pub; }
QPushButton* Tfaddmprof::tlaction() const { return ui_->tlaction; }
QPushButton* Tfaddmprof::tlcancel() const { return ui_->tlcancel; }

void Tfaddmprof::showEvent(QShowEvent* event)
{
    const bool creating = UpdateMode == Create;
    if (creating) {
        for (QLineEdit* edit : {ui_->pname, ui_->pid, ui_->own, ui_->ppass}) edit->clear();
        ui_->pub->setChecked(false);
    }
    // In an update the user cannot edit the id and password; they go out as the caller filled
    // them.
    ui_->pid->setEnabled(creating);
    ui_->ppass->setEnabled(creating);
    ui_->tlaction->setText(QString::fromStdString(state_.Texts.Text(creating ? "create" : "update") + "..."));
    ui_->tlaction->setToolTip(QString::fromStdString(state_.Texts.Text(creating ? "mpcreateby" : "mpupdatemp")));
    ui_->pname->setFocus();
    QDialog::showEvent(event);
}

void Tfaddmprof::tlactionClick()
{
    DoOperation(UpdateMode == Update ? Update : Create);
}

void Tfaddmprof::Refuse(std::string_view key, QLineEdit* edit)
{
    ShowMessageDialog(state_, iui_, state_.Texts.Text(key), MsgDlgType::Warning, {MsgDlgBtn::OK});
    edit->selectAll();
    edit->setFocus();
}

void Tfaddmprof::DoOperation(Operation operation)
{
    for (QLineEdit* edit : {ui_->pname, ui_->own, ui_->pid, ui_->ppass})
        if (TrimmedChars(edit->text()) == 0) return Refuse("mpfillall", ui_->pname);
    // Blank edits were refused above, so this catches 1 to 4 characters: "abcd" is refused,
    // "abcde" passes.
    if (TrimmedChars(ui_->pname->text()) < ProfileMinChars) return Refuse("mpname5", ui_->pname);
    if (TrimmedChars(ui_->pid->text()) < ProfileMinChars) return Refuse("mppid5", ui_->pid);

    const std::string name = Std(ui_->pname->text()), owner = Std(ui_->own->text());
    const std::string id = Std(ui_->pid->text()), password = Std(ui_->ppass->text());
    const bool isPublic = ui_->pub->isChecked();
    // The two builders take the same strings in a different order, and the compiler would not
    // notice a swap: create wants name and owner first, update wants id and password first.
    const ProfileRequest request =
        operation == Create
            ? CreateProfileRequest(service_.BaseUrl(), name, owner, id, password, isPublic, RandomRequestId())
            : UpdateProfileRequest(service_.BaseUrl(), id, password, name, owner, isPublic, RandomRequestId());
    const ProfileAnswer answer = service_.Send(request, this);

    const auto box = [&](std::string_view key, MsgDlgType type) {
        ShowMessageDialog(state_, iui_, state_.Texts.Text(key), type, {MsgDlgBtn::OK});
    };
    // The reply carries no data to read, so WholeWord decides; connecting uses StatusWord and Rest
    // instead. A failed request gives an empty answer, which ends in the default case.
    switch (answer.WholeWord) {
    case ProfileWord::Stored:
        box(operation == Update ? "mpokupdated" : "mpokcreated", MsgDlgType::Information);
        accept();
        break;
    case ProfileWord::NotValid: box("mpnotvalid", MsgDlgType::Error); break;
    case ProfileWord::Exists: box("mpexists", MsgDlgType::Warning); break;
    case ProfileWord::NotVerified: box("mpnotver", MsgDlgType::Error); break;
    default: box("mperrstore", MsgDlgType::Error); break;
    }
}

} // namespace tidewell
