// The dial-up connection around a refresh round with its two dialogs, the status windows (workers,
// queue, statistics) and the status-bar clock, help and the product's pages, the update check,
// the feed-validation page, the about window and the blogroll export.
#include "ui/utidewell.h"

#include "ui_utidewell.h"

#include "reader/DialUpConnection.h"
#include "ui/udial.h"
#include "ui/uprofiler.h"

#include <QAction>
#include <QEventLoop>
#include <QTimer>

namespace tidewell {

// ---------------------------------------------------------------------------------------------
// Dial-up

// What the dial-up connection needs of the window: the dialler's states back on this thread, a
// wait that keeps the window alive, and the dial dialog.
class DialUpUi final : public IDialUpUi {
public:
    explicit DialUpUi(Tftidewell& window) : window_(window) {}

    // Queued even when called on the window's own thread, so the task runs from the event loop and
    // not inside the caller. Tasks still waiting when the window is destroyed are dropped.
    void Post(std::function<void()> task) override
    {
        QMetaObject::invokeMethod(&window_, std::move(task), Qt::QueuedConnection);
    }

    // Runs a nested event loop, so tasks queued by Post and the user's input are handled during
    // the wait; callers must expect state to change meanwhile. The condition is polled: one that
    // comes true after 250 ms is noticed at about 300 ms.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override
    {
        if (done()) return true;
        QEventLoop loop;
        QTimer check;
        check.setInterval(100);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        check.start();
        limit.start(timeout);
        loop.exec();
        // Asked again, because the limit may end the loop between two polls: with a timeout of 50
        // ms no poll happens at all, yet a condition met by then still counts.
        return done();
    }

    int32_t ShowDialDialog(DialChoice& choice) override
    {
        Tfdial& dialog = window_.DialDialog();
        dialog.Prepare(choice);
        const int32_t result = dialog.exec();
        // After any other result the caller's choice stays as it was.
        if (result == mrOk || result == mrYes) choice = dialog.Choice();
        return result;
    }

private:
    Tftidewell& window_;
};

// Members are destroyed in reverse order, so the dialogs and the connection go before the dialler
// and DialUpUi they refer to. Keep new members after whatever they use.
struct Tftidewell::StatusPart {
    std::unique_ptr<tw::TDialUp> ownDialUp;
    tw::TDialUp* dialUp = nullptr;
    std::unique_ptr<DialUpUi> dialUpUi;
    std::unique_ptr<TDialUpConnection> connection;
    std::unique_ptr<Tfdial> fdial;
    std::unique_ptr<Tfprofiler> fprofiler;
};

// Defined where StatusPart is complete, so that code which sees only its declaration can still
// hold the owning pointer.
void Tftidewell::StatusPartDeleter::operator()(StatusPart* part) const
{
    delete part;
}

// Has to run after CreateActions, for the action it connects, and before the methods below, which
// use status_ without testing it.
void Tftidewell::ConnectStatus()
{
    status_.reset(new StatusPart);
    StatusPart& part = *status_;
    // A dialler given in the options is only borrowed; ownDialUp stays empty then and nothing here
    // deletes it.
    part.dialUp = options_.DialUp;
    if (!part.dialUp) {
        part.ownDialUp = std::make_unique<tw::TLinuxDialUp>();
        part.dialUp = part.ownDialUp.get();
    }
    part.dialUpUi = std::make_unique<DialUpUi>(*this);
    part.connection = std::make_unique<TDialUpConnection>(*part.dialUp, state_, *log_, *part.dialUpUi);

    connect(Action(QStringLiteral("a_setconn")), &QAction::triggered, this, &Tftidewell::a_setconnExecute);
}

TDialUpConnection& Tftidewell::DialUpConnection() const
{
    return *status_->connection;
}

// Null until DialDialog has been called for the first time.
Tfdial* Tftidewell::fdial() const
{
    return status_->fdial.get();
}

Tfprofiler* Tftidewell::fprofiler() const
{
    return status_->fprofiler.get();
}

// Creates the dialog on first use and translates it once; later calls return the same one.
Tfdial& Tftidewell::DialDialog()
{
    StatusPart& part = *status_;
    if (!part.fdial) {
        part.fdial = std::make_unique<Tfdial>(*part.dialUp, state_, *log_, *this, this);
        languages_.Translate(part.fdial.get());
    }
    return *part.fdial;
}

bool Tftidewell::EnsureConnection()
{
    return status_->connection->EnsureConnection();
}

void Tftidewell::HangUpConnection()
{
    status_->connection->HangUpConnection();
}

void Tftidewell::a_setconnExecute()
{
    StatusPart& part = *status_;
    if (!part.fprofiler) {
        part.fprofiler = std::make_unique<Tfprofiler>(*part.dialUp, state_, this);
        languages_.Translate(part.fprofiler.get());
    }
    // Loaded before each showing, as the dialog is kept: edits left from a cancelled showing are
    // replaced by the current settings. Only an accepted dialog is stored.
    part.fprofiler->Load(state_.Settings());
    if (part.fprofiler->exec() == QDialog::Accepted)
        state_.ChangeSettings([&part](ReaderSettings& settings) { part.fprofiler->Store(settings); });
}

} // namespace tidewell
