// Start-up, the table files and the ways into shutdown, over temporary XDG folders.
#include "tests/ui/UiTest.h"

#include "tests/support/Fifo.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/ui/ModalScript.h"
#include "tests/support/MemoryLimit.h"

#include "reader/uPreviewControl.h"
#include "tests/ui/main/ListStub.h"
#include "ui/dialogs/uafilter.h"
#include "ui/dialogs/uanaction.h"
#include "ui/dialogs/ufoler.h"
#include "ui/dialogs/usrc.h"
#include "ui/exchange/umobilep.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/ports/PendingFiles.h"
#include "ui/status/uend.h"
#include "ui/status/ulog.h"
#include "ui/status/uprevscan.h"
#include "ui/status/ustart.h"

#include "ui_uafilter.h"
#include "ui_usrc.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <sys/mount.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// What the program killed by the kill test says once its changes are saved.
constexpr char ChildSaved[] = "tidewell-child: saved";

// A feed of that many items, each with a description of that many letters. The items have no
// links: the window shows the current item again after a round, on the preview page unless told
// otherwise, and a link would have the preview fetch its page while the test goes on.
std::string HarbourFeed(int items, size_t description = 20)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>Harbour</title>"
                      "<link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        xml += "<item><title>Ship " + std::to_string(i) + "</title><description>" + std::string(description, 'w') +
               "</description></item>";
    return xml + "</channel></rss>";
}

// A server of HarbourFeed(items, description) at every address.
LocalHttpServer::Handler ServesHarbour(int items, size_t description = 20)
{
    return [=](const HttpRequest&) {
        HttpReply reply;
        reply.body = HarbourFeed(items, description);
        return reply;
    };
}

// Subscribes to the feed in the folders root and waits for the end of a refresh round.
int32_t SubscribeAndRefresh(Tftidewell& window, const std::string& url)
{
    const int32_t id = window.AddFeed("TOP", "Harbour", 4, url);
    QSignalSpy rounds(&window, &Tftidewell::roundEnded);
    window.Action("a_refresh")->trigger();
    if (!QTest::qWaitFor([&] { return rounds.count() > 0; }, 120000)) return 0;
    return id;
}

// Runs the test program's child test over the program's folders with the environment given,
// waits until it says its changes are saved and kills it.
void RunAndKill(Program& program, const QString& childTest, const std::vector<std::pair<const char*, std::string>>& env)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TIDEWELL_TEST_ROOT", program.Root);
    for (const auto& [name, value] : env) environment.insert(name, QString::fromStdString(value));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {childTest});
    QVERIFY(child.waitForStarted(60000));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains(ChildSaved) ||
                                 child.state() == QProcess::NotRunning,
                             300000);
    QVERIFY2(output.contains(ChildSaved), output.constData());
    QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
}

// Waits until every change of the tables is saved.
bool AllSaved(Tftidewell& window)
{
    return QTest::qWaitFor([&] { return !window.TablesUnsaved() && !window.TablesSaving(); }, 120000);
}

// Every file under the folder, by its path below it, with its bytes.
std::map<QString, QByteArray> FilesUnder(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = Bytes(path);
    }
    return files;
}

QStringList TableFiles()
{
    QStringList names;
    for (std::string_view name : ReaderTableNames) names.push_back(QString::fromStdString(std::string(name)) + ".dat");
    return names;
}

// The last lines of the box of a start that read fewer than all the tables, and of one that stopped
// at a file.
const std::string SessionKeepsNothing =
    "\r\rTato relace nic neuloží: složky, zdroje, zprávy, filtry, akce ani nastavení, které v ní změníte, po ukončení "
    "nezůstanou; zprávy se v ní nezjišťují, náhledy nestahují a žádný soubor čtečky se nezmění. Ukončete čtečku, "
    "odstraňte příčinu a spusťte ji znovu.";
const std::string LoadStoppedEnd = "\r\rSoubor zůstává, jak je: tabulky od této dál se nenahrály." + SessionKeepsNothing;

// Adds a filter of the title in the filter editor and closes it, which saves the filters.
void AddFilter(Tftidewell& window, const QString& title)
{
    Tfafilter& editor = *window.fafilter();
    editor.FormActivate();
    editor.Form().plus->click();
    editor.Form().ftitle->setText(title);
    editor.Form().ok->click();
    editor.reject();
}

// Where a start's load stops: at the items' file, or before any table at the record of a save.
enum class StopAt { ItemsFile, SaveRecord };

// Why a session whose load stopped changes no file of the reader, naming where it stopped.
std::string NoFilesInTheSession(StopAt stop)
{
    return stop == StopAt::ItemsFile
               ? "Tato relace nic neuloží, a proto nemění žádný soubor čtečky: při spuštění se nenahrál soubor "
                 "tabulky. Ukončete čtečku, odstraňte příčinu a spusťte ji znovu."
               : "Tato relace nic neuloží, a proto nemění žádný soubor čtečky: při spuštění se nedal přečíst záznam "
                 "posledního uložení tabulek (tables.commit). Ukončete čtečku, odstraňte příčinu a spusťte ji znovu.";
}

// Why a session whose load stopped fetches no feed and adds none, naming where it stopped.
std::string NoFeedsInTheSession(StopAt stop)
{
    return stop == StopAt::ItemsFile
               ? "Tato relace nic neuloží, a proto nestahuje žádný zdroj a žádný nepřidá: při spuštění se nenahrál "
                 "soubor tabulky. Ukončete čtečku, odstraňte příčinu a spusťte ji znovu."
               : "Tato relace nic neuloží, a proto nestahuje žádný zdroj a žádný nepřidá: při spuštění se nedal "
                 "přečíst záznam posledního uložení tabulek (tables.commit). Ukončete čtečku, odstraňte příčinu a "
                 "spusťte ji znovu.";
}

// A session whose load stopped, with one feed of the address: a folder stands at the items' file,
// or at the record of a save, so that no table is read (the feed's row then goes into the empty
// table). The start's box is taken away.
void StartStopped(Program& program, const std::string& feed, StopAt stop = StopAt::ItemsFile)
{
    qInfo() << (stop == StopAt::ItemsFile ? "stopped at the items' file" : "stopped at the record of a save");
    const std::string row = "INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('Kept', '" + feed +
                            "', 'Y', 4, 'N', 'F')";
    program.Start({"cz"});
    RunSql(row);
    program.Exit();
    if (stop == StopAt::ItemsFile) {
        QVERIFY(QFile::remove(program.DataFile("fdata.dat")));
        QVERIFY(QDir().mkdir(program.DataFile("fdata.dat")));
    } else {
        QVERIFY(QDir().mkdir(program.DataFile("tables.commit")));
    }
    program.Start({"cz"});
    program.window->gettimer.stop();
    QVERIFY(program.window->LoadStopped());
    QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
    program.dialogs.Boxes.clear();
    if (stop == StopAt::SaveRecord) RunSql(row);
}

// Each command that would change the reader's files is refused by one warning that names where the
// load stopped.
void EachChangeOfFilesIsRefused(Program& program, Tftidewell& window, StopAt stop)
{
    const struct {
        const char* what;
        std::function<void()> run;
    } refused[] = {
        {"the reset", [&] { window.Action("a_initconf")->trigger(); }},
        {"deleting the item's preview", [&] { window.a_delprevExecute(); }},
        {"clearing the preview store",
         [&] {
             window.fprevscan()->FormActivate();
             window.fprevscan()->clearall()->click();
         }},
    };
    for (const auto& c : refused) {
        qInfo() << c.what;
        program.dialogs.Boxes.clear();
        c.run();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Warning);
        QCOMPARE(program.dialogs.Boxes[0].Text, NoFilesInTheSession(stop));
    }
}

// The table file says it was written by a version this build does not read.
void GiveANewerVersion(const QString& file)
{
    QByteArray bytes = Bytes(file);
    const double version = 3.05;
    std::memcpy(bytes.data() + 4, &version, 8);
    WriteFile(file, bytes);
}

} // namespace

class utidewell_startup_test : public QObject {
    Q_OBJECT
private slots:
    void AFirstStartLogsItsStartAndTheExitWritesEveryTable()
    {
        Program program;
        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        QVERIFY(program.state->Started);
        QVERIFY(program.window->process_feedq.isActive());
        QVERIFY(program.window->gettimer.isActive());
        QVERIFY(!program.window->fstart()->isVisible());
        QCOMPARE(program.window->fstart()->Status(), QString("Hotovo..."));
        const QStringList log = program.LogTexts();
        QVERIFY(log.contains("Tidewell byl spuštěn"));
        QVERIFY(log.contains("Databáze: " + program.DataDir()));
        // With the first-start wizard off, the first start stays unmarked.
        QCOMPARE(program.window->dm()->ReadSysValue("firststart"), std::string());

        RunSql("INSERT INTO feeds (title, url, active, dperiod) VALUES ('Kept', 'http://127.0.0.1/', 'Y', 4)");
        program.Exit();
        QCOMPARE(program.closedCount, 1);
        QVERIFY(!program.state->Started);
        const QStringList files = QDir(program.DataDir()).entryList(QDir::Files);
        for (const QString& name : TableFiles()) QVERIFY2(files.contains(name), qPrintable(name));
        QVERIFY(QDir(program.DataDir()).entryList({"*.old"}, QDir::Files).isEmpty());
        QCOMPARE(program.window->fend()->Status(), QString("Ukončuji aplikaci..."));

        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        QCOMPARE(CountOf("feeds"), int64_t(1));
        for (size_t i = 0; i < ReaderTableNames.size(); ++i)
            QCOMPARE(program.window->TableFileState(i), FileState::Loaded);
    }

