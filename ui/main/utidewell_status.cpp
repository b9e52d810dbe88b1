// The dial-up connection around a refresh round with its two dialogs, the status windows (workers,
// queue, statistics) and the status-bar clock, help and the product's pages, the update check,
// the feed-validation page, the about window and the blogroll export.
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "reader/DialUpConnection.h"
#include "reader/ProgramInfo.h"
#include "ui/ClickFilter.h"
#include "ui/ports/HttpTask.h"
#include "ui/QtText.h"
#include "ui/exchange/uecenter.h"
#include "ui/status/uabout.h"
#include "ui/dialogs/udial.h"
#include "ui/status/ugetque.h"
#include "ui/dialogs/uprofiler.h"
#include "ui/status/ustat.h"
#include "ui/status/uthrlist.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

namespace tidewell {

// ---------------------------------------------------------------------------------------------
// Dial-up

// What the dial-up connection needs of the window: the dialler's states back on this thread, a
// wait that keeps the window alive, and the dial dialog.
class DialUpUi final : public IDialUpUi {
public:
    explicit DialUpUi(Tftidewell& window) : window_(window) {}

    // The queued call runs the task from the event loop of the window's thread, not inside the
    // caller's stack, so a dialler may report from another thread. With the window as context
    // object, Qt drops a task still waiting when the window is destroyed.
    void Post(std::function<void()> task) override
    {
        QMetaObject::invokeMethod(&window_, std::move(task), Qt::QueuedConnection);
    }

    // Polls the condition from a nested event loop, so the window goes on painting and answering.
    // With checks 100 ms apart, a state that changes 30 ms after one check is noticed about 70 ms
    // later, at the next.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override
    {
        // A condition that already holds returns here, without dispatching events or waiting for
        // the first check.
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
        // While this loop runs, clicks, timers and the tasks queued by Post are delivered. That
        // lets a posted state reach the condition, and it also means that other handlers of the
        // window may run before this call returns.
        loop.exec();
        // The loop also ends on the time limit, so the condition is asked once more: one that came
        // true just before the limit still counts as success.
        return done();
    }

    // The dialog is kept between calls, so it is prepared with the caller's choice before each
    // showing. The choice is written back on mrOk or mrYes; after another result the caller still
    // has the values it passed in.
    int32_t ShowDialDialog(DialChoice& choice) override
    {
        Tfdial& dialog = window_.DialDialog();
        dialog.Prepare(choice);
        const int32_t result = dialog.exec();
        if (result == mrOk || result == mrYes) choice = dialog.Choice();
        return result;
    }

private:
    Tftidewell& window_;
};

namespace {

// The help topic of the frequently asked questions.
constexpr int32_t FaqHelpTopic = 3;

// The help action's key works in the dialogs too: the main window's own shortcut does not reach a
// window that a modal dialog blocks, so each dialog takes the action when it is shown.
class DialogHelpKey final : public QObject {
public:
    DialogHelpKey(QAction* help, QObject* parent) : QObject(parent), help_(help) {}

    // Sits on the application object and therefore sees the events of all its widgets. It returns
    // false so that the event still reaches its receiver. Dialogs here are kept and shown again,
    // hence the test whether the action is already attached.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && !dialog->actions().contains(help_))
                dialog->addAction(help_);
        return false;
    }

private:
    QAction* help_;
};

// Gives a list's column headers the current language's texts ("Form.list.N", N from 0).
void TranslateColumns(QTreeWidget* list, const QString& form, const LanguageManager& languages)
{
    // The key is built from form and column, so column 0 of the queue window looks up
    // "Tfgetque.list.0". A column without an entry in the language keeps the header text it has.
    const Language& language = languages.At(languages.Selected());
    for (int column = 0; column < list->columnCount(); ++column) {
        const auto it = language.Forms.find(form + QStringLiteral(".list.") + QString::number(column));
        if (it != language.Forms.end()) list->headerItem()->setText(column, *it);
    }
}

} // namespace

