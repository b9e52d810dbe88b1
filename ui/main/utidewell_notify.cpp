// Telling the user of new items and bringing the window back: the pop-up, the ticker, the sound
// queue, the tray, the global hot key, minimise and restore with the two program messages; the
// mail queue, the preview pump and its commands, pruning and the database reset.
//
// Threads: the mail send and the preview download each end on a thread of their own, which only
// schedules one queued call here; everything else runs on the user-interface thread.
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "reader/Mailer.h"
#include "reader/PopupText.h"
#include "reader/PreviewQueue.h"
#include "reader/PreviewStore.h"
#include "reader/Pruning.h"
#include "ui/ports/Dialogs.h"
#include "ui/main/FeedTree.h"
#include "ui/notify/HotKey.h"
#include "ui/main/NewsListModel.h"
#include "ui/notify/NotifyState.h"
#include "ui/QtText.h"
#include "ui/notify/SoundPlayer.h"
#include "ui/notify/Tray.h"
#include "ui/notify/uosd.h"
#include "ui/ports/SingleInstance.h"
#include "ui/notify/upop.h"
#include "ui/status/uprevscan.h"
#include "ui/dialogs/usende.h"
#include "ui/status/ustart.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace tidewell {

namespace {

std::string ProductTitle()
{
    return std::string(AppName) + " " + std::string(AppVersion);
}

} // namespace

// What the preview requests need of the window: the news list's rows and the preview page.
class NotifyPreviewView final : public IPreviewView {
public:
    explicit NotifyPreviewView(Tftidewell& window) : window_(window) {}
    // A std::function with no target throws when called, so the callback is tested before the
    // call. A list without the callback counts as empty.
    bool ListHasRows() override { return window_.newsList.HasRows && window_.newsList.HasRows(); }
    void ShowPreview(const std::string& file, bool external) override
    {
        if (external) {
            open_(file);
            return;
        }
        QUrl url = QUrl::fromLocalFile(Qs(file));
        url.setFragment(QStringLiteral("focus"));
        Navigate(url.toString());
    }
    void ShowFailurePage() override
    {
        // The page of the language in use; the built-in language's for a language without one.
        const ReaderState& state = window_.State();
        // AppDir is joined without a separator, so it has to end in one. With LanguageId "de" the
        // first choice is "sys/load_prev_e_de.html"; if that file does not exist,
        // "sys/load_prev_e.html" is loaded.
        std::string page = state.AppDir + "sys/load_prev_e_" + state.LanguageId + ".html";
        if (!QFile::exists(Qs(page))) page = state.AppDir + "sys/load_prev_e.html";
        Navigate(QUrl::fromLocalFile(Qs(page)).toString());
    }
    void RepaintList() override
    {
        if (window_.newsList.Repaint) window_.newsList.Repaint();
    }
    // Has to be set before the first external preview. CreateNotifyForms sets it before it builds
    // the previewer that calls this view.
    std::function<void(const std::string&)> open_;

private:
    void Navigate(const QString& url)
    {
        if (window_.newsList.NavigatePreview) window_.newsList.NavigatePreview(url);
    }
    Tftidewell& window_;
};

namespace {

// Calls back once, when the native window it watches is on the screen.
class ExposedWatch final : public QObject {
public:
    explicit ExposedWatch(std::function<void()> exposed) : exposed_(std::move(exposed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt also sends Expose when a window stops being visible, so isExposed() decides whether
        // it has really come up. The filter is removed before the callback, which keeps the call
        // to one for each installation. The result is false so that the window still handles the
        // event itself.
        if (event->type() == QEvent::Expose)
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                window->removeEventFilter(this);
                exposed_();
            }
        return false;
    }

private:
    std::function<void()> exposed_;
};

} // namespace

// The window's notification objects, held through notify_ and created in two steps: ConnectNotify
// makes the struct with the tray, player and hot key, and CreateNotifyForms adds the forms, mailer
// and previewer. Until the second step those pointers are null, which is why several methods test
// them.
struct Tftidewell::NotifyParts {
    std::unique_ptr<Tfpop> fpop;
    std::unique_ptr<Tfosd> fosd;
    std::unique_ptr<Tfsende> fsende;
    std::unique_ptr<Tfprevscan> fprevscan;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<ISoundPlayer> player;
    std::unique_ptr<IHotKey> hotKey;
    std::unique_ptr<TMailer> mailer;
    std::unique_ptr<NotifyPreviewView> previewView;
    // Declared after previewView on purpose: members are destroyed in reverse order, so the
    // previewer goes before the view it was given by reference.
    std::unique_ptr<TPreviewer> previewer;
    // True from the moment a finished send has scheduled its queued call until that call starts.
    // It is atomic because the sending thread sets it and the user-interface thread clears it;
    // previewPending works the same way for downloads.
    std::atomic<bool> mailPending{false};
    std::atomic<bool> previewPending{false};
    // Points to the event loop on the stack of process_prevqTimer while that method waits for a
    // download, and is null at other times. The loop is not owned here.
    QEventLoop* previewWait = nullptr;
    // What the window comes back as from the tray or the taskbar, kept when it went down: the
    // window manager may drop the state of a window hidden in the tray.
    Qt::WindowStates comeBackState;
    QRect comeBackNormal;
    // Shown again from the tray, and not yet on the screen.
    bool comingBack = false;
    std::unique_ptr<ExposedWatch> comingBackWatch;
};

