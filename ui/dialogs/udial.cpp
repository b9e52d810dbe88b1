/*
 * Runs a dial-up call from a window. vytocitClick() both starts and ends a dial, and what the
 * dialler reports comes back through the callback set by ListenToDialler(), queued to the dialog's
 * thread, into RasDialerNotify(). A connected state starts the clo timer, whose timeout closes the
 * dialog with mrOk. Closing goes through done(), where FormClose() stops the timer, drops the
 * callback and hangs up if needed. No separate flag marks a running dial: the disabled storno
 * button is that state, so the order in which buttons are reset matters.
 */
#include "ui/dialogs/udial.h"

#include "ui_udial.h"

#include "reader/Ports.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "ui/QtText.h"

#include <QPointer>

namespace tidewell {

namespace {

// Keeps an edit within bytes of UTF-8, cutting at a character boundary.
void LimitBytes(QLineEdit* edit, size_t bytes)
{
    // textEdited fires for typing but not for setText(), so the correction below does not call
    // this handler again. The edit is also the context object, which ends the connection with it.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, bytes](const QString& text) {
        const std::string utf8 = text.toStdString();
        if (utf8.size() > bytes) edit->setText(Qs(std::string(CutUtf8(utf8, bytes))));
    });
}

} // namespace

Tfdial::Tfdial(tw::TDialUp& dialUp, ReaderState& state, ILog& log, IUi& ui, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfdial>()), dialUp_(dialUp), state_(state), log_(log), ownerUi_(ui)
{
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    clo.setSingleShot(true);
    clo.setInterval(2000);
    connect(&clo, &QTimer::timeout, this, &Tfdial::cloTimer);
    connect(ui_->vytocit, &QPushButton::clicked, this, &Tfdial::vytocitClick);
    connect(ui_->bez, &QPushButton::clicked, this, &Tfdial::bezClick);
    connect(ui_->storno, &QPushButton::clicked, this, &Tfdial::stornoClick);
    LimitBytes(ui_->user, MaxProfileUserBytes);
}

Tfdial::~Tfdial()
{
    // The dialler outlives the dialog, so the callback is taken away before the members go.
    StopListening();
}

void Tfdial::Prepare(const DialChoice& choice)
{
    choice_ = choice;
    ui_->connname->setText(Qs(choice.EntryName));
    ui_->user->setText(Qs(std::string(CutUtf8(choice.UserName, MaxProfileUserBytes))));
    ui_->pass->setText(Qs(choice.Password));
    ui_->number->setText(Qs(choice.PhoneNumber));
}

DialChoice Tfdial::Choice() const
{
    // Starting from the prepared choice keeps what has no input here, such as EntryName.
    DialChoice choice = choice_;
    choice.UserName = ui_->user->text().toStdString();
    choice.Password = ui_->pass->text().toStdString();
    choice.PhoneNumber = ui_->number->text().toStdString();
    return choice;
}

bool Tfdial::Dialling() const
{
    return !ui_->storno->isEnabled();
}

void Tfdial::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tfdial::FormActivate()
{
    ui_->log->clear();
    ui_->user->selectAll();
    ui_->user->setFocus();
    done_ = false;
    ListenToDialler();
}

bool Tfdial::PasswordFits()
{
    if (ProfilePasswordFits(ui_->pass->text().toStdString())) return true;
    ShowMessageDialog(state_, ownerUi_, state_.Texts.Text("errpasslong"), MsgDlgType::Warning, {MsgDlgBtn::OK});
    ui_->pass->setFocus();
    return false;
}

void Tfdial::vytocitClick()
{
    if (!Dialling()) {
        // The password must fit its stored form, or the next start would dial with a cut one.
        if (!PasswordFits()) return;
        ui_->bez->setEnabled(false);
        // From here Dialling() is true, so the next click on the same button takes the hang-up
        // branch.
        ui_->storno->setEnabled(false);
        ui_->vytocit->setText(Qs(state_.Texts.Text("hangup") + "!"));
        const DialChoice choice = Choice();
        ui_->log->appendPlainText(Qs(state_.Texts.Text("dialing") + " " + choice.PhoneNumber));
        const uint32_t error =
            dialUp_.Dial({choice.EntryName, choice.UserName, choice.Password, choice.PhoneNumber});
        if (error != tw::DialErrorNone) {
            // A dial refused at once leaves the dialog open and idle, ready for another try.
            ui_->log->appendPlainText(Qs(dialUp_.ErrorText(error)));
            ResetButtons();
        }
    } else {
        // A hang-up within the two seconds after connecting must stop the timer, or the dialog
        // would still close with mrOk.
        clo.stop();
        ResetButtons();
        if (dialUp_.HangUp() != tw::DialErrorNone) ui_->log->appendPlainText(Qs(state_.Texts.Text("errhangup")));
    }
}

void Tfdial::ResetButtons()
{
    ui_->bez->setEnabled(true);
    ui_->storno->setEnabled(true);
    ui_->vytocit->setText(Qs(state_.Texts.Text("dial") + "..."));
}

void Tfdial::RasDialerNotify(uint32_t state, uint32_t error)
{
    ui_->log->appendPlainText(Qs(error != tw::DialErrorNone ? dialUp_.ErrorText(error) : dialUp_.StateText(state)));
    if (error != tw::DialErrorNone) {
        // Dialling() is true here, so this call can only take the hang-up branch. After a reset
        // the error is just logged.
        if (Dialling()) vytocitClick();  // hangs up and resets
        return;
    }
    // A connected state that arrives after the user hung up must not start the closing timer.
    if (state == tw::DialStateConnected && Dialling()) {
        clo.start();
        log_.AddLog(1, "DialUp Connection Established!");
    }
}

void Tfdial::cloTimer()
{
    clo.stop();
    // Set before done(), so FormClose() keeps the connection that was just made.
    done_ = true;
    done(mrOk);
}

void Tfdial::bezClick()
{
    if (!PasswordFits()) return;
    done_ = true;
    done(mrYes);
}

void Tfdial::stornoClick()
{
    done_ = true;
    done(mrCancel);
}

void Tfdial::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void Tfdial::FormClose()
{
    clo.stop();
    StopListening();
    // This must run before ResetButtons(), which enables storno and so makes Dialling() false.
    // Escape arrives with done_ still false and therefore hangs up.
    if (!done_ && Dialling()) dialUp_.HangUp();
    ResetButtons();
}

void Tfdial::ListenToDialler()
{
    // The first show gets id 1 and StopListening() raises the counter to 2, so a notice still
    // queued with id 1 no longer matches and is dropped.
    const uint64_t id = ++listening_;
    QPointer<Tfdial> self(this);
    dialUp_.SetNotify([self, id](uint32_t state, uint32_t error) {
        // The dialler may call from a thread of its own: the state comes to this thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, state, error] {
                if (self && self->listening_ == id) self->RasDialerNotify(state, error);
            },
            Qt::QueuedConnection);
    });
}

void Tfdial::StopListening()
{
    dialUp_.SetNotify({});
    ++listening_;
}

} // namespace tidewell