// What this part of the window owns. Members are destroyed in reverse order, and the order
// matters: the connection is built on the dialler and on dialUpUi, so it stands after both and
// goes first. The windows stay null until they are first opened.
struct Tftidewell::StatusPart {
    const IClock* clock = nullptr;
    std::unique_ptr<Tfthrlist> fthrlist;
    std::unique_ptr<Tfgetque> fgetque;
    std::unique_ptr<Tfstat> fstat;
    std::unique_ptr<Tfabout> fabout;
    std::unique_ptr<Tfecenter> fecenter;
    // Filled when the options supply no dialler; otherwise it stays null.
    std::unique_ptr<tw::TDialUp> ownDialUp;
    // The dialler in use, not owned through this pointer: either the one from the options, which
    // must outlive this part, or ownDialUp.
    tw::TDialUp* dialUp = nullptr;
    std::unique_ptr<DialUpUi> dialUpUi;
    std::unique_ptr<TDialUpConnection> connection;
    std::unique_ptr<Tfdial> fdial;
    std::unique_ptr<Tfprofiler> fprofiler;
    std::unique_ptr<HttpTask> updateTask;
};

// Defined here because deleting needs the complete StatusPart, which is known in this source and
// not to users of the header.
void Tftidewell::StatusPartDeleter::operator()(StatusPart* part) const
{
    delete part;
}

// Must run before the methods that reach through status_, since they don't test it for null. It is
// meant for one call: a second would connect the actions again, so that one click ran a handler
// twice.
void Tftidewell::ConnectStatus()
{
    status_.reset(new StatusPart);
    StatusPart& part = *status_;
    part.dialUp = options_.DialUp;
    if (!part.dialUp) {
        part.ownDialUp = std::make_unique<tw::TLinuxDialUp>();
        part.dialUp = part.ownDialUp.get();
    }
    // The connection takes references to the dialler and to this object, so both must exist before
    // it is made.
    part.dialUpUi = std::make_unique<DialUpUi>(*this);
    part.connection = std::make_unique<TDialUpConnection>(*part.dialUp, state_, *log_, *part.dialUpUi);

    part.clock = &clock_;

    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_setconn", &Tftidewell::a_setconnExecute}, {"a_thrlist", &Tftidewell::a_thrlistExecute},
        {"a_getqshow", &Tftidewell::a_getqshowExecute}, {"a_stat", &Tftidewell::a_statExecute},
        {"a_faq", &Tftidewell::a_faqExecute},         {"a_internet", &Tftidewell::a_internetExecute},
        {"a_support", &Tftidewell::a_supportExecute}, {"a_about", &Tftidewell::a_aboutExecute},
        {"a_expglobal", &Tftidewell::a_expglobalExecute}, {"a_liveupdate", &Tftidewell::a_liveupdateExecute},
        {"a_validate", &Tftidewell::a_validateExecute},
    };
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    // Installed on the application rather than on single dialogs, so dialogs built later are
    // covered without registering. The window is its parent and destroys it, and Qt then drops it
    // from the application's filters.
    qApp->installEventFilter(new DialogHelpKey(Action(QStringLiteral("a_help")), this));

    // The bar and the icon are watched as well as the box, so a click on any of the three opens
    // the queue window.
    for (QWidget* widget : {static_cast<QWidget*>(ui_->pbdownbox), static_cast<QWidget*>(ui_->pbdown),
                            static_cast<QWidget*>(ui_->pbicon)})
        WatchClicks(widget, [this] { pbdownboxClick(); });

    setclock.setInterval(1000);
    connect(&setclock, &QTimer::timeout, this, &Tftidewell::setclockTimer);
    setclock.start();
}

// Null goes back to the window's own clock. The status-bar clock reads this pointer at every tick,
// but the worker list is handed its clock when it is built, so a replacement for both has to be
// set before that window is first opened.
void Tftidewell::SetStatusClock(const IClock* clock)
{
    status_->clock = clock ? clock : &clock_;
}

