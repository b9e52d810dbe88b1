// Start-up, the table files and the ways into shutdown, over temporary XDG folders.
#include "tests/ui/UiTest.h"

#include "ui/PendingFiles.h"
#include "ui/uend.h"
#include "ui/ulog.h"
#include "ui/ustart.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Takes the program through whole runs of start, work and exit, and judges them by the files left
// in the data folder, the message boxes gathered, the state flags and the log. A Program can be
// started again after an exit and keeps its temporary folder, so a second start reads what the
// first one saved; several tests rest on that order. The pending-file test needs no running
// program and works on plain files alone.
QStringList TableFiles()
{
    QStringList names;
    // A string_view need not end in a null character, so the name is copied into a std::string
    // before Qt converts it.
    for (std::string_view name : ReaderTableNames) names.push_back(QString::fromStdString(std::string(name)) + ".dat");
    return names;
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
        // The first-start wizard does not exist yet: the first start stays unmarked.
        QCOMPARE(program.window->dm()->ReadSysValue("firststart"), std::string());

        // The row goes straight into the running database. Finding it after the second start
        // proves both halves, that the exit wrote the table and that the start read it back.
        RunSql("INSERT INTO feeds (title, url, active, dperiod) VALUES ('Kept', 'http://127.0.0.1/', 'Y', 4)");
        program.Exit();
        QCOMPARE(program.closedCount, 1);
        QVERIFY(!program.state->Started);
        const QStringList files = QDir(program.DataDir()).entryList(QDir::Files);
        for (const QString& name : TableFiles()) QVERIFY2(files.contains(name), qPrintable(name));
        // A save must leave no *.old file behind once it has succeeded.
        QVERIFY(QDir(program.DataDir()).entryList({"*.old"}, QDir::Files).isEmpty());
        QCOMPARE(program.window->fend()->Status(), QString("Ukončuji aplikaci..."));

        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        QCOMPARE(CountOf("feeds"), int64_t(1));
        for (size_t i = 0; i < ReaderTableNames.size(); ++i)
            QCOMPARE(program.window->TableFileState(i), FileState::Loaded);
    }

    // A plain file takes the name of the data folder, so the folder cannot be made. The start must
    // then stop with one box, start no timers and leave the disk as it was.
    void AFolderThatCannotBeMadeEndsTheStartAndNothingIsWritten()
    {
        Program program;
        WriteFile(program.folder.filePath("data"), "not a folder");
        // The program folder is moved into the temporary one and left empty, so that the last
        // check can see anything written there.
        program.AppDir = program.folder.filePath("app/");
        QDir().mkpath(program.AppDir);
        program.Start({"cz"});
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        const std::string& text = program.dialogs.Boxes[0].Text;
        QVERIFY(text.starts_with("Některá z následujících složek neexistuje"));
        // The box names each of the four folders on a line of its own, with a carriage return
        // before it.
        for (const std::string* folder :
             {&program.state->UserDir, &program.state->DataDir, &program.state->LogDir, &program.state->IconDir})
            QVERIFY(text.find("\r" + *folder) != std::string::npos);
        QVERIFY(!program.state->Started);
        // The user agent names the system before any folder or table is touched.
        QCOMPARE(program.state->Settings().httpuseragent2, DefaultUserAgent(OsVersionText()));
        QVERIFY(!program.window->process_feedq.isActive());
        QVERIFY(!program.window->gettimer.isActive());
        QVERIFY(program.window->fstart()->isVisible());

        program.Exit();
        QCOMPARE(program.closedCount, 1);
        // Still one box: an exit after a failed start must not try to save and report a second
        // error.
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(QDir(program.AppDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The tables are read in order and the load stops at the first damaged file. A table that was
    // not read is empty in memory, so saving it would destroy the good file on disk; the test
    // compares the bytes to show that this does not happen.
    void ADamagedTableEndsTheLoadAndWhatWasNotReadIsNotWritten()
    {
        Program program;
        program.Start({"cz"});
        // This table comes before the damaged one in the load order, so its row must survive. The
        // fdeleted row below belongs to a table after it and must stay in its file.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 77)");
        program.Exit();
        WriteFile(program.DataFile("feeds.dat"), "ACS1 but nothing more");
        WriteFile(program.DataFile("urlhst.dat"), "http://kept/\n");
        const QStringList untouched = {"feeds.dat", "fdata.dat", "fdeleted.dat", "urlhst.dat"};
        // The bytes are taken after the first exit and after the damage, so feeds.dat too is
        // expected to keep its damaged content.
        std::map<QString, QByteArray> before;
        for (const QString& name : untouched) before[name] = Bytes(program.DataFile(name));

        program.Start({"cz"});
        // The load's box, then the tree's: the feeds cannot be read into it.
        QCOMPARE(program.dialogs.Boxes.size(), size_t(2));
        QCOMPARE(program.dialogs.Boxes[1].Text, std::string("Nelze nahrát seznam zdrojů!"));
        QVERIFY(program.dialogs.Boxes[0].Text.starts_with("Chyba při nahrávání databáze!\r" +
                                                          program.DataFile("feeds.dat").toStdString() + "\r\r"));
        // The three states show the stop: index 0 was read before the damage, index 2 is the
        // damaged file, and index 3 was never tried.
        QCOMPARE(program.window->TableFileState(0), FileState::Loaded);
        QCOMPARE(program.window->TableFileState(2), FileState::Failed);
        QCOMPARE(program.window->TableFileState(3), FileState::NotRead);
        QVERIFY(!program.window->SettingsRead());
        // The settings keep their defaults, with the system named in the user agent.
        QCOMPARE(program.state->Settings().httpuseragent2, DefaultUserAgent(OsVersionText()));
        QCOMPARE(CountOf("cats"), int64_t(1));
        QVERIFY(program.state->Started);  // the start-up goes on
        // The address history is not loaded either, although its file holds an address. That is
        // why urlhst.dat is among the files that must stay untouched.
        QVERIFY(program.window->UrlHistory.isEmpty());

        program.Exit();
        for (const QString& name : untouched) QVERIFY2(Bytes(program.DataFile(name)) == before[name], qPrintable(name));
    }

    void AFailedSaveKeepsThePreviousFileAndTheOtherTablesAreSaved()
    {
        Program program;
        program.Start({"cz"});
        program.Exit();
        // The second start finds complete files from the first exit, so the exit below has
        // previous files to replace.
        program.Start({"cz"});
        // fdata.dat can no longer be replaced: a folder with a file in it stands at its name.
        QVERIFY(QFile::remove(program.DataFile("fdata.dat")));
        // The plain file had to be removed first, since a file and a folder cannot share the name.
        // The file inside keeps the folder from being empty.
        WriteFile(program.DataFile("fdata.dat/inside"), "x");
        // These are deleted so that finding them after the exit proves they were written anew, in
        // spite of the failure at fdata.dat.
        for (const char* name : {"fselect.dat", "fdeleted.dat", "mprofile.dat"}) QFile::remove(program.DataFile(name));

        program.Exit();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Warning);
        QVERIFY(program.dialogs.Boxes[0].Text.starts_with("Chyba při ukládání databáze!\r" +
                                                          program.DataFile("fdata.dat").toStdString()));
        QCOMPARE(Bytes(program.DataFile("fdata.dat/inside")), QByteArray("x"));
        for (const char* name : {"fselect.dat", "fdeleted.dat", "mprofile.dat"})
            QVERIFY2(QFile::exists(program.DataFile(name)), qPrintable(name));
        // Only plain files are listed, so the folder fdata.dat is not among them. The loop then
        // shows that the failed save left no temporary file.
        const QStringList left = QDir(program.DataDir()).entryList(QDir::Files);
        // Besides the tables, the style sheet and the home page generated at the start.
        for (const QString& name : left)
            QVERIFY2(name.endsWith(".dat") || name.endsWith(".css") || name == "temp_genhome.html", qPrintable(name));
    }

    void TheArgumentChoosesTheLanguage()
    {
        Program program;
        // Nothing stored: English, when its file is there.
        program.Start({}, false);
        // The second argument false holds the start-up back before starterTimer(), so the first
        // status text can still be seen. It is already in the chosen language.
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
        // The index must be above zero, which rules out the first entry as well as a negative
        // result. It is used below as the position in the language menu, so menu and list have to
        // keep the same order.
        QVERIFY(english > 0);
        program.window->sel_lng()->actions().at(english)->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text,
                 std::string("The reader must be restarted to finish the change of language!"));
        // The test never calls Exit() here: choosing the language closes the program by itself.
        QCOMPARE(program.closedCount, 1);
        // No language is passed, so "en" can only come from the choice stored by the previous run.
        program.Start();
        QCOMPARE(program.state->LanguageId, std::string("en"));
    }

    void TheCloseButtonMinimisesUnlessTheSettingSaysClose()
    {
        Program program;
        program.Start({"cz"});
        program.window->close();
        QCOMPARE(program.closedCount, 0);
        // The window state is a set of flags, so the minimised bit is tested by itself rather than
        // compared with the whole value.
        QVERIFY(program.window->windowState() & Qt::WindowMinimized);
        QVERIFY(program.state->Started);
        // With closeaction at 1 the same close() ends the program, and the tables are saved on the
        // way.
        program.state->ChangeSettings([](ReaderSettings& s) { s.closeaction = 1; });
        program.window->close();
        QCOMPARE(program.closedCount, 1);
        QVERIFY(QFile::exists(program.DataFile("feeds.dat")));
    }

    void TheSessionsEndShutsDownAndSaves()
    {
        Program program;
        program.Start({"cz"});
        // Everything is checked right after the call, without running the event loop: shutdown and
        // saving must be finished when it returns.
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
        // The page was added between two runs, and the action is checked after a fresh start. The
        // English page is the one offered although the program runs in Czech.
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
        // The target folder has to exist beforehand. A pending file whose folder is missing is
        // neither installed nor counted, which gives 2 for the three files here.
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

#include "utidewell_startup_test.moc"