// The delete stands here because NotifyParts is complete in this file; deleting it where it is
// just declared would not run the destructors of its members.
void Tftidewell::NotifyPartsDeleter::operator()(NotifyParts* parts) const
{
    delete parts;
}

Tfpop* Tftidewell::fpop() const { return notify_->fpop.get(); }
Tfosd* Tftidewell::fosd() const { return notify_->fosd.get(); }
Tfsende* Tftidewell::fsende() const { return notify_->fsende.get(); }
Tfprevscan* Tftidewell::fprevscan() const { return notify_->fprevscan.get(); }
Tray* Tftidewell::trayicon() const { return notify_->tray.get(); }
ISoundPlayer* Tftidewell::playit() const { return notify_->player.get(); }
TMailer* Tftidewell::Mailer() const { return notify_->mailer.get(); }
TPreviewer* Tftidewell::Previewer() const { return notify_->previewer.get(); }
IHotKey* Tftidewell::HotKey() const { return notify_->hotKey.get(); }

// Has to run before CreateNotifyForms and StartNotify, since both work on the struct made here. It
// fills the newsList callbacks, installs the system tray, player and hot key, and sets up the
// timers without starting them.
void Tftidewell::ConnectNotify()
{
    notify_.reset(new NotifyParts);
    // The real news list and preview page; tests put their own rows in.
    newsList.HasRows = [this] { return listModel_->Rows() > 0; };
    newsList.Focused = [this] { return dlist()->hasFocus(); };
    // Turns a row number into the id, link and title the commands need. A number the model has no
    // row for gives nullopt, which Current passes on and Selected leaves out of its result.
    const auto rowRef = [this](int row) -> std::optional<ListRowRef> {
        const ListRow* found = listModel_->Row(row);
        if (!found) return std::nullopt;
        return ListRowRef{found->Id, found->Link, found->Title};
    };
    newsList.Current = [this, rowRef] { return rowRef(CurrentListRow()); };
    newsList.Selected = [this, rowRef] {
        std::vector<ListRowRef> rows;
        for (int row : ListRowsWithCurrent())
            if (std::optional<ListRowRef> ref = rowRef(row)) rows.push_back(std::move(*ref));
        return rows;
    };
    newsList.Repaint = [this] { listModel_->Invalidate(); };
    newsList.NavigatePreview = [this](const QString& url) { browser_prev()->load(QUrl(url)); };
    SetTray(std::make_unique<Tray>());
    SetSoundPlayer(std::make_unique<SoundEffectPlayer>());
    SetHotKey(MakeSystemHotKey());

    // A tray click right after a minimise or restore is the tail of the same gesture.
    waitmini.setSingleShot(true);
    // For one second after AppMinimize or AppRestore the timer counts as active, and both tray
    // click handlers hand that to TrayClickAction.
    waitmini.setInterval(1000);
    connect(&waitmini, &QTimer::timeout, this, &Tftidewell::waitminiTimer);
    process_soundq.setInterval(500);
    connect(&process_soundq, &QTimer::timeout, this, &Tftidewell::process_soundqTimer);
    process_mailq.setInterval(1000);
    connect(&process_mailq, &QTimer::timeout, this, &Tftidewell::process_mailqTimer);
    // The starting interval. The preview commands shorten it to 10 ms to get a quick tick, and
    // each completed tick sets it again from PumpInterval().
    process_prevq.setInterval(1000);
    connect(&process_prevq, &QTimer::timeout, this, &Tftidewell::process_prevqTimer);
    ui_->dpbar->hide();
    ui_->dpicon->hide();

    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_dopop", &Tftidewell::a_dopopExecute},         {"a_switchpop", &Tftidewell::a_switchpopExecute},
        {"a_switchosd", &Tftidewell::a_switchosdExecute}, {"a_status", &Tftidewell::a_statusExecute},
        {"a_emailit", &Tftidewell::a_emailitExecute},     {"a_downloadprev", &Tftidewell::a_downloadprevExecute},
        {"a_openprev", &Tftidewell::a_openprevExecute},   {"a_delprev", &Tftidewell::a_delprevExecute},
        {"a_prevscan", &Tftidewell::a_prevscanExecute},   {"a_delproc", &Tftidewell::a_delprocExecute},
        {"a_initconf", &Tftidewell::a_initconfExecute},
    };
    // An action or menu the window does not have is skipped without an error, so a misspelt name
    // here shows up just as a command that does nothing.
    for (const auto& [name, handler] : handlers)
        if (QAction* action = Action(QString::fromLatin1(name))) connect(action, &QAction::triggered, this, handler);
    for (const char* menu : {"poptray", "mnsettings"})
        if (QMenu* found = Menu(QString::fromLatin1(menu)))
            connect(found, &QMenu::aboutToShow, this, &Tftidewell::poptrayPopup);
}