TDialUpConnection& Tftidewell::DialUpConnection() const
{
    return *status_->connection;
}

// Null until DialDialog has built the dialog; use DialDialog where one is needed.
Tfdial* Tftidewell::fdial() const
{
    return status_->fdial.get();
}

Tfprofiler* Tftidewell::fprofiler() const
{
    return status_->fprofiler.get();
}

// Builds and translates the dialog at the first request and returns the same one afterwards.
// DialUpUi::ShowDialDialog gets its dialog here.
Tfdial& Tftidewell::DialDialog()
{
    StatusPart& part = *status_;
    if (!part.fdial) {
        part.fdial = std::make_unique<Tfdial>(*part.dialUp, state_, *log_, *this, this);
        languages_.Translate(part.fdial.get());
    }
    return *part.fdial;
}

// The connection works through DialUpUi, which can run a nested event loop or a modal dialog, so
// callers should expect other events to be handled before this returns.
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
    // Loaded before every showing, because the window is kept and the settings may have changed
    // since the last one. They are stored after acceptance alone, inside ChangeSettings.
    part.fprofiler->Load(state_.Settings());
    if (part.fprofiler->exec() == QDialog::Accepted)
        state_.ChangeSettings([&part](ReaderSettings& settings) { part.fprofiler->Store(settings); });
}

// ---------------------------------------------------------------------------------------------
// The status windows and the clock

Tfthrlist* Tftidewell::fthrlist() const
{
    // Null until a_thrlistExecute has opened the window for the first time. The accessors for the
    // queue, statistics and about windows behave the same way.
    return status_->fthrlist.get();
}

Tfgetque* Tftidewell::fgetque() const
{
    return status_->fgetque.get();
}

Tfstat* Tftidewell::fstat() const
{
    return status_->fstat.get();
}

Tfabout* Tftidewell::fabout() const
{
    return status_->fabout.get();
}

QLabel* Tftidewell::stclock() const
{
    return ui_->stclock;
}

void Tftidewell::a_thrlistExecute()
{
    StatusPart& part = *status_;
    if (!part.fthrlist) {
        // The window gets a function instead of the pointer, so it asks for the current slots_ at
        // each call and doesn't hold on to an object that has been replaced.
        part.fthrlist = std::make_unique<Tfthrlist>(state_, *part.clock, *log_, [this] { return slots_.get(); }, this);
        languages_.Translate(part.fthrlist.get());
        TranslateColumns(part.fthrlist->list(), QStringLiteral("Tfthrlist"), languages_);
    }
    // Shown without blocking the main window. When it is already open, show() changes nothing and
    // raise() brings it to the front.
    part.fthrlist->show();
    part.fthrlist->raise();
}

void Tftidewell::a_getqshowExecute()
{
    StatusPart& part = *status_;
    if (!part.fgetque) {
        part.fgetque = std::make_unique<Tfgetque>(state_, feedQueue, [this] { return slots_.get(); }, this);
        languages_.Translate(part.fgetque.get());
        TranslateColumns(part.fgetque->list(), QStringLiteral("Tfgetque"), languages_);
    }
    Tfgetque& window = *part.fgetque;
    // Beside the progress panel: its right edge at the panel's, its bottom on the status bar.
    const QPoint panelRight = ui_->pbdownbox->mapToGlobal(QPoint(ui_->pbdownbox->width(), 0));
    const int statusTop = statusBar()->mapToGlobal(QPoint(0, 0)).y();
    // move() places the frame; before the first showing the frame is the window itself.
    const QSize frame = window.frameGeometry().size();
    // With the panel's right edge at x 1200, the status bar's top at y 700 and a frame of 300 by
    // 200, the window goes to (900, 500). This is worked out at each call, so asking again puts a
    // moved window back.
    window.move(panelRight.x() - frame.width(), statusTop - frame.height());
    window.show();
    window.raise();
}