    // A folder that cannot be made: one box names the profile's folders, the one that failed and
    // why, and the program ends there, writing nothing; the window does not stand behind the box.
    void AFolderThatCannotBeMadeEndsTheProgramAndNothingIsWritten()
    {
        Program program;
        WriteFile(program.folder.filePath("data"), "not a folder");
        program.AppDir = program.folder.filePath("app/");
        QDir().mkpath(program.AppDir);
        std::optional<bool> windowShown;
        program.dialogs.OnBox = [&](const MessageBoxRequest&) { windowShown = program.window->isVisible(); };
        program.Start({"cz"});
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(windowShown, std::optional<bool>(false));
        QVERIFY(!program.window->isVisible());
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Error);
        const std::string& text = program.dialogs.Boxes[0].Text;
        QVERIFY(text.starts_with("Některá z následujících složek neexistuje"));
        const std::string profile = program.folder.filePath("data/Tidewell 2/").toStdString();
        QVERIFY2(text.find("\r\r" + profile + "\r" + profile + "data/\r" + profile + "logs/\r" + profile + "icons/\r\r") !=
                     std::string::npos,
                 text.c_str());
        QVERIFY2(text.find(program.AppDir.toStdString()) == std::string::npos, text.c_str());
        QVERIFY2(text.ends_with("\r\r" + program.folder.filePath("data").toStdString() + ": Not a directory\r\r" +
                                "Čtečka se ukončí a do svých souborů nic neuloží; zůstávají, jak byly."),
                 text.c_str());
        QCOMPARE(program.closedCount, 1);
        QVERIFY(!program.state->Started);
        QVERIFY(program.window->StartFailed());
        // The user agent names the system before any folder or table is touched.
        QCOMPARE(program.state->Settings().httpuseragent2, DefaultUserAgent(OsVersionText()));
        QVERIFY(!program.window->process_feedq.isActive());
        QVERIFY(!program.window->gettimer.isActive());
        QVERIFY(!program.window->fstart()->isVisible());
        QCOMPARE(QDir(program.AppDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFile::exists(program.Root + "/config/Tidewell 2/tidewell.ini"));
    }