// Needs ConnectNotify to have run and dm_ and log_ to be set, as the mailer and previewer take
// references to them. The forms ask for the main window through the posted WM_SHOWMAIN, the same
// way as the tray and the hot key.
void Tftidewell::CreateNotifyForms()
{
    notify_->fpop = std::make_unique<Tfpop>(state_);
    languages_.Translate(notify_->fpop.get());
    connect(notify_->fpop.get(), &Tfpop::showMainRequested, this, [this] { port_.Post(WM_SHOWMAIN, 0, 0); });
    notify_->fosd = std::make_unique<Tfosd>(state_);
    notify_->fosd->SetStore(dm_.get());
    languages_.Translate(notify_->fosd.get());
    connect(notify_->fosd.get(), &Tfosd::showMainRequested, this, [this] { port_.Post(WM_SHOWMAIN, 0, 0); });
    connect(notify_->fosd.get(), &Tfosd::openLink, this, [this](const QString& link) { OpenLink(link.toStdString()); });
    notify_->fsende = std::make_unique<Tfsende>(state_, *this, EmailHistory, this);
    languages_.Translate(notify_->fsende.get());
    connect(notify_->fsende.get(), &Tfsende::openLink, this, [this](const QString& link) { OpenLink(link.toStdString()); });
    notify_->fprevscan = std::make_unique<Tfprevscan>(state_, *this, this);
    languages_.Translate(notify_->fprevscan.get());

    notify_->mailer = std::make_unique<TMailer>(state_, *dm_, *log_, [this] {
        // Runs on the sending thread, so it touches just the atomic flag and queues a call to the
        // window's thread. exchange returns the old value: if two sends end before the queued call
        // runs, the first sees false and schedules it, the second sees true and adds nothing.
        if (!notify_->mailPending.exchange(true))
            QMetaObject::invokeMethod(this, [this] {
                // Cleared before the delivery, not after it. An outcome that arrives while
                // DeliverOutcome runs then schedules a call of its own; with the order turned
                // round it could find the flag still set and stay undelivered.
                notify_->mailPending.store(false);
                notify_->mailer->DeliverOutcome();
            }, Qt::QueuedConnection);
    });
    notify_->previewView = std::make_unique<NotifyPreviewView>(*this);
    notify_->previewView->open_ = [this](const std::string& file) { OpenLink(file); };
    // The same hand-over as for mail, with one step more: once the download is delivered, the loop
    // in process_prevqTimer is told to quit, so that method goes on with the result already in
    // place.
    notify_->previewer = std::make_unique<TPreviewer>(state_, *log_, *notify_->previewView, [this] {
        if (!notify_->previewPending.exchange(true))
            QMetaObject::invokeMethod(this, [this] {
                notify_->previewPending.store(false);
                notify_->previewer->DeliverDownload();
                if (notify_->previewWait) notify_->previewWait->quit();
            }, Qt::QueuedConnection);
    });
}

void Tftidewell::StartNotify()
{
    process_soundq.start();
    process_mailq.start();
    process_prevq.start();
    // Zero stands for no hot key, and nothing is registered then.
    if (state_.Settings().globalhks != 0) notify_->hotKey->Set(state_.Settings().globalhks);
}