void Tftidewell::pbdownboxClick()
{
    a_getqshowExecute();
}

void Tftidewell::a_statExecute()
{
    StatusPart& part = *status_;
    if (!part.fstat) {
        part.fstat = std::make_unique<Tfstat>(state_, *dm_, this);
        languages_.Translate(part.fstat.get());
        TranslateColumns(part.fstat->list(), QStringLiteral("Tfstat"), languages_);
    }
    // Modal, unlike the worker and queue windows: the call returns when the statistics are closed.
    part.fstat->exec();
}

void Tftidewell::setclockTimer()
{
    // Until the program has started, neither the clock label nor the two dates are touched.
    if (!state_.Started) return;
    const IClock& clock = *status_->clock;
    // The stamp "20240305090712" gives "09", "07" and "12"; the hour passes through a number and
    // loses its zero, so the label reads "9:07:12".
    const std::string now = NowStamp(clock);
    // "yyyymmddhhnnss": hours unpadded.
    const QString time = QString::number(std::stoi(now.substr(8, 2))) + ':' + Qs(now.substr(10, 2)) + ':' +
                         Qs(now.substr(12, 2));
    // The label is set when the text differs, which spares it needless updates.
    if (ui_->stclock->text() != time) ui_->stclock->setText(time);
    // Renewed at every tick, so a session that runs past midnight moves on to the new day. On
    // "20240301" yesterday becomes "20240229".
    state_.TodayDate = now.substr(0, 8);
    state_.YesterdayDate = NowStampPlusDays(clock, -1).substr(0, 8);
}

// ---------------------------------------------------------------------------------------------
// Help and the product's pages

void Tftidewell::OpenHelpTopic(int32_t topic)
{
    // Without a help file there is nothing to open, and the request ends silently.
    if (helpFile_.isEmpty()) return;
    QString file = helpFile_;
    // Topic pages lie beside the help file under their number: topic 3 next to "/help/index.html"
    // is "/help/3.html". Topic 0, or a page that doesn't exist, opens the help file itself.
    if (topic != 0) {
        const QString page = QFileInfo(helpFile_).absolutePath() + '/' + QString::number(topic) + QStringLiteral(".html");
        if (QFileInfo::exists(page)) file = page;
    }
    OpenURL(state_, UrlSpawner(), *this, file.toStdString());
}

void Tftidewell::a_helpExecute()
{
    OpenHelpTopic(state_.CurrentHelpContext);
}

void Tftidewell::a_faqExecute()
{
    OpenHelpTopic(FaqHelpTopic);
}

// An empty address means the service is not offered. The user is told so unless the caller asks
// for silence, and the caller must not go on when this returns false.
bool Tftidewell::ServiceOffered(const std::string& address, bool silent)
{
    if (!address.empty()) return true;
    if (!silent) ShowMessageDialog(state_, *this, Text("svcnotavail"), MsgDlgType::Information, {MsgDlgBtn::OK});
    return false;
}

void Tftidewell::a_internetExecute()
{
    if (ServiceOffered(state_.Services.Home)) OpenURL(state_, UrlSpawner(), *this, state_.Services.Home);
}

void Tftidewell::a_supportExecute()
{
    if (ServiceOffered(state_.Services.Support)) OpenURL(state_, UrlSpawner(), *this, state_.Services.Support);
}

void Tftidewell::a_aboutExecute()
{
    StatusPart& part = *status_;
    if (!part.fabout) {
        part.fabout = std::make_unique<Tfabout>(state_.Services.Home, this);
        languages_.Translate(part.fabout.get());
    }
    part.fabout->exec();
}

// ---------------------------------------------------------------------------------------------
// The update check and the validation page

