// Creation of the main window, the start-up sequence, the table files and the ways into
// shutdown.
#include "ui/main/utidewell.h"

#include "ui/main/NewsListModel.h"

#include "ui_utidewell.h"

#include "platform/Files.h"
#include "platform/MemoryStatus.h"
#include "ui/BusyCursor.h"
#include "ui/ports/Dialogs.h"
#include "ui/main/Actions.h"
#include "ui/ports/PendingFiles.h"
#include "ui/QtText.h"
#include "ui/TidewellApplication.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/umobilep.h"
#include "ui/exchange/uonlinecat.h"
#include "ui/exchange/uprogress.h"
#include "ui/exchange/utop.h"
#include "ui/dialogs/uafilter.h"
#include "ui/dialogs/usetup.h"
#include "ui/status/uend.h"
#include "ui/status/ulog.h"
#include "ui/dialogs/usrc.h"
#include "ui/status/ustart.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>

namespace tidewell {

namespace {

// Status keys of the seven tables, in ReaderTableNames' order: while loading, while saving.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TableStatus = {{
    {"msg2", "msg4"},
    {"msg3", "msg5"},
    {"msg8", "msg7"},
    {"msg10", "msg9"},
    {"msg14", "msg15"},
    {"msg16", "msg17"},
    {"msg18", "msg19"},
}};

constexpr size_t ReaderTableIndex(std::string_view name)
{
    return static_cast<size_t>(std::find(ReaderTableNames.begin(), ReaderTableNames.end(), name) -
                               ReaderTableNames.begin());
}