// The timers stop first so that no new tick starts work during the shutdown. Forms, mailer and
// previewer are tested because this may run before CreateNotifyForms. Ending the preview wait lets
// process_prevqTimer run on to its end, where it restarts its timer unless state_.Closing is set,
// so Closing has to be set before this call.
void Tftidewell::StopNotify()
{
    process_soundq.stop();
    process_mailq.stop();
    process_prevq.stop();
    if (notify_->previewer) notify_->previewer->Shutdown();
    if (notify_->previewWait) notify_->previewWait->quit();
    if (notify_->mailer) notify_->mailer->Shutdown();
    if (notify_->fosd) notify_->fosd->close();
    if (notify_->fpop) notify_->fpop->close();
}

// Replaces the player and connects the new one. The old player is destroyed by the assignment, and
// Qt drops its connections with it. SetTray and SetHotKey follow the same pattern, and all three
// need notify_ to exist.
void Tftidewell::SetSoundPlayer(std::unique_ptr<ISoundPlayer> player)
{
    notify_->player = std::move(player);
    connect(notify_->player.get(), &ISoundPlayer::finished, this, &Tftidewell::playitPlayAfter);
}

void Tftidewell::SetTray(std::unique_ptr<Tray> tray)
{
    notify_->tray = std::move(tray);
    connect(notify_->tray.get(), &Tray::clicked, this, &Tftidewell::trayiconClick);
    connect(notify_->tray.get(), &Tray::doubleClicked, this, &Tftidewell::trayiconDblClick);
    notify_->tray->SetMenu(Menu(QStringLiteral("poptray")));
}

void Tftidewell::SetHotKey(std::unique_ptr<IHotKey> hotKey)
{
    notify_->hotKey = std::move(hotKey);
    connect(notify_->hotKey.get(), &IHotKey::pressed, this, &Tftidewell::ghotkeyKeyDown);
}

void Tftidewell::OpenLink(const std::string& address)
{
    OpenURL(state_, UrlSpawner(), *this, address);
}

// ---------------------------------------------------------------------------------------------
// The pop-up, the ticker and the sounds

void Tftidewell::a_dopopExecute()
{
    const ReaderSettings& settings = state_.Settings();
    const NoticePlan plan = PlanNotices({state_.Closing, state_.Started, state_.Minimized, settings.popglobalallow,
                                         settings.osdglobalallow, settings.osdonlymini, settings.popsoundallow});
    if (!plan.Build) return;
    const PopupText text = BuildPopupText(state_, *dm_);
    // The pop-up's list and the ticker's lines are replaced as soon as a text is built, even when
    // no feed is to be notified. The return further down therefore leaves both holding the current
    // content without showing either.
    notify_->fpop->SetList(Qs(text.Html));
    notify_->fosd->data.clear();
    notify_->fosd->dataurl.clear();
    for (const std::string& line : text.Data) notify_->fosd->data.push_back(Qs(line));
    for (const std::string& link : text.DataUrl) notify_->fosd->dataurl.push_back(Qs(link));
    if (text.FeedsNotified == 0) return;
    if (plan.Popup) notify_->fpop->PopIt(settings.poptime, settings.popalpha, state_.NewCount);
    if (plan.Ticker)
        notify_->fosd->ShowOsd(settings.osdtime, settings.osdalpha, settings.osdcolor, settings.osdfontsize,
                               Qs(settings.osdfont));
    // New sounds join the end of the queue behind those still waiting; process_soundqTimer takes
    // them from the front one at a time.
    if (plan.Sounds)
        for (const std::string& name : RoundSounds(text.Sounds, settings.popplaymore, settings.popsound))
            SoundQueue.push_back(Qs(name));
}

void Tftidewell::a_switchpopExecute()
{
    // Qt switches a checkable action before it emits triggered, so isChecked() is already the
    // state the user chose.
    const bool on = Action(QStringLiteral("a_switchpop"))->isChecked();
    state_.ChangeSettings([on](ReaderSettings& settings) { settings.popglobalallow = on; });
}

void Tftidewell::a_switchosdExecute()
{
    const bool on = Action(QStringLiteral("a_switchosd"))->isChecked();
    state_.ChangeSettings([on](ReaderSettings& settings) { settings.osdglobalallow = on; });
    // The ticker goes back to its default place.
    if (dm_) dm_->WriteSysValue(std::string(StateKeys::OsdSavePos), "");
    // Switching on shows a sample line at once, with the current ticker settings and the home
    // address as its link. Switching off ends here, after the place has been cleared.
    if (!on) return;
    const ReaderSettings& settings = state_.Settings();
    notify_->fosd->data = QStringList{QStringLiteral("OSD Text ") + Qs(std::string(AppName))};
    notify_->fosd->dataurl = QStringList{Qs(state_.Services.Home)};
    notify_->fosd->ShowOsd(settings.osdtime, settings.osdalpha, settings.osdcolor, settings.osdfontsize,
                           Qs(settings.osdfont));
}