void Tftidewell::CheckForUpdateSilently()
{
    // The action's handler takes no argument, so the tag tells it that this check was not asked
    // for by the user.
    liveupdateTag = 1;
    a_liveupdateExecute();
}

void Tftidewell::a_liveupdateExecute()
{
    StatusPart& part = *status_;
    // Copied at the start because the tag can change while the request waits: a timed check
    // arriving then sets it to 1 and returns at the test below. The waiting check keeps its own
    // mode and clears the tag when it comes back.
    const bool silent = liveupdateTag == 1;
    // One check at a time: the timer may fire while the user's own check waits.
    if (part.updateTask && part.updateTask->Running()) return;
    if (!ServiceOffered(state_.Services.Update, silent)) {
        liveupdateTag = 0;
        return;
    }
    if (!Administrator()) {
        // Cleared on the refused paths too; a tag left at 1 would make the user's next check
        // silent.
        liveupdateTag = 0;
        if (!silent) ShowMessageDialog(state_, *this, Text("liveunoadmin"), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }

    AddLog(1, "Run LiveUpdate...");
    if (!part.updateTask) part.updateTask = std::make_unique<HttpTask>();
    // Taken afresh for each check, as the task object is kept and the settings may have changed in
    // between.
    part.updateTask->Settings = HttpSettingsOf(state_.SettingsSnapshot());
    HttpTaskRequest request;
    request.Url = UpdateRequestUrl(state_.Services.Update, RandomRequestId());
    // One byte more than a description may have, so that a longer one reads as unreadable.
    request.MaxBytes = MaxUpdateDescriptionBytes + 1;
    const HttpTaskResult result = part.updateTask->Run(request, this);
    liveupdateTag = 0;
    // Broken off by the user or by closing: nothing to report.
    if (result.Cancelled || state_.Closing) return;

    const UpdateAnswer answer = ClassifyUpdateAnswer(result.ErrorFlag, result.Status, result.Content);
    // An empty report means there is nothing to show for this answer in this mode. Otherwise Asks
    // decides between a plain message and the question with Yes and No.
    const std::optional<UpdateReport> report = UpdateCheckReport(answer, silent, state_.Texts);
    if (!report) return;
    if (!report->Asks) {
        ShowMessageDialog(state_, *this, report->Text, report->Kind, {MsgDlgBtn::OK});
        return;
    }
    const int32_t choice = ShowMessageDialog(state_, *this, report->Text, report->Kind, {MsgDlgBtn::Yes, MsgDlgBtn::No});
    // The description's page only: nothing is downloaded or run here.
    if (choice == mrYes && !answer.Description.Url.empty())
        OpenURL(state_, UrlSpawner(), *this, answer.Description.Url);
}

// Does nothing when no validation address comes back for the current feed.
void Tftidewell::a_validateExecute()
{
    const std::string address = FeedValidationUrl(CurrentFeedUrl);
    if (!address.empty()) OpenURL(state_, UrlSpawner(), *this, address);
}

// ---------------------------------------------------------------------------------------------
// The blogroll export

Tfecenter* Tftidewell::fecenter() const
{
    return status_->fecenter.get();
}

void Tftidewell::a_expglobalExecute()
{
    StatusPart& part = *status_;
    if (!part.fecenter) {
        part.fecenter = std::make_unique<Tfecenter>(state_, *this, Action(QStringLiteral("a_help")), this);
        languages_.Translate(part.fecenter.get());
        const Language& language = languages_.At(languages_.Selected());
        for (int row = 0; row < part.fecenter->list()->count(); ++row) {
            // Rows are matched by position, so row 2 takes "Tfecenter.list.2"; reordering the list
            // means renumbering the language entries. A row without an entry keeps its text.
            const auto it = language.Forms.find(QStringLiteral("Tfecenter.list.") + QString::number(row));
            if (it != language.Forms.end()) part.fecenter->list()->item(row)->setText(*it);
        }
    }
    part.fecenter->exec();
}

} // namespace tidewell