    // A thread of the start that cannot start, here the saver's: the box names the step and the
    // system's reason, says that the session's changes could not be kept, and the program ends
    // writing no file; the next start finds everything as it was.
    void AStartWhoseSaverCannotStartSaysSoAndEndsWritingNothing()
    {
        const struct {
            const char* language;
            std::string text;
        } cases[] = {
            {"cz", "Čtečku se nepodařilo spustit. Selhal krok:\rSpouštím ukládání tabulek\r\r"
                   "Resource temporarily unavailable\r\r"
                   "Bez ukládání tabulek by se změny z tohoto spuštění neuchovaly.\r\r"
                   "Čtečka se ukončí a do svých souborů nic neuloží; zůstávají, jak byly."},
            {"en", "The reader could not start. The step that failed:\rStarting the saving of the tables\r\r"
                   "Resource temporarily unavailable\r\r"
                   "Without saving its tables, the reader could not keep the changes of this session.\r\r"
                   "The reader ends without writing anything to its files; they stay as they were."},
        };
        for (const auto& c : cases) {
            qInfo() << c.language;
            Program program;
            program.Start({c.language});
            RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Kept')");
            program.window->UrlHistory = {"http://kept/"};
            program.Exit();
            const std::map<QString, QByteArray> before = FilesUnder(program.Root);
            QVERIFY(before.count("data/Tidewell 2/data/cats.dat") && before.count("config/Tidewell 2/tidewell.ini"));

            program.Start({c.language}, false);
            program.window->OnSaverStart = [] {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            };
            std::optional<bool> windowShown;
            program.dialogs.OnBox = [&](const MessageBoxRequest&) { windowShown = program.window->isVisible(); };
            // As the program runs it: from the event loop.
            program.window->starter.start();
            QTRY_COMPARE(program.closedCount, 2);
            program.dialogs.OnBox = {};
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            QCOMPARE(windowShown, std::optional<bool>(false));
            QVERIFY(!program.window->isVisible());
            QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Error);
            QCOMPARE(program.dialogs.Boxes[0].Text, c.text);
            QVERIFY(program.window->StartFailed());
            QVERIFY(!program.state->Started);
            QVERIFY(!program.window->fstart()->isVisible());
            QVERIFY(!program.window->Saver());
            QVERIFY(!QApplication::overrideCursor());
            const std::map<QString, QByteArray> after = FilesUnder(program.Root);
            QCOMPARE(after.size(), before.size());
            for (const auto& [name, bytes] : before) QVERIFY2(after.count(name) && after.at(name) == bytes, qPrintable(name));

            program.dialogs.Boxes.clear();
            program.Start({c.language});
            QVERIFY(program.dialogs.Boxes.empty());
            QCOMPARE(CountOf("cats WHERE title='Kept'"), int64_t(1));
            QCOMPARE(program.window->UrlHistory, QStringList{"http://kept/"});
        }
    }

    // A failure while the forms are made: the box names it and the program ends there; the
    // start-up sequence never runs, so no table is read and no file written. A window already up
    // (here shown before its forms) goes before the box opens.
    void AFailureWhileTheFormsAreMadeEndsTheProgramBeforeTheStart()
    {
        Program program;
        program.BeforeForms = [](Tftidewell& window) {
            window.show();
            window.OnCreateForms = [] { throw std::runtime_error("No window for the log"); };
        };
        std::optional<bool> windowShown;
        program.dialogs.OnBox = [&](const MessageBoxRequest&) { windowShown = program.window->isVisible(); };
        program.Start({"cz"});
        program.dialogs.OnBox = {};
        QCOMPARE(windowShown, std::optional<bool>(false));
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Error);
        QCOMPARE(program.dialogs.Boxes[0].Text,
                 std::string("Čtečku se nepodařilo spustit. Selhal krok:\rÚvodní inicializace\r\rNo window for the log\r\r"
                             "Čtečka se ukončí a do svých souborů nic neuloží; zůstávají, jak byly."));
        QCOMPARE(program.closedCount, 1);
        QVERIFY(program.window->StartFailed());
        QVERIFY(!program.window->starter.isActive());
        QVERIFY(!program.window->isVisible());
        QVERIFY(!program.window->fstart()->isVisible());
        QVERIFY(!program.state->Started);
        for (size_t i = 0; i < ReaderTableNames.size(); ++i)
            QCOMPARE(program.window->TableFileState(i), FileState::NotRead);
        QCOMPARE(FilesUnder(program.Root), (std::map<QString, QByteArray>{}));
    }

    // A damaged table file goes aside under a name the box gives; the load goes on, and the
    // table, empty, is saved from then on.
    void ADamagedTableIsSetAsideAndTheLoadGoesOn()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 77)");
        program.Exit();
        const QByteArray damaged = "ACS1 but nothing more";
        WriteFile(program.DataFile("feeds.dat"), damaged);
        WriteFile(program.DataFile("urlhst.dat"), "http://kept/\n");

        program.Start({"cz"});
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        const std::string& text = program.dialogs.Boxes[0].Text;
        QVERIFY2(text.starts_with("Chyba při nahrávání databáze!\r" + program.DataFile("feeds.dat").toStdString() +
                                  "\r\r"),
                 text.c_str());
        const QStringList aside = QDir(program.DataDir()).entryList({"feeds.dat.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(text.ends_with("\r" + program.DataFile(aside[0]).toStdString()), text.c_str());
        QVERIFY(text.find("poškozený soubor je uschován") != std::string::npos);
        QCOMPARE(Bytes(program.DataFile(aside[0])), damaged);
        QCOMPARE(program.window->TableFileState(2), FileState::SetAside);
        for (size_t i : {0, 1, 3, 4, 5, 6}) QCOMPARE(program.window->TableFileState(i), FileState::Loaded);
        QVERIFY(program.window->SettingsRead());
        QCOMPARE(CountOf("cats"), int64_t(1));
        QCOMPARE(CountOf("fdeleted"), int64_t(1));
        QCOMPARE(program.window->UrlHistory, QStringList{"http://kept/"});
        RunSql("INSERT INTO feeds (title, url, active, dperiod) VALUES ('New', 'http://127.0.0.1/', 'Y', 4)");

        program.Exit();
        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.size() == 1);
        QCOMPARE(CountOf("feeds"), int64_t(1));
        QCOMPARE(Bytes(program.DataFile(aside[0])), damaged);
    }

    // One changed byte in a stored description: the items' file goes aside, the feeds' counts
    // no longer describe its items, and the items a check brings are saved and read again.
    void ADamagedItemFileKeepsWhatTheSessionFetches()
    {
        LocalHttpServer server(ServesHarbour(3, 40));
        Program program;
        program.Start({"cz"});
        Tftidewell* window = program.window.get();
        window->gettimer.stop();
        QCOMPARE(SubscribeAndRefresh(*window, server.Url("/harbour.xml")), 1);
        QCOMPARE(CountOf("fdata"), int64_t(3));
        program.Exit();
        QByteArray items = Bytes(program.DataFile("fdata.dat"));
        const qsizetype at = items.indexOf(QByteArray(40, 'w'));
        QVERIFY(at > 0);
        items[at + 7] = 'x';
        WriteFile(program.DataFile("fdata.dat"), items);

        program.Start({"cz"});
        window = program.window.get();
        window->gettimer.stop();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QVERIFY(program.dialogs.Boxes[0].Text.starts_with("Chyba při nahrávání databáze!\r" +
                                                         program.DataFile("fdata.dat").toStdString()));
        QCOMPARE(window->TableFileState(3), FileState::SetAside);
        const TreeNode* feed = window->FindChildByKey(window->FoldersNode(), "R1");
        QVERIFY(feed);
        QCOMPARE(window->GetNodeCounts(feed).first, 0);
        QCOMPARE(CountOf("feeds WHERE cnt<>0 OR cntn<>0"), int64_t(0));

        // The cleared counts were saved with the feeds: the next start shows none either.
        program.Exit();
        program.Start({"cz"});
        window = program.window.get();
        window->gettimer.stop();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(window->TableFileState(3), FileState::Loaded);
        QCOMPARE(CountOf("fdata"), int64_t(0));
        QCOMPARE(CountOf("feeds WHERE cnt<>0 OR cntn<>0"), int64_t(0));
        feed = window->FindChildByKey(window->FoldersNode(), "R1");
        QVERIFY(feed);
        QCOMPARE(window->GetNodeCounts(feed), std::make_pair(0, 0));
        QSignalSpy rounds(window, &Tftidewell::roundEnded);
        window->Action("a_refresh")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(rounds.count(), 1, 120000);
        QCOMPARE(CountOf("fdata WHERE feedid=1"), int64_t(3));

        program.Exit();
        program.Start({"cz"});
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.window->TableFileState(3), FileState::Loaded);
        QCOMPARE(CountOf("fdata WHERE feedid=1"), int64_t(3));
        feed = program.window->FindChildByKey(program.window->FoldersNode(), "R1");
        QVERIFY(feed);
        QCOMPARE(program.window->GetNodeCounts(feed).first, 3);
        const QStringList aside = QDir(program.DataDir()).entryList({"fdata.dat.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(Bytes(program.DataFile(aside[0])), items);
    }

    // Only a file whose bytes fail their checks is set aside. A file of a newer version, one that
    // cannot be read (a folder stands at its name) and one whose load runs out of memory may load
    // on another build or later: the load stops there with one box saying why, the tables from
    // that one on stay unread, and no table file is written over; once mended, the file loads.
    void AFileThatIsNotDamagedStopsTheLoadAndIsLeftAsItIs()
    {
        LocalHttpServer server(ServesHarbour(200, 50000));
        struct Case {
            const char* what;
            std::function<void(Program&)> spoil;
            std::function<void(Program&)> mend;
            const char* reason;
        } cases[] = {
            {"a newer version",
             [](Program& program) {
                 QByteArray bytes = Bytes(program.DataFile("fdata.dat"));
                 const double version = 3.05;
                 std::memcpy(bytes.data() + 4, &version, 8);
                 WriteFile(program.DataFile("fdata.dat"), bytes);
             },
             {}, "Invalid version number = 3.05"},
            {"a folder at its name",
             [](Program& program) {
                 QVERIFY(QFile::rename(program.DataFile("fdata.dat"), program.DataFile("fdata.kept")));
                 QVERIFY(QDir().mkdir(program.DataFile("fdata.dat")));
             },
             [](Program& program) {
                 QVERIFY(QDir().rmdir(program.DataFile("fdata.dat")));
                 QVERIFY(QFile::rename(program.DataFile("fdata.kept"), program.DataFile("fdata.dat")));
             },
             "Mode = 32: Is a directory - Native error: 10105"},
            {"memory that runs out", {}, {}, "Memory limit exceeded"},
        };
        for (const Case& c : cases) {
            qInfo() << c.what;
            Program program;
            program.Start({"cz"});
            program.window->gettimer.stop();
            QCOMPARE(SubscribeAndRefresh(*program.window, server.Url("/harbour.xml")), 1);
            QCOMPARE(CountOf("fdata"), int64_t(200));
            program.Exit();
            std::map<QString, QByteArray> before;
            for (const QString& name : TableFiles()) before[name] = Bytes(program.DataFile(name));
            if (c.spoil) c.spoil(program);
            const QByteArray spoilt = Bytes(program.DataFile("fdata.dat"));

            program.dialogs.Boxes.clear();
            program.Start({"cz"}, false);
            {
                // The items (10 MB) need far more than the other tables; the box lifts the limit.
                std::optional<vellum::test_support::ScopedMemoryLimit> limit;
                if (!c.spoil) {
                    limit.emplace(vellum::test_support::ScopedMemoryLimit::Above(4 * 1024 * 1024));
                    program.dialogs.OnBox = [&limit](const MessageBoxRequest&) { limit->Lift(); };
                }
                program.window->starterTimer();
                program.dialogs.OnBox = {};
            }
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            const std::string& text = program.dialogs.Boxes[0].Text;
            QVERIFY2(text.starts_with("Chyba při nahrávání databáze!\r" + program.DataFile("fdata.dat").toStdString() +
                                      "\r\r"),
                     text.c_str());
            QVERIFY2(text.find(c.reason) != std::string::npos, text.c_str());
            QVERIFY2(text.ends_with(LoadStoppedEnd), text.c_str());
            QVERIFY(QDir(program.DataDir()).entryList({"*.damaged-*"}, QDir::AllEntries).isEmpty());
            for (size_t i : {0, 1, 2}) QCOMPARE(program.window->TableFileState(i), FileState::Loaded);
            QCOMPARE(program.window->TableFileState(3), FileState::Failed);
            for (size_t i : {4, 5, 6}) QCOMPARE(program.window->TableFileState(i), FileState::NotRead);
            QVERIFY(!program.window->SettingsRead());
            QVERIFY(program.state->Started);
            RunSql("INSERT INTO fdata (feedid, treeid, title) VALUES ('1', 'F', 'Not saved')");

            program.Exit();
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            QCOMPARE(Bytes(program.DataFile("fdata.dat")), spoilt);
            for (const auto& [name, bytes] : before)
                if (name != "fdata.dat") QVERIFY2(Bytes(program.DataFile(name)) == bytes, qPrintable(name));
            if (c.mend) {
                c.mend(program);
            } else {
                WriteFile(program.DataFile("fdata.dat"), before["fdata.dat"]);
            }
            program.Start({"cz"});
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            QCOMPARE(program.window->TableFileState(3), FileState::Loaded);
            QCOMPARE(CountOf("fdata"), int64_t(200));
        }
    }

    // After a load that stopped at the items' file, what the tables read would take in depends on
    // those not read: the feeds' counts on the items, a new feed's id on the ids the items name
    // (the feeds' own file set aside). The session fetches nothing, offers no first-start wizard
    // and writes no table, and its box says so; once the file loads, the counts are those of its
    // items and a new feed takes an id that no item names.
    void ASessionWhoseLoadStoppedKeepsNothing()
    {
        LocalHttpServer server(ServesHarbour(5));
        struct Case {
            const char* what;
            bool feedsSetAside;
        } cases[] = {{"the feeds loaded", false}, {"the feeds' file set aside", true}};
        for (const Case& c : cases) {
            qInfo() << c.what;
            Program program;
            program.Start({"cz"});
            program.window->gettimer.stop();
            QCOMPARE(SubscribeAndRefresh(*program.window, server.Url("/harbour.xml")), 1);
            // Two of the five items read, as the feed's counts say.
            RunSql("UPDATE fdata SET readed='Y' WHERE id<=2");
            RunSql("UPDATE feeds SET cnt=5,cntn=3 WHERE id=1");
            program.Exit();
            const QByteArray items = Bytes(program.DataFile("fdata.dat"));
            GiveANewerVersion(program.DataFile("fdata.dat"));
            if (c.feedsSetAside) WriteFile(program.DataFile("feeds.dat"), "ACS1 but nothing more");
            std::map<QString, QByteArray> before;
            for (const QString& name : TableFiles()) before[name] = Bytes(program.DataFile(name));

            program.dialogs.Boxes.clear();
            program.FirstStartWizard = true;
            bool offered = false;
            {
                ModalScript script;
                script.Then("Tftop", [&](QWidget* wizard) {
                    offered = true;
                    wizard->findChild<QPushButton*>("tlkonec")->click();
                });
                program.Start({"cz"});
            }
            program.FirstStartWizard = false;
            Tftidewell* window = program.window.get();
            window->gettimer.stop();
            QVERIFY(!offered);
            QVERIFY(window->LoadStopped());
            // One box says what the session keeps: nothing, the table of a file set aside neither.
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            const std::string& text = program.dialogs.Boxes[0].Text;
            QVERIFY2(text.starts_with("Chyba při nahrávání databáze!\r" + program.DataFile("fdata.dat").toStdString()),
                     text.c_str());
            std::string end = LoadStoppedEnd;
            if (c.feedsSetAside) {
                const QStringList aside = QDir(program.DataDir()).entryList({"feeds.dat.damaged-*"}, QDir::Files);
                QCOMPARE(aside.size(), 1);
                end = "\r\rSoubor zůstává, jak je: tabulky od této dál se nenahrály.\r\rPoškozené soubory tabulek byly "
                      "odloženy a jsou uschovány pod těmito jmény:\r" +
                      program.DataFile(aside[0]).toStdString() + SessionKeepsNothing;
            }
            QVERIFY2(text.ends_with(end), text.c_str());
            QVERIFY2(text.find("bude se ukládat") == std::string::npos, text.c_str());
            window->Action("a_refresh")->trigger();
            QVERIFY(window->feedQueue.Empty());
            QVERIFY(!window->Workers());
            QVERIFY(!window->CreateFolder("TOP", "Of the session").empty());
            QVERIFY(window->AddFeed("TOP", "Harbour again", 4, server.Url("/again.xml")) > 0);
            // The counts that a recount over the empty item table gives.
            RunSql("UPDATE feeds SET cnt=0,cntn=0");

            program.Exit();
            for (const auto& [name, bytes] : before) {
                if (c.feedsSetAside && name == "feeds.dat")
                    QVERIFY(!QFile::exists(program.DataFile(name)));
                else
                    QVERIFY2(Bytes(program.DataFile(name)) == bytes, qPrintable(name));
            }

            WriteFile(program.DataFile("fdata.dat"), items);
            program.dialogs.Boxes.clear();
            program.Start({"cz"});
            window = program.window.get();
            window->gettimer.stop();
            QVERIFY(program.dialogs.Boxes.empty());
            QVERIFY(!window->LoadStopped());
            QCOMPARE(CountOf("fdata WHERE feedid=1"), int64_t(5));
            QCOMPARE(CountOf("cats"), int64_t(0));
            QCOMPARE(CountOf("feeds WHERE title='Harbour again'"), int64_t(0));
            if (!c.feedsSetAside) {
                const TreeNode* feed = window->FindChildByKey(window->FoldersNode(), "R1");
                QVERIFY(feed);
                QCOMPARE(window->GetNodeCounts(feed), std::make_pair(5, 3));
            }
            QCOMPARE(window->AddFeed("TOP", "Third", 4, server.Url("/third.xml")), 2);
        }
    }

    // Nor does the feed dialog of such a session fetch a feed or add one, however it is opened: it
    // says why, its load is off (a preset address does not load either) and a new feed cannot be
    // confirmed; a stored feed can still be edited.
    void AStoppedSessionsFeedDialogFetchesNothingAndSaysWhy()
    {
        LocalHttpServer server(ServesHarbour(3));
        const std::string address = server.Url("/harbour.xml");
        for (StopAt stop : {StopAt::ItemsFile, StopAt::SaveRecord}) {
            Program program;
            StartStopped(program, address, stop);
            FeedDialogFetchesNothing(program, server, NoFeedsInTheSession(stop));
            if (QTest::currentTestFailed()) return;
        }
    }

    // The other ways to add feeds say the same in a box and ask for nothing: no file, wizard,
    // catalogue or profile's list; nor does a refresh fetch anything.
    void AStoppedSessionsImportsAreRefusedWithABox()
    {
        LocalHttpServer profiles([](const HttpRequest&) { return HttpReply(); });
        for (StopAt stop : {StopAt::ItemsFile, StopAt::SaveRecord}) {
            Program program;
            StartStopped(program, "http://127.0.0.1:1/kept.xml", stop);
            ImportsAreRefused(program, profiles, NoFeedsInTheSession(stop));
            if (QTest::currentTestFailed()) return;
        }
    }

private:
    static void FeedDialogFetchesNothing(Program& program, LocalHttpServer& server, const std::string& why)
    {
        const std::string address = server.Url("/harbour.xml");
        Tftidewell& window = *program.window;
        const struct {
            const char* what;
            std::function<void()> open;
            bool isNew;
        } cases[] = {
            {"a new feed", [&] { window.a_newExecute(); }, true},
            {"an address dropped or handed over",
             [&] {
                 window.PresetUrl = QString::fromStdString(address);
                 window.a_newExecute();
             },
             true},
            {"the explore command's address, which loads at once",
             [&] {
                 window.PresetUrl = QString::fromStdString(address);
                 window.PresetLoads = true;
                 window.a_newExecute();
             },
             true},
            {"a stored feed", [&] { window.EditFeed(1); }, false},
        };
        for (const auto& c : cases) {
            qInfo() << c.what;
            Tfsrc& dialog = *window.fsrc();
            QSignalSpy fetches(&dialog.Task(), &HttpTask::started);
            QString note;
            bool noteShown = false, loadsOn = true, okOn = !c.isNew;
            ModalScript script;
            script.Then("Tfsrc", [&](QWidget*) {
                // After the dialog's own first events, when a preset address would load.
                QTimer::singleShot(0, &dialog, [&] {
                    Ui::Tfsrc& form = dialog.Form();
                    if (const auto* label = dialog.findChild<QLabel*>("refusal")) {
                        note = label->text();
                        noteShown = label->isVisible();
                    }
                    form.url->setText(QString::fromStdString(address));
                    form.title->setText("Harbour");
                    loadsOn = form.loads->isEnabled();
                    okOn = form.tlok->isEnabled();
                    QTest::keyClick(form.url, Qt::Key_Return);
                    form.loads->click();
                    if (c.isNew) form.tlok->click();
                    if (dialog.isVisible()) dialog.reject();
                });
            });
            c.open();
            QVERIFY(script.Done());
            QCOMPARE(note.toStdString(), why);
            QVERIFY(noteShown);
            QVERIFY(!loadsOn);
            QCOMPARE(okOn, !c.isNew);
            QCOMPARE(fetches.count(), 0);
            QCOMPARE(server.RequestCount(), size_t(0));
            QCOMPARE(CountOf("feeds"), int64_t(1));
            QVERIFY(program.dialogs.Boxes.empty());
        }
    }

    static void ImportsAreRefused(Program& program, LocalHttpServer& profiles, const std::string& why)
    {
        Tftidewell& window = *program.window;
        window.Action("a_refresh")->trigger();
        QVERIFY(window.feedQueue.Empty());
        QVERIFY(!window.Workers());
        program.state->Services.Catalogue = "http://127.0.0.1:1/catalogue/";
        program.state->Services.Profiles = profiles.Url("/mp/");
        QVERIFY(window.dm()->AppendProfile({"Práce", "Jan", "O", "work1", "secret", false}, "20261213100000"));
        const struct {
            const char* what;
            std::function<void()> run;
            const char* dialog;
        } cases[] = {
            {"a feed list's import", [&] { window.Action("a_impopml")->trigger(); }, "Tfimprss"},
            {"the first-start wizard", [&] { window.Action("a_topform")->trigger(); }, "Tftop"},
            {"the online catalogue", [&] { window.Action("a_onlinecat")->trigger(); }, "Tfonlinecat"},
            {"a mobile profile's list",
             [&] {
                 Tfmobilep& mobile = window.fmobilep();
                 mobile.show();
                 mobile.tlact()->click();
                 mobile.hide();
             },
             "Tfimprss"},
        };
        for (const auto& c : cases) {
            qInfo() << c.what;
            program.dialogs.Boxes.clear();
            bool shown = false;
            ModalScript script;
            script.Then(c.dialog, [&](QWidget* dialog) {
                shown = true;
                static_cast<QDialog*>(dialog)->reject();
            });
            c.run();
            QVERIFY(!shown);
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            QCOMPARE(program.dialogs.Boxes[0].Text, why);
            QVERIFY(program.dialogs.FileDialogs.empty());
        }
        QCOMPARE(profiles.RequestCount(), size_t(0));
        QCOMPARE(CountOf("feeds"), int64_t(1));
    }

private slots:
    // Nor does such a session write anything into the profile's folders, whatever is done in it:
    // the filters and actions changed, the previews of the items shown, the histories, the icons
    // chosen and the overview page stay out of them; the stored previews still show. What would
    // delete files there (previews, the preview store, the reset) is refused with a box saying why.
    void AStoppedSessionWritesNothingIntoTheProfile()
    {
        std::atomic<int> requests{0};
        LocalHttpServer server([&](const HttpRequest&) {
            ++requests;
            HttpReply reply;
            reply.body = "<html><body><p>Page</p></body></html>";
            return reply;
        });
        const std::string stored = server.Url("/stored"), fresh = server.Url("/fresh");
        Program program;
        program.Start({"cz"});
        Tftidewell* window = program.window.get();
        window->gettimer.stop();
        // What an earlier session left: a folder and a feed with their icons, two items, one with
        // its preview, a filter, an action and the histories.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('Kept', 'http://127.0.0.1:1/', "
               "'Y', 4, 'N', 'F')");
        const QString profile = program.Root + "/data/Tidewell 2/";
        for (const char* icon : {"icons/F1.ico", "icons/1.ico"}) WriteFile(profile + icon, "kept icon");
        for (const std::string& link : {stored, fresh})
            RunSql("INSERT INTO fdata (feedid, treeid, title, link) VALUES ('1', 'F', 'Item', '" + link + "')");
        QVERIFY(EnsurePreviewFolder(*program.state, 1));
        QVERIFY(WritePreview(*program.state, 1, "<html><body>Stored</body></html>"));
        AddFilter(*window, "Kept");
        program.state->ActionCount = 1;
        program.state->ActionTitles[0] = "Kept";
        program.state->ActionCommands[0] = "http://127.0.0.1:1/{IID}";
        QVERIFY(SaveActions(*program.state, *window));
        window->UrlHistory = {"http://kept/"};
        window->EmailHistory = {"kept@example.org"};
        program.Exit();
        // The load stops at the filter choices, after the items.
        QVERIFY(QFile::remove(program.DataFile("fselect.dat")));
        QVERIFY(QDir().mkdir(program.DataFile("fselect.dat")));
        const std::map<QString, QByteArray> before = FilesUnder(profile);
        for (const char* name : {"data/filters.dat", "data/actions.dat", "data/urlhst.dat", "data/emailhst.dat",
                                 "data/previewdata/0/1.html", "icons/F1.ico"})
            QVERIFY2(before.count(name), name);

        program.dialogs.Boxes.clear();
        program.Start({"cz"});
        window = program.window.get();
        window->gettimer.stop();
        QVERIFY(window->LoadStopped());
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QVERIFY2(program.dialogs.Boxes[0].Text.ends_with(LoadStoppedEnd), program.dialogs.Boxes[0].Text.c_str());
        program.dialogs.Boxes.clear();
        QCOMPARE(CountOf("fdata"), int64_t(2));
        const QString page = window->HomePageFile();
        QVERIFY2(!page.startsWith(program.DataDir()), qPrintable(page));

        AddFilter(*window, "Of the session");
        Tfanaction& actions = window->fanaction();
        actions.srcid()->setText("1");
        actions.msgid()->setText("0");
        actions.show();
        actions.plusClick();
        actions.ftitle()->setText("Of the session");
        actions.aparam()->setText("http://127.0.0.1:1/session");
        actions.okClick();
        actions.reject();
        QCOMPARE(program.state->ActionCount, 2);
        window->UrlHistory.push_back("http://session/");
        window->EmailHistory.push_back("session@example.org");
        const QString picked = program.folder.filePath("picked.ico");
        QImage blue(16, 16, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        QVERIFY(blue.save(picked, "ICO"));
        program.dialogs.Files = {picked, picked};
        {
            ModalScript script;
            script.Then("Tffolder", [](QWidget* dialog) {
                static_cast<Tffolder*>(dialog)->chicon()->click();
                static_cast<Tffolder*>(dialog)->tlok()->click();
            });
            window->OnFolderProperties("F1");
            QVERIFY(script.Done());
        }
        {
            ModalScript script;
            script.Then("Tfsrc", [](QWidget* dialog) {
                static_cast<Tfsrc*>(dialog)->Form().chicon->click();
                static_cast<Tfsrc*>(dialog)->Form().tlok->click();
            });
            window->EditFeed(1);
            QVERIFY(script.Done());
        }
        QVERIFY(program.dialogs.Files.isEmpty());

        // A preview not stored is not downloaded: the preview page shows the failure page, and
        // the log says why; opened in the browser, a box says it. A stored one shows.
        ListStub list;
        list.Install(*window);
        list.Rows = {{2, fresh, "Item"}};
        // What the window asked for as it showed its first node.
        Pump(*window);
        list.Navigated.clear();
        const std::string why = "Náhled se nestahuje: tato relace nic neuloží [" + fresh + "]";
        window->ShowPreviewOnPage(2, fresh, "Item");
        window->process_prevqTimer();
        QVERIFY(!window->Previewer()->Downloading());
        QCOMPARE(list.Navigated.size(), 1);
        QVERIFY2(list.Navigated[0].endsWith("sys/load_prev_e.html"), qPrintable(list.Navigated[0]));
        QVERIFY(program.LogTexts().contains(QString::fromStdString(why)));
        window->a_openprevExecute();
        window->process_prevqTimer();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Warning);
        QCOMPARE(program.dialogs.Boxes[0].Text, why);
        window->a_downloadprevExecute();
        Pump(*window);
        QCOMPARE(requests.load(), 0);
        list.Rows = {{1, stored, "Item"}};
        window->ShowPreviewOnPage(1, stored, "Item");
        window->process_prevqTimer();
        QVERIFY2(list.Navigated.back().endsWith("/previewdata/0/1.html#focus"), qPrintable(list.Navigated.back()));

        EachChangeOfFilesIsRefused(program, *window, StopAt::ItemsFile);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(CountOf("fdata"), int64_t(2));

        program.dialogs.Boxes.clear();
        program.Exit();
        QVERIFY(program.dialogs.Boxes.empty());
        program.Stop();
        QVERIFY(!QFileInfo::exists(page));
        const std::map<QString, QByteArray> after = FilesUnder(profile);
        for (const auto& [name, bytes] : after) QVERIFY2(before.count(name), qPrintable(name));
        for (const auto& [name, bytes] : before) QVERIFY2(after.count(name) && after.at(name) == bytes, qPrintable(name));
    }

    // The box that refuses what would change the reader's files names where the load stopped: at
    // a table file that did not load, or at the record of the last save, which could not be read.
    void AStoppedSessionsRefusalsNameWhereItsLoadStopped()
    {
        for (StopAt stop : {StopAt::ItemsFile, StopAt::SaveRecord}) {
            Program program;
            StartStopped(program, "http://127.0.0.1:1/kept.xml", stop);
            Tftidewell& window = *program.window;
            RunSql("INSERT INTO fdata (feedid, treeid, title, link) VALUES ('1', 'F', 'Item', 'http://127.0.0.1:1/i')");
            ListStub list;
            list.Install(window);
            list.Rows = {{1, "http://127.0.0.1:1/i", "Item"}};
            EachChangeOfFilesIsRefused(program, window, stop);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(CountOf("feeds"), int64_t(1));
            QCOMPARE(CountOf("fdata"), int64_t(1));
        }
    }

    // Nor does such a session try a save as it ends: a record of a save that comes to be readable
    // while it runs, with the new file it names, is left to the next start, and no box speaks of
    // a save.
    void AStoppedSessionTriesNoSaveAtItsExit()
    {
        for (StopAt stop : {StopAt::ItemsFile, StopAt::SaveRecord}) {
            Program program;
            StartStopped(program, "http://127.0.0.1:1/kept.xml", stop);
            RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Of the session')");
            const QString record = program.DataFile("tables.commit");
            QVERIFY(QDir(record).removeRecursively());
            WriteFile(program.DataFile("cats.dat.tmpAb3xYz"), "the folders of another save");
            WriteFile(record, "Tidewell tables 1\ncats.dat cats.dat.tmpAb3xYz\n");
            const std::map<QString, QByteArray> before = FilesUnder(program.DataDir());
            QVERIFY(before.count("cats.dat"));

            program.Exit();
            QCOMPARE(program.closedCount, 2);
            for (const MessageBoxRequest& box : program.dialogs.Boxes) QFAIL(box.Text.c_str());
            const std::map<QString, QByteArray> after = FilesUnder(program.DataDir());
            for (const auto& [name, bytes] : after) QVERIFY2(before.count(name), qPrintable(name));
            for (const auto& [name, bytes] : before)
                QVERIFY2(after.count(name) && after.at(name) == bytes, qPrintable(name));
        }
    }


    // With the feeds' file set aside, a new feed takes an id above every feed id that the items,
    // the filter choices and the deleted checksums still name: it shows none of their rows, its
    // own items are not taken for duplicates of theirs, and its id stays taken after a restart.
    void ANewFeedNeverTakesTheIdOfAGoneFeedsRows()
    {
        LocalHttpServer server(ServesHarbour(3));
        Program program;
        program.Start({"cz"});
        program.window->gettimer.stop();
        QCOMPARE(SubscribeAndRefresh(*program.window, server.Url("/harbour.xml")), 1);
        RunSql("INSERT INTO fselect (feedid, fid) VALUES (5, 1)");
        RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (7, 77)");
        program.Exit();
        WriteFile(program.DataFile("feeds.dat"), "ACS1 but nothing more");

        program.Start({"cz"});
        Tftidewell* window = program.window.get();
        window->gettimer.stop();
        QCOMPARE(window->TableFileState(2), FileState::SetAside);
        QCOMPARE(CountOf("fdata WHERE feedid=1"), int64_t(3));
        const int32_t id = window->AddFeed("TOP", "Harbour again", 4, server.Url("/harbour.xml"));
        QCOMPARE(id, 8);
        const TreeNode* feed = window->FindChildByKey(window->FoldersNode(), "R8");
        QVERIFY(feed);
        QCOMPARE(window->GetNodeCounts(feed), std::make_pair(0, 0));
        QSignalSpy rounds(window, &Tftidewell::roundEnded);
        window->Action("a_refresh")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(rounds.count(), 1, 120000);
        QCOMPARE(CountOf("fdata WHERE feedid=8"), int64_t(3));
        QCOMPARE(window->GetNodeCounts(feed).first, 3);

        program.Exit();
        program.Start({"cz"});
        program.window->gettimer.stop();
        QCOMPARE(program.window->TableFileState(2), FileState::Loaded);
        QCOMPARE(program.window->AddFeed("TOP", "Third", 4, server.Url("/third.xml")), 9);
    }

    // The feeds' file of the build before the charsets column (tests/reader/udm_test.cpp): its
    // three feeds load and the table gains the column, which the next save keeps; a new feed
    // still takes an id no feed had.
    void AFeedsFileOfAnEarlierBuildGainsTheColumnsOfThisOne()
    {
        Program program;
        program.Start({"cz"});
        program.Exit();
        const QByteArray earlier = Bytes(QStringLiteral(TIDEWELL_FIXTURES "/tables/feeds-before-charsets.dat"));
        QVERIFY(!earlier.isEmpty());
        WriteFile(program.DataFile("feeds.dat"), earlier);

        program.Start({"cz"});
        program.window->gettimer.stop();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(0));
        QCOMPARE(program.window->TableFileState(2), FileState::Loaded);
        QCOMPARE(CountOf("feeds"), int64_t(3));
        RunSql("UPDATE feeds SET charsets='koi8-r windows-1251' WHERE id=1");
        QCOMPARE(program.window->AddFeed("TOP", "New", 4, "http://127.0.0.1/new.xml"), 6);
        program.Exit();

        program.Start({"cz"});
        QCOMPARE(program.window->TableFileState(2), FileState::Loaded);
        vellum::TVellumQuery rows;
        rows.SQL().SetText("SELECT id, charsets FROM feeds ORDER BY id");
        rows.Open();
        QStringList read;
        for (; !rows.Eof(); rows.Next())
            read.push_back(QString::number(rows.FieldByName("id")->AsInteger()) + ":" +
                           QString::fromStdString(rows.FieldByName("charsets")->AsString()));
        QCOMPARE(read, (QStringList{"1:koi8-r windows-1251", "3:", "4:", "6:"}));
    }

    // With the folders' file set aside, a new folder takes a number above every folder key that
    // the feeds and the items still name, so that none of them comes to stand in it; so does the
    // next one after a restart.
    void ANewFolderNeverTakesTheNumberOfAGoneFoldersRows()
    {
        Program program;
        program.Start({"cz"});
        Tftidewell* window = program.window.get();
        window->gettimer.stop();
        QCOMPARE(window->CreateFolder("TOP", "One"), std::string("F1"));
        QCOMPARE(window->CreateFolder("TOP", "Two"), std::string("F2"));
        QCOMPARE(window->AddFeed("F2", "Kept", 4, "http://127.0.0.1:1/kept.xml"), 1);
        // An item whose feed and folder are gone.
        RunSql("INSERT INTO fdata (feedid, treeid, title, readed) VALUES ('9', 'F4', 'Left', 'N')");
        program.Exit();
        WriteFile(program.DataFile("cats.dat"), "ACS1 but nothing more");

        program.Start({"cz"});
        window = program.window.get();
        window->gettimer.stop();
        QCOMPARE(window->TableFileState(0), FileState::SetAside);
        QCOMPARE(window->CreateFolder("TOP", "New"), std::string("F5"));
        QCOMPARE(CountOf("feeds WHERE treeid='F5'"), int64_t(0));
        QCOMPARE(CountOf("fdata WHERE treeid='F5'"), int64_t(0));

        program.Exit();
        program.Start({"cz"});
        program.window->gettimer.stop();
        QCOMPARE(program.window->TableFileState(0), FileState::Loaded);
        QCOMPARE(program.window->CreateFolder("TOP", "Newer"), std::string("F6"));
    }

    // A file that cannot be replaced holds back the whole save: every table file stays as it was,
    // and the box names the one that could not be written.
    void AFailedSaveKeepsEveryPreviousFile()
    {
        Program program;
        program.Start({"cz"});
        program.Exit();
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        // fdata.dat can no longer be replaced: a folder with a file in it stands at its name.
        QVERIFY(QFile::remove(program.DataFile("fdata.dat")));
        WriteFile(program.DataFile("fdata.dat/inside"), "x");
        std::map<QString, QByteArray> before;
        for (const char* name : {"cats.dat", "feeds.dat", "sysreg.dat"}) before[name] = Bytes(program.DataFile(name));
        QFile::remove(program.DataFile("fselect.dat"));

        program.Exit();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Warning);
        QVERIFY(program.dialogs.Boxes[0].Text.starts_with("Chyba při ukládání databáze!\r" +
                                                          program.DataFile("fdata.dat").toStdString()));
        QCOMPARE(Bytes(program.DataFile("fdata.dat/inside")), QByteArray("x"));
        for (const auto& [name, bytes] : before) QVERIFY2(Bytes(program.DataFile(name)) == bytes, qPrintable(name));
        QVERIFY(!QFile::exists(program.DataFile("fselect.dat")));
        const QStringList left = QDir(program.DataDir()).entryList(QDir::Files);
        // Besides the tables, the style sheet and the home page generated at the start.
        for (const QString& name : left)
            QVERIFY2(name.endsWith(".dat") || name.endsWith(".css") || name == "temp_genhome.html", qPrintable(name));
    }

    // At the end of the desktop session, or at SIGTERM, nobody answers a box: the failed save is
    // logged and the program ends.
    void AFailedSaveAtTheSessionsEndIsLoggedWithoutABox()
    {
        Program program;
        program.Start({"cz"});
        program.Exit();
        program.Start({"cz"});
        QVERIFY(QFile::remove(program.DataFile("fdata.dat")));
        WriteFile(program.DataFile("fdata.dat/inside"), "x");
        program.window->WMQueryEndSession();
        QCOMPARE(program.closedCount, 2);
        QVERIFY(program.dialogs.Boxes.empty());
        bool logged = false;
        for (const QString& line : program.LogTexts())
            logged |= line.startsWith("[WARN] Chyba při ukládání databáze!\r" + program.DataFile("fdata.dat"));
        QVERIFY(logged);
    }

    // Killed after its record, a save left the old cats.dat, its new file and the record: the
    // start finishes the save before it reads a table, and so reads the new file.
    void TheStartFinishesASaveKilledAfterItsRecordBeforeItReads()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Old')");
        program.Exit();
        const QByteArray oldFolders = Bytes(program.DataFile("cats.dat"));
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 1, 'TOP', 'New')");
        program.Exit();
        QVERIFY(program.dialogs.Boxes.empty());
        QVERIFY(QFile::rename(program.DataFile("cats.dat"), program.DataFile("cats.dat.tmpAb3xYz")));
        WriteFile(program.DataFile("cats.dat"), oldFolders);
        WriteFile(program.DataFile("tables.commit"), "Tidewell tables 1\ncats.dat cats.dat.tmpAb3xYz\n");

        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        QCOMPARE(program.window->TableFileState(0), FileState::Loaded);
        QCOMPARE(CountOf("cats"), int64_t(2));
        QVERIFY(!QFile::exists(program.DataFile("tables.commit")));
        QVERIFY(!QFile::exists(program.DataFile("cats.dat.tmpAb3xYz")));
        program.Exit();
        program.Start({"cz"});
        QCOMPARE(CountOf("cats"), int64_t(2));
    }

    // A record of a save that cannot be read (a folder stands at its name) or is no file (a FIFO,
    // which would keep the start waiting for ever; a link to /dev/zero, which would be read until
    // memory ran out): the box names it and why, the start goes on as when a save cannot be
    // finished, reading no table, no file is written over and the exit tries no save.
    void AnUnreadableSaveRecordIsNamedAndNothingIsReadOrWritten()
    {
        const struct {
            const char* what;
            std::function<std::unique_ptr<FifoWithWriter>(const QString& record)> make;
            const char* reason;
        } cases[] = {
            {"a folder",
             [](const QString& record) {
                 QDir().mkpath(record);
                 return nullptr;
             },
             "Is a directory"},
            {"a FIFO", [](const QString& record) { return std::make_unique<FifoWithWriter>(record.toStdString()); },
             "not a regular file"},
            {"a link to /dev/zero",
             [](const QString& record) {
                 QFile::link(QStringLiteral("/dev/zero"), record);
                 return nullptr;
             },
             "not a regular file"},
        };
        for (const auto& c : cases) {
            qInfo() << c.what;
            Program program;
            program.Start({"cz"});
            RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
            WriteFile(program.DataFile("urlhst.dat"), "http://kept/\n");
            program.Exit();
            const QString record = program.DataFile("tables.commit");
            const auto fifo = c.make(record);
            const QFileInfo made(record);
            QVERIFY(made.exists() || made.isSymLink());
            std::map<QString, QByteArray> before;
            for (const QString& name : QDir(program.DataDir()).entryList({"*.dat"}, QDir::Files))
                before[name] = Bytes(program.DataFile(name));
            QVERIFY(before.count("cats.dat") && before.count("urlhst.dat"));

            program.Start({"cz"});
            QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
            const std::string& text = program.dialogs.Boxes[0].Text;
            QVERIFY2(text == "Chyba při nahrávání databáze!\rCannot read file " + record.toStdString() + ": " + c.reason +
                                 SessionKeepsNothing,
                     text.c_str());
            QVERIFY(program.state->Started);
            QVERIFY(!program.window->fstart()->isVisible());
            QVERIFY(program.window->gettimer.isActive());
            for (size_t i = 0; i < ReaderTableNames.size(); ++i)
                QCOMPARE(program.window->TableFileState(i), FileState::NotRead);
            QVERIFY(!program.window->SettingsRead());
            QCOMPARE(CountOf("cats"), int64_t(0));
            RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 1, 'TOP', 'Lost')");

            // The exit tries no save, which would only fail at the record once more.
            program.dialogs.Boxes.clear();
            program.Exit();
            QCOMPARE(program.closedCount, 2);
            for (const MessageBoxRequest& box : program.dialogs.Boxes) QFAIL(box.Text.c_str());
            QCOMPARE(QFileInfo(record).isDir(), made.isDir());
            QCOMPARE(QFileInfo(record).isSymLink(), made.isSymLink());
            QVERIFY(QFileInfo(record).exists() || made.isSymLink());
            QCOMPARE(QDir(program.DataDir()).entryList({"*.dat", "*.tmp*"}, QDir::Files).size(), int(before.size()));
            for (const auto& [name, bytes] : before) QVERIFY2(Bytes(program.DataFile(name)) == bytes, qPrintable(name));
        }
    }

    // New files that a killed save left, however young, go at the next start; a table's other
    // files stay.
    void TheStartRemovesTheNewFilesOfAKilledSave()
    {
        Program program;
        program.Start({"cz"});
        program.Exit();
        const QStringList left = {"fdata.dat.tmpAb3xYz", "feeds.dat.tmp000000", "tables.commit.tmpQ1w2E3"};
        for (const QString& name : left) WriteFile(program.DataFile(name), QByteArray(4096, 'n'));
        WriteFile(program.DataFile("fdata.dat.damaged-20260101120000"), "kept");

        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        for (const QString& name : left) QVERIFY2(!QFile::exists(program.DataFile(name)), qPrintable(name));
        QCOMPARE(Bytes(program.DataFile("fdata.dat.damaged-20260101120000")), QByteArray("kept"));
        for (size_t i = 0; i < ReaderTableNames.size(); ++i)
            QCOMPARE(program.window->TableFileState(i), FileState::Loaded);
    }

    // Killed after a subscription, a round and a mark, the program starts again with all three:
    // they were saved while it ran.
    void AKilledProgramKeepsTheFeedItsItemsAndTheMark()
    {
        LocalHttpServer server(ServesHarbour(3));
        Program program;
        RunAndKill(program, "KilledProgram_child", {{"TIDEWELL_TEST_FEED", server.Url("/harbour.xml")}});

        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        const TreeNode* feed = program.window->FindChildByKey(program.window->FoldersNode(), "R1");
        QVERIFY(feed);
        QCOMPARE(CountOf("fdata WHERE feedid=1"), int64_t(3));
        QCOMPARE(program.window->GetNodeCounts(feed).first, 3);
        QCOMPARE(CountOf("fdata WHERE marked='Y'"), int64_t(1));
        QCOMPARE(program.window->GetNodeCounts(program.window->MarkedNode()).first, 1);
    }

    // A mark made while a slow server holds a refresh round open is saved within seconds, not
    // at the round's end: a kill then keeps it.
    void AMarkMadeDuringALongRoundSurvivesAKill()
    {
        LocalHttpServer server([](const HttpRequest& request) {
            HttpReply reply;
            reply.body = HarbourFeed(3);
            if (request.url.find("/slow.xml") != std::string::npos) {
                reply.stallAfter = 10;
                reply.stallMs = 600000;
            }
            return reply;
        });
        Program program;
        RunAndKill(program, "KilledInARound_child",
                   {{"TIDEWELL_TEST_FEED", server.Url("/harbour.xml")}, {"TIDEWELL_TEST_SLOW_FEED", server.Url("/slow.xml")}});

        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        QCOMPARE(CountOf("feeds"), int64_t(2));
        QCOMPARE(CountOf("fdata WHERE marked='Y'"), int64_t(1));
        QCOMPARE(program.window->GetNodeCounts(program.window->MarkedNode()).first, 1);
    }

    // The disk fills up while the items of a round are saved, and again at the close: the files
    // stay as they were, the box says why, and the counts read at the next start are those of
    // the items there.
    void AFullDiskKeepsTheOldFilesAndTheCountsFollowTheItems()
    {
        Program program;
        const QString data = program.Root + "/data";
        QVERIFY(QDir().mkpath(data));
        if (::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("no small file system can be mounted here");
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(data)};
        std::atomic<int> items{3};
        LocalHttpServer server([&](const HttpRequest&) {
            HttpReply reply;
            reply.body = HarbourFeed(items.load(), 8000);
            return reply;
        });
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        // Only the rounds started here: the scheduled one would race them.
        window.gettimer.stop();
        QCOMPARE(SubscribeAndRefresh(window, server.Url("/harbour.xml")), 1);
        QVERIFY(AllSaved(window));
        const QByteArray itemsFile = Bytes(program.DataFile("fdata.dat"));
        const QByteArray feedsFile = Bytes(program.DataFile("feeds.dat"));
        QVERIFY(!itemsFile.isEmpty());

        items = 200;
        QSignalSpy saved(&window, &Tftidewell::tablesSaved);
        QSignalSpy rounds(&window, &Tftidewell::roundEnded);
        window.Action("a_refresh")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(rounds.count(), 1, 120000);
        QCOMPARE(CountOf("fdata"), int64_t(200));
        // One box, however often the save is tried again.
        std::vector<std::string> saveBoxes;
        const auto findSaveBoxes = [&] {
            saveBoxes.clear();
            for (const MessageBoxRequest& box : program.dialogs.Boxes)
                if (box.Text.starts_with("Chyba při ukládání databáze!")) saveBoxes.push_back(box.Text);
            return !saveBoxes.empty();
        };
        // A save that began before the round may end first; the failed one follows.
        QTRY_VERIFY_WITH_TIMEOUT(findSaveBoxes(), 120000);
        QVERIFY(saved.count() > 0);
        QCOMPARE(saveBoxes.size(), size_t(1));
        const std::string& text = saveBoxes[0];
        QVERIFY2(text.starts_with("Chyba při ukládání databáze!\r" + program.DataFile("fdata.dat").toStdString()),
                 text.c_str());
        QVERIFY2(text.find("No space left on device") != std::string::npos, text.c_str());
        QVERIFY(Bytes(program.DataFile("fdata.dat")) == itemsFile);
        QVERIFY(Bytes(program.DataFile("feeds.dat")) == feedsFile);

        // The closing save meets the same full disk: it says so again and keeps the files.
        program.dialogs.Boxes.clear();
        program.Exit();
        QCOMPARE(program.closedCount, 1);
        bool said = false;
        for (const MessageBoxRequest& box : program.dialogs.Boxes)
            said |= box.Text.find("No space left on device") != std::string::npos;
        QVERIFY(said);
        QVERIFY(Bytes(program.DataFile("fdata.dat")) == itemsFile);
        QVERIFY(Bytes(program.DataFile("feeds.dat")) == feedsFile);

        program.Start({"cz"});
        const TreeNode* feed = program.window->FindChildByKey(program.window->FoldersNode(), "R1");
        QVERIFY(feed);
        QCOMPARE(CountOf("fdata WHERE feedid=1"), int64_t(3));
        QCOMPARE(program.window->GetNodeCounts(feed),
                 std::make_pair(3, static_cast<int>(CountOf("fdata WHERE feedid=1 AND readed='N'"))));
    }

    // The exit chosen while pruning lets events run between its rows waits for the feed's counts:
    // the files saved at the close hold the items and counts of one moment.
    void AnExitDuringPruningWaitsForTheFeedsCounts()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, dperiod, cnt, cntn) VALUES ('Old', "
               "'http://127.0.0.1:1/', 'Y', 'N', 'F', 4, 30, 0)");
        for (int i = 1; i <= 30; ++i)
            RunSql("INSERT INTO fdata (feedid, treeid, title, readed, marked) VALUES ('1', 'F', 'old " +
                   std::to_string(i) + "', 'Y', 'N')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        window.gettimer.stop();
        program.state->ChangeSettings([](ReaderSettings& s) { s.autocleancnt = 20; });
        const int closedBefore = program.closedCount;
        QTimer::singleShot(0, &window, [&] { program.Exit(); });
        window.a_delprocExecute();
        QTRY_COMPARE(program.closedCount, closedBefore + 1);

        program.Start({"cz"});
        const int64_t items = CountOf("fdata WHERE feedid='1'");
        QVERIFY(items < 30);
        vellum::TVellumQuery feed;
        feed.SQL().SetText("SELECT cnt FROM feeds WHERE id=1");
        feed.Open();
        QCOMPARE(int64_t(feed.FieldByName("cnt")->AsInteger()), items);
    }

    void TheArgumentChoosesTheLanguage()
    {
        Program program;
        // Nothing stored: English, when its file is there.
        program.Start({}, false);
        QCOMPARE(program.window->fstart()->Status(), QString("Initialising..."));
        program.window->starterTimer();
        QCOMPARE(program.state->LanguageId, std::string("en"));
        QVERIFY(program.LogTexts().contains("Tidewell has started"));
        QCOMPARE(program.window->flog()->windowTitle(), QString("Event log"));
        program.Exit();

        // "cz" chooses the built-in language over the stored English.
        program.Start({"cz"});
        QCOMPARE(program.state->LanguageId, std::string("cz"));
        QCOMPARE(program.window->flog()->windowTitle(), QString("Log událostí"));
        program.Exit();
        program.Start({"en"});
        QCOMPARE(program.state->LanguageId, std::string("en"));
    }

    void ChoosingALanguageTellsToRestartAndCloses()
    {
        Program program;
        program.Start({"cz"});
        const int english = program.window->Languages().IndexOfId(EnglishLanguageId);
        QVERIFY(english > 0);
        program.window->sel_lng()->actions().at(english)->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text,
                 std::string("The reader must be restarted to finish the change of language!"));
        QCOMPARE(program.closedCount, 1);
        program.Start();
        QCOMPARE(program.state->LanguageId, std::string("en"));
    }

    void TheCloseButtonMinimisesUnlessTheSettingSaysClose()
    {
        Program program;
        program.Start({"cz"});
        program.window->close();
        QCOMPARE(program.closedCount, 0);
        QVERIFY(program.window->windowState() & Qt::WindowMinimized);
        QVERIFY(program.state->Started);
        program.state->ChangeSettings([](ReaderSettings& s) { s.closeaction = 1; });
        program.window->close();
        QCOMPARE(program.closedCount, 1);
        QVERIFY(QFile::exists(program.DataFile("feeds.dat")));
    }

    void TheSessionsEndShutsDownAndSaves()
    {
        Program program;
        program.Start({"cz"});
        program.window->WMQueryEndSession();
        QCOMPARE(program.closedCount, 1);
        QVERIFY(program.state->Closing);
        QVERIFY(!program.state->Started);
        QVERIFY(QFile::exists(program.DataFile("feeds.dat")));
    }

    void HelpIsOnlyOfferedWhenItsPagesExist()
    {
        Program program;
        program.AppDir = program.folder.filePath("app/");
        QDir().mkpath(program.AppDir);
        program.Start({"cz"});
        QVERIFY(!program.window->Action("a_help")->isEnabled());
        program.Exit();
        WriteFile(program.AppDir + "hlp/tidewell2en/index.html", "<html></html>");
        program.Start({"cz"});
        QVERIFY(program.window->Action("a_help")->isEnabled());
        QCOMPARE(program.window->HelpFile(), program.AppDir + "hlp/tidewell2en/index.html");
    }

    void PendingFilesReplaceTheirTargets()
    {
        QTemporaryDir app;
        WriteFile(app.filePath("lng/english.lng"), "old");
        WriteFile(app.filePath("english.la"), "new");
        WriteFile(app.filePath("index.ho"), "page");
        QDir().mkpath(app.filePath("home"));
        WriteFile(app.filePath("stray.hl"), "help");  // no hlp folder: stays
        QCOMPARE(InstallPendingFiles(app.path()), 2);
        QCOMPARE(Bytes(app.filePath("lng/english.lng")), QByteArray("new"));
        QCOMPARE(Bytes(app.filePath("home/index.html")), QByteArray("page"));
        QVERIFY(!QFile::exists(app.filePath("english.la")));
        QVERIFY(QFile::exists(app.filePath("stray.hl")));
    }
};