// Plays one queued sound at a time. With nothing to play the timer restarts and looks again in 500
// ms. Once a sound is started the timer stays off until the player's finished signal reaches
// playitPlayAfter. With "a" and "b" queued, "b" is taken 500 ms after "a" has finished. A player
// that never emits finished would hold up the queue.
void Tftidewell::process_soundqTimer()
{
    process_soundq.stop();
    if (state_.Closing || !state_.Started || SoundQueue.isEmpty() || notify_->player->Playing()) {
        process_soundq.start();
        return;
    }
    const std::string name = SoundQueue.takeFirst().toStdString();
    // The timer waits for the end of the play.
    notify_->player->Play(Qs(SoundFile(state_.AppDir, name)));
}

void Tftidewell::playitPlayAfter()
{
    if (!state_.Closing) process_soundq.start();
}

// ---------------------------------------------------------------------------------------------
// The tray

void Tftidewell::SetTrayIdle(const std::string& hint)
{
    // The state of the a_automat action picks the picture. When it is unchecked, the hint gets a
    // second line saying so, joined by the "\r" these texts use as a line break.
    if (Action(QStringLiteral("a_automat"))->isChecked()) {
        notify_->tray->SetPicture(QStringLiteral("tray-idle"));
        notify_->tray->SetHint(Qs(hint));
    } else {
        notify_->tray->SetPicture(QStringLiteral("tray-stopped"));
        notify_->tray->SetHint(Qs(hint + "\r" + Text("chstopped")));
    }
}

void Tftidewell::SetTrayGetting(const std::string& hint)
{
    notify_->tray->SetPicture(QStringLiteral("tray-getting"));
    // An empty hint changes the picture alone and leaves the hint that was there.
    if (!hint.empty()) notify_->tray->SetHint(Qs(hint));
}

void Tftidewell::SetTrayNew(const std::string& hint)
{
    notify_->tray->SetPicture(QStringLiteral("tray-new"));
    notify_->tray->SetHint(Qs(hint));
}

void Tftidewell::SetTrayHint(const std::string& hint)
{
    notify_->tray->SetHint(Qs(hint));
}

void Tftidewell::trayiconClick()
{
    if (TrayClickAction(false, waitmini.isActive(), state_.Minimized) == TrayClick::ShowMain)
        port_.Post(WM_SHOWMAIN, 0, 0);
}

void Tftidewell::trayiconDblClick()
{
    // showMinimized() does no bookkeeping here: it leads to a window state change, and changeEvent
    // then records the state and calls AppMinimize.
    if (TrayClickAction(true, waitmini.isActive(), state_.Minimized) == TrayClick::Minimize) showMinimized();
}

// Brings the check marks in line with the settings each time either menu opens. setChecked does
// not emit triggered, so the switch commands do not run and no setting is written back.
void Tftidewell::poptrayPopup()
{
    Action(QStringLiteral("a_switchpop"))->setChecked(state_.Settings().popglobalallow);
    Action(QStringLiteral("a_switchosd"))->setChecked(state_.Settings().osdglobalallow);
}

void Tftidewell::a_statusExecute()
{
    if (!dm_) return;
    const auto count = [this](CountTable table, CountCondition condition) {
        return std::to_string(dm_->CountRows(table, condition));
    };
    // Four counts with "\r" between them and a line holding "-" between items and feeds. The
    // balloon gets a copy with "\n" instead, while the message box gets the "\r" form. The
    // callback keeps its own copy of the text, so it does not depend on this method's locals.
    const std::string text = Text("totalmsgs") + ": " + count(CountTable::fdata, CountCondition::NotDeleted) + "\r" +
                             Text("unreaded") + ": " + count(CountTable::fdata, CountCondition::Unread) + "\r-\r" +
                             Text("totalfeeds") + ": " + count(CountTable::feeds, CountCondition::None) + "\r" +
                             Text("totalfolders") + ": " + count(CountTable::cats, CountCondition::None);
    QString balloon = Qs(text);
    balloon.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Without a tray the same lines come in a box.
    notify_->tray->ShowBalloon(Qs(ProductTitle()), balloon, 10, [this, text](const QString&, const QString&) {
        ShowMessageDialog(state_, *this, ProductTitle() + "\r\r" + text, MsgDlgType::Information, {MsgDlgBtn::OK});
    });
}

// ---------------------------------------------------------------------------------------------
// Minimise and restore, the program messages, the hot key