QString WithSlash(QString folder)
{
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

// A plain line list; nothing when the file cannot be read.
std::optional<QStringList> ReadLines(const std::string& path)
{
    QFile file(Qs(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringList lines;
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        lines.push_back(line);
    }
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

bool WriteLines(const std::string& path, const QStringList& lines)
{
    std::string content;
    for (const QString& line : lines) content += line.toStdString() + "\n";
    return tw::ReplaceFileContent(path, content);
}

} // namespace

Tftidewell::Tftidewell(ReaderState& state, ProgramOptions options, QWidget* parent)
    : QMainWindow(parent), state_(state), options_(std::move(options)), ui_(std::make_unique<Ui::Tftidewell>()),
      registry_(options_.RegistryFile.isEmpty() ? ConfigFolder() + QStringLiteral("tidewell.ini")
                                                : options_.RegistryFile),
      port_([this] { PortWoken(); })
{
    ui_->setupUi(this);
    log_ = std::make_unique<ReaderLog>(state_, clock_, *this, [this] { LogNotified(); });
    appDir_ = WithSlash(options_.AppDir.isEmpty() ? Qs(DefaultAppDir()) : options_.AppDir);

    ui_->pbdown->hide();
    ui_->pbicon->hide();

    starter.setSingleShot(true);
    starter.setInterval(10);
    connect(&starter, &QTimer::timeout, this, &Tftidewell::starterTimer);
    gettimer.setInterval(5000);
    connect(&gettimer, &QTimer::timeout, this, &Tftidewell::gettimerTimer);
    process_feedq.setInterval(1000);
    connect(&process_feedq, &QTimer::timeout, this, &Tftidewell::process_feedqTimer);
    autoliveu.setSingleShot(true);
    autoliveu.setInterval(20000);
    connect(&autoliveu, &QTimer::timeout, this, &Tftidewell::autoliveuTimer);
    wheelchange.setSingleShot(true);
    wheelchange.setInterval(250);
    connect(&wheelchange, &QTimer::timeout, this, [this] { ShowDetail(); });
    delproclaunch.setSingleShot(true);
    delproclaunch.setInterval(5000);
    connect(&delproclaunch, &QTimer::timeout, this, &Tftidewell::delproclaunchTimer);
    ConnectWebServer();

    // The built-in language first: the actions take their captions from it.
    languages_.Select(0, state_.Texts);
    CreateActions();
    ConnectExchange();
    ConnectSetup();
    SetupLayout();
    ConnectDiscovery();
    ConnectTree();
    ConnectList();
    ConnectContent();
    ConnectItems();
    ConnectEdit();
    ConnectNotify();
    ConnectStatus();
    ConnectMobileProfiles();
    ConnectOnlineCatalogue();
    ConnectProps();
    try {
        InstallPendingFiles(appDir_);
        languages_.ScanFolder(appDir_ + QStringLiteral("lng"));
        CreateLanguageMenu();

        sto.Restore(registry_);
        const std::string stored = sto.Value("sel_lng");
        const int32_t storedIndex = SettingInteger(stored).value_or(0);
        const std::string argument = options_.Arguments.isEmpty() ? "" : options_.Arguments.front().toStdString();
        const int32_t index = StartLanguageIndex(storedIndex, argument, englishIndex_, languages_.Count());
        if (languages_.Select(index, state_.Texts)) languageGroup_->actions().at(index)->setChecked(true);
        state_.LanguageIndex = index;
        qtTexts_.Load(languages_.At(languages_.Selected()).Id);
        // Texts that came from the built-in language before the choice.
        for (QAction* action : actions()) {
            const std::string name = action->objectName().toStdString();
            for (const ActionDef& def : ActionTable)
                if (def.Name == name) {
                    if (!def.CaptionKey.empty()) action->setText(Qs(Text(def.CaptionKey)));
                    if (!def.HintKey.empty()) action->setToolTip(Qs(Text(def.HintKey)));
                }
        }
        if (QMenu* go = Menu(QStringLiteral("poplistgo"))) go->setTitle(Qs(Text("gotomenu")));
        languages_.Translate(this);
        ApplyBarTexts();

        RestoreLayout();
    } catch (const std::exception&) {
        // A failure here leaves the rest of the preparation out, without a message.
    }
    if (auto* app = TidewellApplication::Instance())
        app->SetExceptionHandler([this](const std::string& message) { AppException(message); });
}

Tftidewell::~Tftidewell()
{
    // The focus leaves the window's controls while QWidget ends them, after this part is gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    if (auto* app = TidewellApplication::Instance()) app->SetExceptionHandler({});
    // A save that waits for a moment of this window's loop, which runs no more, would keep the
    // workers' gate closed while they are joined.
    if (saver_) saver_->Interrupt();
    state_.Gate.AfterChanges({});
    slots_.reset();
    // A save that runs ends first; its report would find no window.
    saver_.reset();
}

void Tftidewell::CreateLanguageMenu()
{
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    for (int32_t i = 0; i < languages_.Count(); ++i) {
        QAction* item = ui_->sel_lng->addAction(languages_.At(i).Name);
        item->setCheckable(true);
        item->setData(i);
        languageGroup_->addAction(item);
        connect(item, &QAction::triggered, this, [this, i] { sel_lngClick(i); });
    }
    englishIndex_ = languages_.IndexOfId(EnglishLanguageId);
}

void Tftidewell::CreateForms()
{
    try {
        dm_ = std::make_unique<Tdm>(state_, *log_, *this);
        listModel_->SetDataModule(dm_.get());
        fstart_ = std::make_unique<Tfstart>();
        languages_.Translate(fstart_.get());
        fstart_->show();
        fstart_->raise();
        StartStatus("startinit");
        fend_ = std::make_unique<Tfend>(StopWaiting);
        languages_.Translate(fend_.get());
        flog_ = std::make_unique<Tflog>();
        languages_.Translate(flog_.get());
        ShowNewLogLines();
        CreateNotifyForms();
        if (OnCreateForms) OnCreateForms();
    } catch (const std::exception& e) {
        FailStart(StartFailureText(e.what()));
        return;
    }
    // The start-up sequence runs once the event loop does.
    starter.start();
}

void Tftidewell::StartStatus(std::string_view key)
{
    startStep_ = key;
    if (fstart_) fstart_->ShowStatus(Qs(Text(key) + "..."));
}

void Tftidewell::EndStatus(std::string_view key)
{
    if (fend_) fend_->ShowStatus(Qs(Text(key) + "..."));
}

void Tftidewell::starterTimer()
{
    starter.stop();
    try {
        StartSequence();
    } catch (const std::exception& e) {
        FailStart(StartFailureText(e.what()));
    }
}

std::string Tftidewell::StartFailureText(const std::string& reason) const
{
    std::string text = Text("errstart") + "\r" + Text(startStep_) + "\r\r" + reason;
    if (startStep_ == "startsaver") text += "\r\r" + Text("errsaverstart");
    return text + "\r\r" + Text("errstartend");
}

void Tftidewell::FailStart(const std::string& text)
{
    // A start cut short leaves no half-started window: it says what failed and ends. The user
    // has changed nothing yet, and the tables may be read in part: nothing is written.
    startFailed_ = true;
    hide();
    if (fstart_) fstart_->hide();
    AddLog(2, text);
    a_exitExecute();
}

void Tftidewell::StartSequence()
{
    setWindowTitle(QString::fromUtf8(AppName.data(), AppName.size()) + ' ' +
                   QString::fromUtf8(AppVersion.data(), AppVersion.size()));
    std::optional<BusyCursor> busy(std::in_place);
    sto.SetInteger("sel_lng", state_.LanguageIndex);

    StartStatus("msg6");
    state_.LanguageId = Text("languageid");
    state_.TodayDate = NowStamp(clock_).substr(0, 8);
    state_.YesterdayDate = NowStampPlusDays(clock_, -1).substr(0, 8);
    state_.LoadLocalizedNames();
    // The built-in user agent names this system, also when no table or setting is read later; a
    // stored one replaces it.
    state_.ChangeSettings([](ReaderSettings& settings) { settings.httpuseragent2 = DefaultUserAgent(OsVersionText()); });

    state_.StartStamp = NowStamp(clock_);
    const std::string userDir = options_.UserDir.isEmpty() ? DefaultUserDir() : options_.UserDir.toStdString();
    std::string problem;
    if (!state_.SetFolders(appDir_.toStdString(), userDir, &problem)) {
        busy.reset();
        // The folders it tried to make; the paths stay beside the program when the first fails.
        std::string text = Text("err9") + "\r";
        for (const std::string& folder : state_.UserFolders()) text += "\r" + folder;
        FailStart(text + (problem.empty() ? "" : "\r\r" + problem) + "\r\r" + Text("errstartend"));
        return;
    }

    // Help: an HTML folder per language, English when the language has none.
    helpFile_ = appDir_ + QStringLiteral("hlp/tidewell2") + Qs(state_.LanguageId) + QStringLiteral("/index.html");
    if (!QFile::exists(helpFile_)) helpFile_ = appDir_ + QStringLiteral("hlp/tidewell2en/index.html");
    if (!QFile::exists(helpFile_)) helpFile_.clear();
    Action(QStringLiteral("a_help"))->setEnabled(!helpFile_.isEmpty());
    Action(QStringLiteral("a_help2"))->setEnabled(!helpFile_.isEmpty());

    a_loaddbExecute();
    state_.KeepsNothing = LoadStopped();
    if (state_.KeepsNothing)
        pageFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tidewell-XXXXXX"));
    StartStatus("startsaver");
    TrackTableFiles();

    StartStatus("settinguptree");
    BuildTree();
    FocusTreePosition(state_.Settings().lasttvpos);
    StartStatus("startingup");
    UpdateActionStates();
    if (state_.Settings().tcpserver) {
        StartStatus("startingtcps");
        StartWebServer();
    }
    StartStatus("loadingfilters");
    LoadFilters(state_, *log_);
    StartStatus("loadingactions");
    LoadActions(state_, *this);

    state_.Started = true;
    // Counted before the node is shown: the marked items' node shows its counts then.
    RefreshMarkedCounts();
    ShowFocusedNode();
    StartStatus("done");
    fstart_->hide();
    // Once more from the event loop: a window system may map the screen only after this hide.
    port_.Post(WM_CLOSESPLASH, 0, 0);
    busy.reset();

    AddLog(0, Text("allready_started"));
    AddLog(0, Text("dbpath") + ": " + state_.DataDir);

    process_feedq.start();
    gettimer.start();
    StartNotify();
    SetTrayIdle(std::string(AppName) + " " + std::string(AppVersion));
    if (state_.Settings().startm && !isMinimized()) showMinimized();

    try {
        // The wizard's run is what marks the first start as done. A session that keeps nothing
        // would lose the feeds it adds, and the mark too.
        if (!LoadStopped() && dm_->ReadSysValue(std::string(StateKeys::FirstStart)).empty() && RunFirstStartWizard())
            dm_->WriteSysValue(std::string(StateKeys::FirstStart), "no");
    } catch (const std::exception&) {
    }
}

void Tftidewell::a_loaddbExecute()
{
    // A save cut short after it recorded its new files is finished before any table is read:
    // the tables then come from one save, never from two.
    const InterruptedSave interrupted = TableSaver::FinishInterruptedSave(state_.DataDir);
    switch (interrupted.Ended) {
    case InterruptedSave::End::None:
        break;
    case InterruptedSave::End::Finished:
        AddLog(1, "The tables' last save, cut short, was finished");
        break;
    case InterruptedSave::End::Discarded:
        AddLog(4, Text("errdbload") + "\r" + interrupted.Message);
        break;
    case InterruptedSave::End::Failed:
        // The files may come from two saves: none is read, and so none is written.
        state_.LoadStoppedAt = ReaderState::LoadStop::SaveRecord;
        AddLog(2, Text("errdbload") + "\r" + interrupted.Message + "\r\r" + Text("errdbnokeep"));
        return;
    }
    std::vector<SetAsideFile> asides;
    for (size_t i = 0; i < ReaderTableNames.size(); ++i)
        if (!LoadTableFile(i, asides)) return;
    // The load went through: each file set aside says so, and that its table is saved.
    for (const SetAsideFile& aside : asides) AddLog(2, aside.Damage + "\r\r" + Text("errdbaside") + "\r" + aside.Name);
    // Counts of items that no file holds would stand beside an empty item table.
    if (tableFiles_[ReaderTableIndex("fdata")] != FileState::Loaded &&
        tableFiles_[ReaderTableIndex("feeds")] == FileState::Loaded)
        dm_->ClearFeedCounts();
    // New feeds never take an id that items, filter choices or deleted checksums still name.
    if (tableFiles_[ReaderTableIndex("feeds")] != FileState::Loaded) dm_->KeepNamedFeedIds();
    // What the loads freed (the tables' previous parts, read buffers) goes back to the system.
    tw::TrimHeap();
    settingsRead_ = LoadSettings(*dm_, state_, *log_);
    StartStatus("loaduhst");
    LoadHistories();
    StartStatus("setsfonts");
    ApplyListFonts();
    StartStatus("startingup");
}

bool Tftidewell::LoadTableFile(size_t i, std::vector<SetAsideFile>& asides)
{
    const std::string name(ReaderTableNames[i]);
    const std::string file = state_.DataDir + name + ".dat";
    // Only a free name means a table without a file; whatever stands there is read, or fails to
    // be.
    if (!tw::NameTaken(file)) {
        tableFiles_[i] = FileState::Absent;
        return true;
    }
    StartStatus(TableStatus[i].first);
    vellum::TVellumTable& table = *dm_->TableNamed(name);
    try {
        table.Close();
        table.LoadFromFile(file);
        table.Open();
        dm_->FitColumns(name);
        dm_->RenewIndexes(name);
        tableFiles_[i] = FileState::Loaded;
        // What the start changes from here on (counts of items no file holds, the feeds' next
        // id) is saved.
        try {
            loadedEdits_[i] = table.EditCount();
        } catch (const std::exception&) {
            loadedEdits_[i].reset();
        }
    } catch (const vellum::EVellumDamagedStream& e) {
        // The damaged file goes aside under a name of its own, and the table starts empty and is
        // saved as any other: what the session adds is not lost with it.
        const std::string damage = Text("errdbload") + "\r" + file + "\r\r" + e.what();
        const std::string aside = SetAsideName(file);
        if (aside.empty()) {
            tableFiles_[i] = FileState::Failed;
            StopLoad(damage, asides);
            return false;
        }
        try {
            table.Open();
        } catch (const std::exception& opening) {
            // A table that cannot even be opened empty is not written: the load ends here. Its
            // damage is the stop's own text.
            tableFiles_[i] = FileState::Failed;
            asides.push_back({std::string(), aside});
            StopLoad(damage + "\r\r" + opening.what(), asides);
            return false;
        }
        tableFiles_[i] = FileState::SetAside;
        asides.push_back({damage, aside});
    } catch (const std::exception& e) {
        // A version this build does not read, a file that cannot be read, memory that ran out:
        // the file may load elsewhere or later. It stays as it is, and the load ends here, so that
        // neither it nor the files after it are written over.
        tableFiles_[i] = FileState::Failed;
        StopLoad(Text("errdbload") + "\r" + file + "\r\r" + e.what() + "\r\r" + Text("errdbkept"), asides);
        return false;
    }
    return true;
}

void Tftidewell::StopLoad(std::string text, const std::vector<SetAsideFile>& asides)
{
    // The session keeps nothing, the tables of the files set aside neither: one box says so for
    // all of them, and why each was set aside goes into the log alone.
    state_.LoadStoppedAt = ReaderState::LoadStop::TableFile;
    if (!asides.empty()) text += "\r\r" + Text("errdbasidestop");
    for (const SetAsideFile& aside : asides) {
        if (!aside.Damage.empty()) AddLog(3, aside.Damage);
        text += "\r" + aside.Name;
    }
    AddLog(2, text + "\r\r" + Text("errdbnokeep"));
}

bool Tftidewell::LoadStopped() const
{
    return std::any_of(tableFiles_.begin(), tableFiles_.end(),
                       [](FileState file) { return file == FileState::NotRead || file == FileState::Failed; });
}

std::string Tftidewell::FeedsRefused() const
{
    return LoadStopped() ? NoFeedsText(state_) : std::string();
}

bool Tftidewell::MayAddFeeds()
{
    const std::string why = FeedsRefused();
    if (why.empty()) return true;
    ShowMessageDialog(state_, *this, why, MsgDlgType::Warning, {MsgDlgBtn::OK});
    return false;
}

std::string Tftidewell::SetAsideName(const std::string& file) const
{
    const std::string base = file + ".damaged-" + NowStamp(clock_);
    for (int n = 1; n < 100; ++n) {
        const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        // Never over a file already there.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        tw::FlushFolder(state_.DataDir);
        return aside;
    }
    return {};
}

void Tftidewell::LoadHistories()
{
    // A history that cannot be read ends the reading of the histories, without a message.
    for (auto [name, lines, fileState] : {std::tuple{"urlhst.dat", &UrlHistory, &urlHistoryFile_},
                                          std::tuple{"emailhst.dat", &EmailHistory, &emailHistoryFile_}}) {
        const std::string path = state_.DataDir + name;
        if (!tw::FileExists(path)) {
            *fileState = FileState::Absent;
            continue;
        }
        std::optional<QStringList> read = ReadLines(path);
        if (!read) {
            *fileState = FileState::Failed;
            return;
        }
        *lines = std::move(*read);
        *fileState = FileState::Loaded;
    }
}

void Tftidewell::SaveHistories()
{
    for (auto [name, lines, fileState] : {std::tuple{"urlhst.dat", &UrlHistory, &urlHistoryFile_},
                                          std::tuple{"emailhst.dat", &EmailHistory, &emailHistoryFile_}}) {
        // A history never read is not written over.
        if (*fileState != FileState::Absent && *fileState != FileState::Loaded) continue;
        if (!WriteLines(state_.DataDir + name, *lines)) return;
    }
}

void Tftidewell::a_savedbExecute()
{
    EndStatus("savingreg");
    // Settings that were never read would overwrite the stored ones with the defaults.
    if (settingsRead_) SaveSettings(*dm_, state_, *this, *log_);
    SaveLayout();
    // After a stopped load no table is written, and a save would at most finish one that another
    // run left (or fail once more at its record): none is tried.
    if (saver_ && !LoadStopped()) {
        saver_->SaveNow([this](std::string_view table) {
            for (size_t i = 0; i < ReaderTableNames.size(); ++i)
                if (ReaderTableNames[i] == table) EndStatus(TableStatus[i].second);
        });
        ReportSaveFailures(true);
    }
    SaveHistories();
}

// ---------------------------------------------------------------------------------------------
// Saves while the program runs

void Tftidewell::TrackTableFiles()
{
    // New files that a killed run's saves left: no save of this run owns any yet.
    TableSaver::RemoveLeftoverFiles(state_.DataDir);
    if (OnSaverStart) OnSaverStart();
    // The tables are written from now on; a table whose file was not read never is.
    // The saver checks its copies between two events of this loop, where no change of the
    // window's is half made.
    saver_ = std::make_unique<TableSaver>(
        state_.DataDir, [this] { QMetaObject::invokeMethod(this, [this] { TablesSaved(); }, Qt::QueuedConnection); },
        &state_.Gate,
        [this](std::function<void()> check) { QMetaObject::invokeMethod(this, std::move(check), Qt::QueuedConnection); });
    // After a stopped load the tables read would take in what depends on those not read: the
    // feeds' counts of items that are not there, new rows' ids and folder numbers that rows of
    // the unread files hold. None is written: the files stay as one whole.
    const bool keeps = !LoadStopped();
    for (size_t i = 0; keeps && i < ReaderTableNames.size(); ++i) {
        const std::string_view name = ReaderTableNames[i];
        if (tableFiles_[i] == FileState::Absent || tableFiles_[i] == FileState::SetAside) saver_->Track(name, std::nullopt);
        // A loaded file holds the table as its load left it.
        if (tableFiles_[i] == FileState::Loaded) saver_->Track(name, loadedEdits_[i]);
    }
    lastEdits_ = TableEdits();
}

std::array<uint64_t, TableSaver::SaveOrder.size()> Tftidewell::TableEdits() const
{
    std::array<uint64_t, TableSaver::SaveOrder.size()> edits{};
    for (size_t i = 0; i < edits.size(); ++i) {
        try {
            edits[i] = dm_->TableNamed(TableSaver::SaveOrder[i])->EditCount();
        } catch (const std::exception&) {
        }
    }
    return edits;
}

bool Tftidewell::TablesUnsaved() const
{
    return saver_ && saver_->NeedsSave(TableEdits());
}

bool Tftidewell::TablesSaving() const
{
    return saver_ && saver_->Running();
}

void Tftidewell::LetSaveCheck()
{
    // The check comes as an event, and so does the end of a save that gave way first.
    while (saver_ && saver_->NeedsStillTables() && !state_.Closing)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void Tftidewell::SaveChangedTables()
{
    if (!saver_ || saver_->Running()) return;
    const auto edits = TableEdits();
    if (saver_->NeedsSave(edits)) StartTableSave(edits);
}

void Tftidewell::StartTableSave(const std::array<uint64_t, TableSaver::SaveOrder.size()>& edits)
{
    // A save that waited for the window would hold it up for the whole copy of a large table:
    // it gives way, always, and is tried again once the window leaves the tables alone.
    if (saver_->Start(true)) attemptedEdits_ = edits;
}

void Tftidewell::SaveWhenQuiet()
{
    // Pruning changes the items row by row: no moment within it counts for a save. An import
    // adds feed after feed: it counts the moments where it rests between two feeds.
    if (!saver_ || state_.Pruning || !state_.Gate.BetweenChanges() || saver_->Running()) return;
    const auto edits = TableEdits();
    if (!saver_->NeedsSave(edits)) {
        lastEdits_ = edits;
        quietTicks_ = 0;
        unsavedTicks_ = 0;
        return;
    }
    ++unsavedTicks_;
    if (edits != lastEdits_) {
        lastEdits_ = edits;
        quietTicks_ = 0;
    } else {
        ++quietTicks_;
    }
    // Changes are saved once the tables stay quiet for a moment; while the workers keep
    // storing, a round's items and the user's marks and edits do not wait for its end.
    if (quietTicks_ < SaveQuietTicks && unsavedTicks_ < SaveLongestTicks) return;
    // A save that failed is tried again once the tables change, or at the end of a round.
    if (edits == attemptedEdits_) return;
    StartTableSave(edits);
    unsavedTicks_ = 0;
}

void Tftidewell::TablesSaved()
{
    if (saver_->GaveWay()) {
        // Tried again once the tables stay quiet.
        attemptedEdits_.reset();
        quietTicks_ = 0;
    }
    ReportSaveFailures(false);
    emit tablesSaved();
}

void Tftidewell::ReportSaveFailures(bool closing)
{
    // Per table, and one more for the record of a save: a failure that goes on is shown once.
    std::array<bool, TableSaver::SaveOrder.size() + 1> failed{};
    for (const TableSaveFailure& failure : saver_->TakeFailures()) {
        const size_t i = static_cast<size_t>(
            std::find(TableSaver::SaveOrder.begin(), TableSaver::SaveOrder.end(), failure.Table) -
            TableSaver::SaveOrder.begin());
        const std::string text = Text("errdbsave") + "\r" + failure.File + "\r\r" + failure.Message;
        AddLog(closing || !saveFailing_[i] ? 4 : 3, text);
        failed[i] = true;
    }
    saveFailing_ = failed;
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void Tftidewell::closeEvent(QCloseEvent* event)
{
    if (!closed_ && !CloseAllowed(state_.Settings().closeaction, exitAction_, SessionEnding)) {
        event->ignore();
        showMinimized();
        return;
    }
    // At the session's end the shutdown ran before; one that waits for a change runs now.
    CloseApplication();
    if (!closed_) {
        event->ignore();
        return;
    }
    event->accept();
    if (flog_) flog_->close();
    emit closed();
}

void Tftidewell::a_exitExecute()
{
    exitAction_ = true;
    close();
}

void Tftidewell::WMQueryEndSession()
{
    SessionEnding = true;
    state_.Closing = true;
    state_.Started = false;
    CloseApplication();
    if (closed_) close();
}

bool Tftidewell::CloseWaitsForChange()
{
    if (!state_.Gate.ChangeUnderWay()) return false;
    // The close's save would write the change half made, and what the change does after it would
    // be lost: the change is told to end, and the close comes again once it has.
    state_.Closing = true;
    state_.Started = false;
    if (fprogress_) fprogress_->StopRequested = true;
    // At the session's end nobody answers a box or a dialog that the change waits for: the close
    // saves now, and the change, told to end, goes no further than the step under way.
    if (SessionEnding && QApplication::activeModalWidget()) return false;
    state_.Gate.AfterChanges([this] {
        // The change's own code is still on the stack: the close comes from the loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (SessionEnding)
                    WMQueryEndSession();
                else
                    close();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void Tftidewell::WaitEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Tftidewell::CloseApplication()
{
    if (closed_ || CloseWaitsForChange()) return;
    closed_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (fend_) {
        fend_->ShowCounter(QString());
        fend_->show();
        fend_->raise();
    }
    EndStatus("msg1");
    EndStatus("msg11");
    state_.Closing = true;
    state_.Started = false;
    process_feedq.stop();
    gettimer.stop();
    autonew.stop();
    autonewp.stop();
    if (WebServerPort() != 0) StopWebServer();

    StopNotify();

    if (slots_) {
        feedQueue.Clear();
        // The event loop runs meanwhile: the workers' last messages are taken in, and the stop
        // button answers.
        while (slots_->BusyWorkerCount() > 0 && !StopWaiting.load()) {
            fend_->ShowCounter(Qs(Text("enoughtfinish") + ": " + std::to_string(slots_->BusyWorkerCount())));
            WaitEvents(10);
        }
        fend_->ShowCounter(QString());
        // The loop runs no more: a save that waits for its moment lets go of the workers' gate
        // before they are joined. The save below is made here.
        if (saver_) saver_->Interrupt();
        for (int32_t slot = 1; slot <= WorkerCount; ++slot)
            if (TRSSThread* worker = slots_->Worker(slot); worker && !slots_->WorkerEnded(slot))
                worker->RequestTerminate();
        EndStatus("freethrs");
        slots_->DestroyWorkers();
    }

    // A start that failed changed nothing of the user's and may have read the files in part.
    if (!startFailed_) a_savedbExecute();
    EndStatus("closingapp");
    QApplication::restoreOverrideCursor();
}

void Tftidewell::sel_lngClick(int index)
{
    languages_.Select(index, state_.Texts);
    sto.SetInteger("sel_lng", index);
    if (QAction* item = languageGroup_->actions().value(index)) item->setChecked(true);
    ShowMessageDialog(state_, *this, Text("msg0"), MsgDlgType::Warning, {MsgDlgBtn::OK});
    a_exitExecute();
}

} // namespace tidewell