TIDEWELL_UI_TEST(utidewell_startup_test);

// Marks the item in that row of the first feed's three, as the user does.
void MarkItemOfTheFirstFeed(Tftidewell& window, int row)
{
    window.FocusTreeNode(window.FindChildByKey(window.FoldersNode(), "R1"));
    QTRY_COMPARE_WITH_TIMEOUT(window.ListModel()->Rows(), 3, 60000);
    window.SetCurrentListRow(row);
    window.dlist()->setFocus();
    window.Action("a_markunmark")->trigger();
    QCOMPARE(CountOf("fdata WHERE marked='Y'"), int64_t(1));
}

// Tells the killing test that the changes are saved, and waits to be killed.
void SaySavedAndWait()
{
    std::printf("%s\n", ChildSaved);
    std::fflush(stdout);
    QEventLoop().exec();
}

// The program the kill test kills, in a process of its own over the test's folders: it subscribes
// to the feed the environment names, refreshes it, marks an item, says so once all of that is
// saved and waits to be killed.
class KilledProgram_child : public QObject {
    Q_OBJECT
private slots:
    void SubscribeRefreshMarkAndWait()
    {
        Program program(qEnvironmentVariable("TIDEWELL_TEST_ROOT"));
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        // Only the round started here: a scheduled one would fetch the feed again meanwhile.
        window.gettimer.stop();
        const int32_t id = SubscribeAndRefresh(window, qEnvironmentVariable("TIDEWELL_TEST_FEED").toStdString());
        QCOMPARE(id, 1);
        MarkItemOfTheFirstFeed(window, 0);
        QVERIFY(AllSaved(window));
        SaySavedAndWait();
    }
};