void Tftidewell::changeEvent(QEvent* event)
{
    // The base class handles the event first, so the window's own state is up to date when it is
    // judged below.
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    switch (WindowStateChange(isMinimized(), isVisible(), state_.Minimized, notify_ && notify_->comingBack)) {
    case StateChange::GoDown:
        // oldState() is the state before this change, such as maximised, which the window itself
        // no longer reports reliably once it is hidden. State and geometry have to be kept before
        // AppMinimize, which may queue the hiding.
        notify_->comeBackState = ComeBackState(static_cast<QWindowStateChangeEvent*>(event)->oldState(), windowState());
        notify_->comeBackNormal = normalGeometry();
        AppMinimize();
        break;
    case StateChange::ComeBack:
        AppRestore();
        break;
    case StateChange::StayUp:
        // The window manager's word from before it showed the window again: the click brought it
        // back, so it asks once more, or it would stay an icon the tray no longer holds.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        break;
    case StateChange::None:
        break;
    }
}

void Tftidewell::AppMinimize()
{
    // Set before the hiding is queued, because the queued call reads it again.
    state_.Minimized = true;
    waitmini.start();
    // With a tray the window goes there; without one it stays minimised where the desktop shows it.
    if (!state_.Settings().showintbmini && notify_->tray->Available())
        QMetaObject::invokeMethod(this, [this] {
            // The hiding waits until the current state change has been handled. By then the window
            // may have been restored, and hiding it without asking Minimized again would make a
            // window vanish that the user has just brought back.
            if (state_.Minimized) hide();
        }, Qt::QueuedConnection);
    // While feeds are being fetched the tray keeps the picture and hint it has.
    if (!state_.Getting) SetTrayIdle(ProductTitle());
}

// Reached from changeEvent for a shown window and from ShowMainWindow for a hidden one. It starts
// waitmini again, so tray clicks just after a restore are recognised too.
void Tftidewell::AppRestore()
{
    state_.Minimized = false;
    waitmini.start();
    port_.Post(WM_CLOSESPLASH, 0, 0);
}

void Tftidewell::waitminiTimer()
{
    waitmini.stop();
}

void Tftidewell::WMCloseSplash()
{
    if (!fstart_) return;
    fstart_->close();
    fstart_->hide();
}

void Tftidewell::WMShowMain()
{
    ShowMainWindow();
}

// Brings the window back from the tray, the taskbar or behind other windows, and closes the
// ticker. The steps depend on their order: geometry, window state, the comingBack mark, show(),
// then the watch.
void Tftidewell::ShowMainWindow()
{
    if (notify_->fosd) notify_->fosd->close();
    if (state_.Minimized || isMinimized()) {
        // Back as it went down, also where the window manager dropped the state of the window hidden
        // in the tray: the normal geometry first, which a maximised state keeps for later.
        const Qt::WindowStates state = ComeBackState(state_.Minimized ? notify_->comeBackState : Qt::WindowStates(), windowState());
        // Applies when the window is to return to a special state that the window manager has
        // dropped. A window maximised over an 800x600 normal size, now reported as plain, first
        // gets 800x600 and then becomes maximised, so a later un-maximise finds that size. If the
        // state is still reported, or the window was a normal one, the geometry is left alone.
        if (state && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
            notify_->comeBackNormal.isValid())
            setGeometry(notify_->comeBackNormal);
        // The state change of a shown window restores through AppRestore; a hidden one does here.
        setWindowState(state);
        if (state_.Minimized) AppRestore();
    }
    // A window hidden in the tray comes back; until the window manager shows it, what it says of
    // the window may still be the state it went down in.
    if (!isVisible()) {
        // Set before show(), because state changes delivered during or soon after it must already
        // find the mark in changeEvent. A watch left from an earlier showing is destroyed by the
        // assignment, and its event filter goes with it.
        notify_->comingBack = true;
        notify_->comingBackWatch = std::make_unique<ExposedWatch>([this] { notify_->comingBack = false; });
    }
    show();
    // The native window may not exist before show(), so the filter is installed after it. The
    // first real exposure clears comingBack, and from then on a minimise is taken at its word
    // again.
    if (notify_->comingBack && windowHandle()) windowHandle()->installEventFilter(notify_->comingBackWatch.get());
    raise();
    activateWindow();
}

void Tftidewell::ComeForwardFor(SingleInstance& instance)
{
    // Not made normal: a maximised window stays maximised.
    connect(&instance, &SingleInstance::activateRequested, this, &Tftidewell::ShowMainWindow);
}