TIDEWELL_UI_TEST(KilledProgram_child);

// The program the second kill test kills: a round stays open on a feed whose server stalls while
// an item of another feed is marked; it says so once the mark is saved and waits to be killed.
class KilledInARound_child : public QObject {
    Q_OBJECT
private slots:
    void MarkWhileARoundRunsAndWait()
    {
        Program program(qEnvironmentVariable("TIDEWELL_TEST_ROOT"));
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        window.gettimer.stop();
        QCOMPARE(SubscribeAndRefresh(window, qEnvironmentVariable("TIDEWELL_TEST_FEED").toStdString()), 1);
        QVERIFY(AllSaved(window));
        window.AddFeed("TOP", "Slow", 4, qEnvironmentVariable("TIDEWELL_TEST_SLOW_FEED").toStdString());
        window.Action("a_refresh")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(program.state->Getting, 60000);
        MarkItemOfTheFirstFeed(window, 1);
        // Saved while the round still waits for the slow feed, which stalls far longer than this
        // wait may take on a loaded machine.
        QVERIFY(QTest::qWaitFor([&] { return !window.TablesUnsaved() && !window.TablesSaving(); }, 240000));
        QVERIFY(program.state->Getting);
        SaySavedAndWait();
    }
};

TIDEWELL_UI_TEST(KilledInARound_child);

#include "utidewell_startup_test.moc"