void Tftidewell::ghotkeyKeyDown()
{
    if (state_.Minimized) {
        port_.Post(WM_SHOWMAIN, 0, 0);
        return;
    }
    raise();
    activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Mail

void Tftidewell::QueueMail(const std::string& entry)
{
    notify_->mailer->Enqueue(entry);
}

// The timer is off while Tick runs, so ticks cannot overlap and the second counts from the end of
// the work. After closing has begun it is not started again.
void Tftidewell::process_mailqTimer()
{
    process_mailq.stop();
    notify_->mailer->Tick();
    if (!state_.Closing) process_mailq.start();
}

// Returns true when the mail has been queued, which does not mean it has been sent;
// process_mailqTimer takes care of that later. A cancelled dialog or an empty address gives false
// and queues nothing.
bool Tftidewell::SendItemByMail(int32_t itemId, const std::string& title, const std::string& link)
{
    Tfsende& dialog = *notify_->fsende;
    dialog.Prepare(Qs(title), Qs(link));
    if (dialog.exec() != QDialog::Accepted || dialog.Address().isEmpty()) return false;
    QueueMail(TMailer::HandSentEntry(itemId, dialog.Address().toStdString()));
    return true;
}

void Tftidewell::a_emailitExecute()
{
    if (!newsList.Current) return;
    const std::optional<ListRowRef> row = newsList.Current();
    if (!row) return;
    // The dialog stands at the right edge of the item's header, left of its buttons.
    Tfsende& dialog = *notify_->fsende;
    dialog.adjustSize();
    const QPoint corner = ui_->msg_header->mapToGlobal(QPoint(ui_->msg_header->width(), 0));
    // adjustSize has to come first, as the width counts here. With the header's right edge at
    // 1000, a dialog 300 wide and a button panel 120 wide, the dialog's left edge lands at 580.
    dialog.move(corner.x() - dialog.width() - ui_->btpanel->width(), corner.y());
    // If the link cannot be decoded, it is passed on as it stands.
    SendItemByMail(row->Id, row->Title, URLDecode(row->Link).value_or(row->Link));
}

// ---------------------------------------------------------------------------------------------
// Previews

bool Tftidewell::PreviewsQueued() const
{
    // Can be asked at any stage of the start: without notify_ or the previewer the answer is that
    // nothing is queued.
    return notify_ && notify_->previewer && notify_->previewer->Queued() > 0;
}

void Tftidewell::ClearPreviewQueue()
{
    if (notify_->previewer) notify_->previewer->Clear();
}

QString Tftidewell::ProgressHint() const
{
    return ui_->dpicon->toolTip();
}

bool Tftidewell::PreviewProgressShown() const
{
    // isHidden() tells whether the bar itself was hidden. isVisible() would also be false while
    // the whole window is in the tray, and the progress would then seem to have ended.
    return !ui_->dpbar->isHidden();
}

void Tftidewell::ShowPreviewProgress(bool show)
{
    ui_->dpbar->setVisible(show);
    ui_->dpicon->setVisible(show);
    UpdateActionStates();
}

void Tftidewell::process_prevqTimer()
{
    process_prevq.stop();
    TPreviewer& previewer = *notify_->previewer;
    if (state_.Started && !state_.Closing) {
        const int queued = static_cast<int>(previewer.Queued());
        QProgressBar* bar = ui_->dpbar;
        // The bar counts ticks, not finished pages. With 3 queued it starts at 1 of 3 and moves to
        // 2 on the next tick; if the queue has meanwhile grown to 5, it starts again at 1 of 5.
        // The maximum is set before the value because QProgressBar ignores a value outside its
        // range.
        if (!bar->isHidden()) {
            bar->setValue(bar->value() + 1);
            if (bar->maximum() < queued) {
                bar->setMaximum(queued);
                bar->setValue(1);
            }
        } else if (queued > 0) {
            bar->setMaximum(queued);
            bar->setValue(1);
            ShowPreviewProgress(true);
        }
        if (previewer.Tick() && previewer.Downloading()) {
            // The window stays responsive while the page comes; the pump's timer stays off.
            QEventLoop wait;
            notify_->previewWait = &wait;
            // The loop ends through the queued delivery or through StopNotify. A quit() sent
            // before exec() has no effect, so the conditions are asked again right before waiting.
            if (previewer.Downloading() && !state_.Closing) wait.exec();
            notify_->previewWait = nullptr;
        }
        if (previewer.Queued() == 0 && !bar->isHidden()) ShowPreviewProgress(false);
    }
    // Asked again because closing may have begun while the loop above was running.
    if (state_.Closing) return;
    process_prevq.setInterval(previewer.PumpInterval());
    process_prevq.start();
}

void Tftidewell::ShowPreviewOnPage(int32_t itemId, const std::string& link, const std::string& title)
{
    notify_->previewer->ShowOnPage(itemId, link, title);
    // On a running timer this also restarts the count, so the next tick comes in about 10 ms.
    // While the pump waits for a download its timer is off; this does not start it, and the pump
    // sets its own interval when it is done.
    process_prevq.setInterval(10);
}

void Tftidewell::a_downloadprevExecute()
{
    if (!newsList.HasRows || !newsList.HasRows() || !newsList.Selected) return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    for (const ListRowRef& row : newsList.Selected()) notify_->previewer->Download(row.Id, row.Link, row.Title);
    QApplication::restoreOverrideCursor();
    process_prevq.setInterval(10);
}

void Tftidewell::a_openprevExecute()
{
    if (!newsList.HasRows || !newsList.HasRows() || !newsList.Current) return;
    const std::optional<ListRowRef> row = newsList.Current();
    if (!row) return;
    notify_->previewer->OpenInBrowser(row->Id, row->Link, row->Title);
    process_prevq.setInterval(10);
}

void Tftidewell::a_delprevExecute()
{
    // Unlike the other preview commands, this one also asks for the keyboard focus to be in the
    // list, and does nothing without it.
    if (!newsList.HasRows || !newsList.HasRows() || !newsList.Focused || !newsList.Focused() || !newsList.Selected)
        return;
    if (state_.KeepsNothing) {
        ShowMessageDialog(state_, *this, NoFilesText(state_), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    std::vector<int32_t> ids;
    for (const ListRowRef& row : newsList.Selected()) ids.push_back(row.Id);
    DeletePreviews(state_, ids);
    if (newsList.Repaint) newsList.Repaint();
    QApplication::restoreOverrideCursor();
}

void Tftidewell::a_prevscanExecute()
{
    notify_->fprevscan->exec();
    if (newsList.Repaint) newsList.Repaint();
}

// ---------------------------------------------------------------------------------------------
// Pruning and the reset

namespace {

// The feed nodes as pruning walks them, found again by key at each feed's turn.
class PruneHost final : public IPruneHost {
public:
    explicit PruneHost(Tftidewell& window) : window_(window) {}
    bool NodeExists(const std::string& key) override
    {
        return window_.FindNodeByKind(NodeFeed, key) != nullptr;
    }
    // Lets the user work on during a long pruning, so nodes may disappear between two feeds. That
    // is why feeds are identified by key here and NodeExists looks each one up afresh.
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread) override
    {
        window_.UpdateFeedCounts(feedId, total, unread);
    }

private:
    Tftidewell& window_;
};

} // namespace

void Tftidewell::delproclaunchTimer()
{
    delproclaunch.stop();
    // The timer stops itself, so each start gives one check. Pruning on its own happens just while
    // the window is minimised and autoclean is on; otherwise this turn is passed over.
    if (state_.Minimized && state_.Settings().autoclean) a_delprocExecute();
}

void Tftidewell::a_delprocExecute()
{
    if (state_.Getting || !dm_) return;
    // The keys and counts first, from the folders root to the tree's last node; the rows are
    // worked through afterwards, with events between them.
    std::vector<PruneFeed> feeds;
    // Copies what pruning needs out of the nodes, so no node pointer is held while events run.
    // Without a folders root the list stays empty.
    for (TreeNode* node = FoldersNode(); node; node = FeedTreeModel::Next(node))
        if (node->Data.Kind == NodeFeed)
            feeds.push_back({node->Data.Key, node->Data.Total, node->Data.Unread, node->Data.Caption});
    PruneHost host(*this);
    PruneOldItems(state_, *dm_, *log_, feeds, host);
}

void Tftidewell::a_initconfExecute()
{
    if (!saver_) return;
    // The callback empties the window's view of the data. The focus moves to the root and
    // LastShownNode is cleared before any children are deleted, so neither is left on a node that
    // is gone. The fixed nodes themselves stay, with both counts at zero, and one that does not
    // exist is skipped.
    const bool reset = ResetDatabase(state_, *log_, *this, *saver_, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FocusTreeNode(RootNode());
        RefreshNewsList();
        LastShownNode = nullptr;
        for (TreeNode* node : {AllItemsNode(), ActiveFeedsNode(), MarkedNode(), FavouritesNode(), FoldersNode()}) {
            if (!node) continue;
            Tree().DeleteChildren(node);
            tvx()->expand(Tree().IndexOf(node));
            SetNodeCounts(node, 0, 0);
        }
        QApplication::restoreOverrideCursor();
    });
    // A file the reset could not delete yet, which the next save deletes.
    ReportSaveFailures(false);
    if (reset) UpdateActionStates();
}

} // namespace tidewell
