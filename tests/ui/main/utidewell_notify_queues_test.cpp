// The main window's other queues and what empties them: items mailed to an SMTP server in the
// test process, previews downloaded from a local HTTP server, the preview store window, the
// recipient dialog, pruning and the database reset.
#include "tests/ui/UiTest.h"

#include "reader/Mailer.h"
#include "reader/PreviewQueue.h"
#include "reader/uPreviewControl.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/SmtpSink.h"
#include "tests/ui/main/ListStub.h"
#include "ui/main/FeedTree.h"
#include "ui/status/uprevscan.h"
#include "ui/dialogs/usende.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <mutex>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::SmtpSink;

namespace {

// Keeps the argument lists it is given and reports success, so the browser command can be checked
// without a process being started.
class Spawned final : public ISpawner {
public:
    bool Start(const std::vector<std::string>& argv) override
    {
        Started.push_back(argv);
        return true;
    }
    std::vector<std::vector<std::string>> Started;
};

// Stores an item under feed 1 and returns its id. The id is the row count after the insert, which
// is right only while ids run from 1 without gaps: the first item in an empty table gives 1, the
// second 2. After rows have been deleted the count would name the wrong item, so call it before a
// test removes anything.
int32_t AddItem(const std::string& title, const std::string& link, const std::string& description = "")
{
    vellum::TVellumQuery insert;
    insert.SQL().SetText("INSERT INTO fdata (feedid,treeid,title,link,description) VALUES ('1','F',:t,:l,:d)");
    // Bound parameters rather than joined text, so a title or link with a quote in it cannot break
    // the statement.
    insert.Params().ParamByName("t").SetAsString(title);
    insert.Params().ParamByName("l").SetAsString(link);
    insert.Params().ParamByName("d").SetAsString(description);
    insert.ExecSQL();
    return static_cast<int32_t>(CountOf("fdata"));
}

} // namespace

class utidewell_notify_queues_test : public QObject {
    Q_OBJECT
private slots:
    // Follows one queued mail from the queue entry to what the server received. One session with
    // two recipients is expected, so a single message goes to both addresses instead of one
    // message for each.
    void AFilteredItemIsMailedWithoutItsSubjectToEachRecipient()
    {
        SmtpSink sink;
        Program program;
        program.Start({"cz"});
        // The sink's address is known only once it is listening, so the settings are changed after
        // the start and take it from there. Debug mode is on because the last check looks for a
        // [DEBUG] line in the log.
        program.state->ChangeSettings([&sink](ReaderSettings& s) {
            s.smtpserver = sink.Server();
            s.smtpservera = "reader@example.org";
            s.smtpservern = "Reader";
            s.debugmode = true;
        });
        QVERIFY(program.window->process_mailq.isActive());
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Feed','http://127.0.0.1/','F')");
        // The expected subject is feed title, colon, item title, here "Feed: Title". The row above
        // went straight into the table, so the window's data module is given the feed title
        // separately.
        program.window->dm()->SetFeedTitle(1, "Feed");
        // The marker splits the description: "Text" before it has to arrive as the mail's body,
        // while the marker's own text "Sport" must not appear anywhere in the message.
        const int32_t id = AddItem("Title", "http://127.0.0.1/item", "Text\r<@SUBJECT@>Sport");
        // A queue entry is the item id, a semicolon and the recipients parted by a comma and a
        // space, here "1;<a@x>, <b@y>".
        program.window->QueueMail(std::to_string(id) + ";<a@x>, <b@y>");

        // Called by hand so that the test does not depend on when the timer fires. Sending goes on
        // after the slot has returned, which is why the mailer is busy now and the sink is read
        // only once it no longer is.
        program.window->process_mailqTimer();
        QVERIFY(program.window->Mailer()->MailBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!program.window->Mailer()->MailBusy(), 20000);
        const auto sessions = sink.Sessions();
        QCOMPARE(sessions.size(), size_t(1));
        QCOMPARE(sessions[0].Recipients, (std::vector<std::string>{"<a@x>", "<b@y>"}));
        QVERIFY(sessions[0].Data.find("Subject: Feed: Title\r\n") != std::string::npos);
        // The line breaks on both sides are part of the search, so "Text" has to be a body line by
        // itself with nothing left over from the marker.
        QVERIFY(sessions[0].Data.find("\r\nText\r\n") != std::string::npos);
        QVERIFY(sessions[0].Data.find("Sport") == std::string::npos);
        const QStringList log = program.LogTexts();
        QVERIFY(log.contains("SMTP: [<a@x>, <b@y>] <- Title"));
        QVERIFY(log.contains("[DEBUG] SMTP: Sent"));
    }

    // Checks the dialog first by itself, then through SendItemByMail. The OK button needs both a
    // server in the settings and a non-empty address; the test removes one of the two at a time.
    void TheRecipientDialogKeepsEachAddressOnceAndWantsAServer()
    {
        Program program;
        program.Start({"cz"});
        Tfsende& dialog = *program.window->fsende();
        program.window->EmailHistory = {"a@x"};
        dialog.Prepare("Title", "http://127.0.0.1/item");
        QCOMPARE(dialog.lb_title()->text(), QString("Title"));
        QCOMPARE(dialog.email()->count(), 1);

        // No server set: the warning, and no sending.
        dialog.FormShow();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QVERIFY(program.dialogs.Boxes[0].Text.starts_with("Aby bylo možné odesílat E-Maily"));
        QVERIFY(!dialog.tlok()->isEnabled());

        // The checks below look at the queue and not at a delivery, so no server has to answer at
        // this address.
        program.state->ChangeSettings([](ReaderSettings& s) {
            s.smtpserver = "127.0.0.1:1";
            s.smtpservera = "reader@example.org";
        });
        dialog.email()->setEditText("");
        QVERIFY(!dialog.tlok()->isEnabled());
        // The blanks around the address are dropped before it is compared with the history: " a@x
        // " matches the remembered "a@x", and the list stays at one entry.
        dialog.email()->setEditText(" a@x ");
        QVERIFY(dialog.tlok()->isEnabled());
        dialog.tlokChange();
        QCOMPARE(program.window->EmailHistory, QStringList{"a@x"});
        // An address not yet in the history goes to its end, so the last entry is the one used
        // most recently for the first time.
        dialog.email()->setEditText("c@z");
        dialog.tlokChange();
        QCOMPARE(program.window->EmailHistory, (QStringList{"a@x", "c@z"}));

        // Sent by hand: the item and the one address typed.
        const int32_t id = AddItem("Title", "http://127.0.0.1/item");
        // SendItemByMail stays in the dialog until it is closed, so the typing and the click must
        // be scheduled before the call. The dialog's event loop then runs them; without them the
        // call would wait for a user.
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.email()->setEditText("d@w");
            dialog.tlok()->click();
        });
        QVERIFY(program.window->SendItemByMail(id, "Title", "http://127.0.0.1/item"));
        QCOMPARE(program.window->Mailer()->Queued(), size_t(1));
        // Confirming the dialog also remembers the address, just as the direct tlokChange calls
        // above did.
        QCOMPARE(program.window->EmailHistory.last(), QString("d@w"));
    }

    // Takes one item through both uses of its preview: first downloaded, stored and shown on the
    // page, then opened in the browser from the stored file.
    void APreviewIsDownloadedStoredAndShownOnThePreviewPage()
    {
        std::mutex mutex;
        std::vector<std::string> requested;
        LocalHttpServer server([&](const HttpRequest& request) {
            {
                // The handler may run on a thread of the server, so the list is changed under a
                // lock.
                std::lock_guard lock(mutex);
                requested.push_back(request.url);
            }
            HttpReply reply;
            reply.body = "<html><body><p>Hello preview</p></body></html>";
            reply.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            return reply;
        });
        Program program;
        program.Start({"cz"});
        ListStub list;
        list.Install(*program.window);
        // The link is stored as it stands in a feed, with "&amp;" for the ampersand. The server
        // must be asked for "/page&b", so the entity has to be decoded before the request.
        const std::string stored = server.Url("/page&amp;b");
        const int32_t id = AddItem("Item", stored);
        // a_openprevExecute further down takes no item as an argument, so the stub list must hold
        // the row.
        list.Rows = {{id, stored, "Item"}};

        program.window->ShowPreviewOnPage(id, stored, "Item");
        // Asking for a preview shortens the queue timer to 10 ms so that the user hardly waits.
        // Once the queue has been worked off the interval is 1000 ms again, as checked below.
        QCOMPARE(program.window->process_prevq.interval(), 10);
        // The slot returns after the download has ended, so the request, the stored file and the
        // navigation can be checked right away without waiting.
        program.window->process_prevqTimer();
        QVERIFY(!program.window->Previewer()->Downloading());
        QCOMPARE(requested, std::vector<std::string>{"/page&b"});
        QVERIFY(PreviewExists(*program.state, id));
        QCOMPARE(list.Navigated.size(), 1);
        QVERIFY(list.Navigated[0].startsWith("file://"));
        // The page is opened at its "focus" anchor, so the address is the stored file's name,
        // which is the item id, plus "#focus".
        QVERIFY(list.Navigated[0].endsWith(QString::number(id) + ".html#focus"));
        QCOMPARE(list.Repaints, 1);
        QCOMPARE(program.window->process_prevq.interval(), 1000);
        QVERIFY(program.window->process_prevq.isActive());

        // Stored already: opened in the browser without a download.
        Spawned spawned;
        program.window->Spawner = &spawned;
        program.window->a_openprevExecute();
        program.window->process_prevqTimer();
        // Still the one request from before: the second pass through the queue found the stored
        // file and used it.
        QCOMPARE(requested.size(), size_t(1));
        QCOMPARE(spawned.Started.size(), size_t(1));
        // The file to open is the last argument, after whatever the browser command itself
        // consists of.
        QCOMPARE(spawned.Started[0].back(), PreviewFile(*program.state, id));
    }

    // Requests that arrive during a download are all carried out, but of those waiting only the
    // last one asked for is shown. All three files get stored, while the page goes from item 1
    // straight to item 3.
    void OfItemsShownDuringADownloadOnlyTheNewestIsShown()
    {
        LocalHttpServer server([](const HttpRequest&) {
            HttpReply reply;
            reply.body = "<html><body>page</body></html>";
            return reply;
        });
        Program program;
        program.Start({"cz"});
        ListStub list;
        list.Install(*program.window);
        std::vector<int32_t> ids;
        for (const char* path : {"/1", "/2", "/3"}) ids.push_back(AddItem(path, server.Url(path)));
        list.Rows = {{ids[0], server.Url("/1"), "/1"}};

        program.window->ShowPreviewOnPage(ids[0], server.Url("/1"), "/1");
        // Two more items shown while the first page comes.
        QTimer::singleShot(0, program.window.get(), [&] {
            program.window->ShowPreviewOnPage(ids[1], server.Url("/2"), "/2");
            program.window->ShowPreviewOnPage(ids[2], server.Url("/3"), "/3");
        });
        Pump(*program.window);
        for (int32_t id : ids) QVERIFY(PreviewExists(*program.state, id));
        QCOMPARE(list.Navigated.size(), 2);
        // The slash before the id makes the whole file name count: without it "1.html" would also
        // match the end of "11.html".
        QVERIFY(list.Navigated[0].endsWith("/" + QString::number(ids[0]) + ".html#focus"));
        QVERIFY(list.Navigated[1].endsWith("/" + QString::number(ids[2]) + ".html#focus"));
    }

    // Previews made for selected rows are stored without being shown. The requests hold only while
    // the list still has their rows, which the first half checks by emptying it between the
    // request and the queue's turn.
    void PreviewsOfSelectedRowsAreMadeAndDeletedWhileTheListHoldsRows()
    {
        int served = 0;
        LocalHttpServer server([&served](const HttpRequest&) {
            ++served;
            HttpReply reply;
            reply.body = "<html><body>page</body></html>";
            return reply;
        });
        Program program;
        program.Start({"cz"});
        ListStub list;
        list.Install(*program.window);
        for (const char* path : {"/a", "/b"}) {
            const int32_t id = AddItem(path, server.Url(path));
            list.Rows.push_back({id, server.Url(path), path});
        }

        // The list emptied meanwhile: the requests are dropped.
        program.window->a_downloadprevExecute();
        auto rows = std::move(list.Rows);
        // A moved-from vector is valid but its content is not specified, so it is cleared to make
        // sure that the list really is empty.
        list.Rows.clear();
        Pump(*program.window);
        QCOMPARE(served, 0);

        // The same two rows are put back and asked for again. This time both pages are fetched, so
        // the count of zero above came from the missing rows and not from the links.
        list.Rows = rows;
        program.window->a_downloadprevExecute();
        QVERIFY(program.window->PreviewsQueued());
        program.window->process_prevqTimer();
        // Looked at between the first step and the end of the queue: the progress display has to
        // stay up until the queue is done and go away with it.
        QVERIFY(program.window->PreviewProgressShown());
        Pump(*program.window);
        QVERIFY(!program.window->PreviewProgressShown());
        QCOMPARE(served, 2);
        // Unlike ShowPreviewOnPage, this action must leave the page the user is reading alone.
        QVERIFY(list.Navigated.isEmpty());
        // Kept from before the deletion, because afterwards the folder itself must still exist
        // although the previews in it are gone.
        const std::string folder = PreviewFolder(*program.state, rows[0].Id);

        program.window->a_delprevExecute();
        for (const auto& row : rows) QVERIFY(!PreviewExists(*program.state, row.Id));
        QVERIFY(QDir(QString::fromStdString(folder)).exists());
        QVERIFY(list.Repaints >= 1);
    }

    // The fixed page is the language's own: an English window shows no Czech page.
    void AFailedDownloadShowsTheFixedPageAndAWarning_data()
    {
        // Everything that differs between the languages is a column, so the test body is the same
        // for both rows and a further language needs only another row.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("warning");
        QTest::newRow("built-in") << "cz" << "sys/load_prev_e.html" << "Náhled zprávy se nepodařilo vytvořit"
                                  << "Náhled zprávy se nepodařilo stáhnout";
        QTest::newRow("English") << "en" << "sys/load_prev_e_en.html" << "The item's preview could not be made"
                                 << "The item's preview could not be downloaded";
    }
    // A 404 answer has to lead to two things: one box with the warning and the link, and the fixed
    // error page in place of the preview.
    void AFailedDownloadShowsTheFixedPageAndAWarning()
    {
        QFETCH(QString, language);
        QFETCH(QString, page);
        QFETCH(QString, heading);
        QFETCH(QString, warning);
        LocalHttpServer server([](const HttpRequest&) {
            HttpReply reply;
            reply.status = 404;
            return reply;
        });
        Program program;
        program.Start({language});
        ListStub list;
        list.Install(*program.window);
        const std::string link = server.Url("/gone");
        const int32_t id = AddItem("Gone", link);
        list.Rows = {{id, link, "Gone"}};
        program.window->ShowPreviewOnPage(id, link, "Gone");
        program.window->process_prevqTimer();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        const QString box = QString::fromStdString(program.dialogs.Boxes[0].Text);
        // Only the end of the box is compared, so a text in front of the warning does not matter.
        // The link follows in square brackets.
        QVERIFY2(box.endsWith(warning + " [" + QString::fromStdString(link) + "]"), qPrintable(box));
        QCOMPARE(list.Navigated.size(), 1);
        QVERIFY2(list.Navigated[0].endsWith(page), qPrintable(list.Navigated[0]));
        // The address is turned back into a path so that the file can be read: a page with the
        // right name but missing on disk, or in the wrong language, would fail here.
        const QString shown = QUrl(list.Navigated[0]).toLocalFile();
        QVERIFY2(QFile::exists(shown), qPrintable(shown));
        const QString text = QString::fromUtf8(Bytes(shown));
        QVERIFY(text.contains(heading));
        if (language == QLatin1String("en")) QVERIFY(!text.contains(QStringLiteral("Náhled")));
    }

    // Fills the store with three files of known size, compares the window's count and sum with
    // them and then clears the store through the window's button.
    void ThePreviewStoreWindowCountsAndClearsTheStore()
    {
        Program program;
        program.Start({"cz"});
        uint64_t bytes = 0;
        for (int32_t id : {5, 1030, 1031}) {
            // The sizes differ on purpose: 5 % 7 = 5 gives 105 characters, 1030 % 7 = 1 gives 101
            // and 1031 % 7 = 2 gives 102. A window that counted one file three times would show a
            // wrong sum.
            const std::string page(static_cast<size_t>(100 + id % 7), 'x');
            QVERIFY(EnsurePreviewFolder(*program.state, id));
            QVERIFY(WritePreview(*program.state, id, page));
            // Taken from the file on disk and not from the page's length, so the expected sum is
            // right whatever WritePreview puts into the file.
            bytes += QFileInfo(QString::fromStdString(PreviewFile(*program.state, id))).size();
        }
        Tfprevscan& window = *program.window->fprevscan();
        window.FormActivate();
        QCOMPARE(window.cnt()->text(), QString("3"));
        QCOMPARE(window.size()->text(), QString::number(bytes) + " bajtů");
        QVERIFY(window.place()->text().endsWith("previewdata/"));
        window.clearall()->click();
        QCOMPARE(window.cnt()->text(), QString("0"));
        QCOMPARE(window.size()->text(), QString("0 bajtů"));
        // The label holds the store's full path, so it serves as the folder to look into. Clearing
        // removes what is inside but keeps the folder.
        const QDir store(window.place()->text());
        QVERIFY(store.exists());
        QVERIFY(store.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // Of 130 items, 120 are read. The limit of 100 keeps the newest 100 of those (20 to 119),
    // which leaves 0 to 19 as candidates; 0, 4, 8, 12 and 16 are marked and stay, so 15 are
    // deleted. That leaves 100 + 10 unread + 5 marked = 115.
    void PruningKeepsUnreadAndMarkedItemsAndWaitsForTheRound()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Feed','http://127.0.0.1/','F')");
        for (int i = 0; i < 130; ++i) {
            // The 10 newest unread; 5 of the 20 oldest marked.
            const bool unread = i >= 120;
            const bool marked = i < 20 && i % 4 == 0;
            RunSql(std::string("INSERT INTO fdata (feedid,treeid,title,readed,marked) VALUES ('1','F','item ") +
                   std::to_string(i) + "','" + (unread ? "N" : "Y") + "','" + (marked ? "Y" : "N") + "')");
        }
        // The tree is built from the rows and their counts at the next start.
        program.window->dm()->SetFeedCounts(1, 130, 10);
        program.Restart({"cz"});
        program.state->ChangeSettings([](ReaderSettings& s) {
            s.autoclean = true;
            s.autocleancnt = 100;
        });
        // While a round is fetching items, pruning by hand must do nothing either, hence the
        // unchanged count.
        program.state->Getting = true;
        program.window->a_delprocExecute();
        QCOMPARE(CountOf("fdata"), int64_t(130));
        program.state->Getting = false;

        // The timer after a round prunes only while minimised.
        program.window->delproclaunchTimer();
        // No round is running any more, so the window being up is the one thing that holds the
        // timer's pruning back here. The next call differs only in that the window is minimised.
        QCOMPARE(CountOf("fdata"), int64_t(130));
        program.window->showMinimized();
        program.window->delproclaunchTimer();
        QCOMPARE(CountOf("fdata"), int64_t(115));
        QCOMPARE(CountOf("fdata WHERE readed='N'"), int64_t(10));
        QCOMPARE(CountOf("fdata WHERE marked='Y'"), int64_t(5));
        QVERIFY(!program.state->Pruning);
    }

    // The first attempt is made during a round and gives a single refusal box without a question.
    // The second is answered twice and goes through.
    void TheResetAsksTwiceAndIsRefusedDuringARound()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title,url,treeid,active,isfav) VALUES ('Feed','http://127.0.0.1/','F','Y','Y')");
        RunSql("INSERT INTO fdata (feedid,title) VALUES ('1','item')");
        program.Restart({"cz"});
        program.state->Getting = true;
        program.window->Action("a_initconf")->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, std::string("Nyní nelze! Právě jsou zjišťovány nové zprávy."));
        QCOMPARE(CountOf("feeds"), int64_t(1));
        program.state->Getting = false;

        // Yes after the warning: the tree is emptied, then the tables.
        program.dialogs.Answers = {mrOk, mrYes};
        program.window->Action("a_initconf")->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(3));
        int nodes = 0;
        // Walks the whole tree after the reset. The feed was both active and a favourite, so it
        // must be gone from wherever it was listed; the six nodes left stand without it, with
        // their counts at zero.
        for (TreeNode* node = program.window->Tree().First(); node; node = FeedTreeModel::Next(node)) {
            ++nodes;
            QCOMPARE(node->Data.Total, 0);
            QCOMPARE(node->Data.Unread, 0);
        }
        QCOMPARE(nodes, 6);
        QCOMPARE(CountOf("feeds"), int64_t(0));
        QCOMPARE(CountOf("fdata"), int64_t(0));
        QVERIFY(!program.state->Pruning);
    }

    // The reset deletes the five tables' files all or none: with a folder at the items' file it
    // deletes nothing, and its box names the file and why; the tables, the tree and every file
    // stay as they were. Once the folder is gone it deletes them all, and the next start finds
    // the tables empty and the settings kept.
    void TheResetDeletesEveryTableFileOrNone()
    {
        Program program;
        program.Start({"cz"});
        // One row in each of the five tables, so that an unchanged table shows 1 and an emptied
        // one 0 in the loops below.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        RunSql("INSERT INTO feeds (title,url,treeid,active,isfav) VALUES ('Feed','http://127.0.0.1/','F1','Y','N')");
        RunSql("INSERT INTO fdata (feedid,treeid,title) VALUES ('1','F1','item')");
        RunSql("INSERT INTO fselect (feedid, fid) VALUES (1, 1)");
        RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 77)");
        program.state->ChangeSettings([](ReaderSettings& s) { s.autocleancnt = 7; });
        // The rows were written past the program, so it is started again to build the tree with
        // folder F1, whose presence or absence is checked after each reset.
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        // The items' file is moved aside and a folder takes its name. Deleting it as a file then
        // fails with "Is a directory", a failure that does not depend on the user's permissions.
        QVERIFY(QFile::rename(program.DataFile("fdata.dat"), program.DataFile("fdata.kept")));
        QVERIFY(QDir().mkdir(program.DataFile("fdata.dat")));
        QDir data(program.DataDir());
        // A copy of each regular file, byte for byte. The folder fdata.dat is not listed by
        // QDir::Files, neither here nor in the later comparison, so the two counts can be
        // compared.
        std::map<QString, QByteArray> files;
        for (const QString& name : data.entryList(QDir::Files)) files[name] = Bytes(program.DataFile(name));

        program.dialogs.Answers = {mrOk, mrYes};
        window.Action("a_initconf")->trigger();
        // The two questions and then the error box, which makes the failure visible after both
        // have been answered.
        QCOMPARE(program.dialogs.Boxes.size(), size_t(3));
        QCOMPARE(program.dialogs.Boxes[2].Kind, MsgDlgType::Error);
        QCOMPARE(program.dialogs.Boxes[2].Text, "Chyba při inicializaci databáze!\r\rCannot delete file " +
                                                    program.DataFile("fdata.dat").toStdString() +
                                                    ": Is a directory\r\rNic nebylo smazáno: složky, zdroje a zprávy "
                                                    "zůstávají, jak byly.");
        for (const char* table : {"cats", "feeds", "fdata", "fselect", "fdeleted"}) QCOMPARE(CountOf(table), int64_t(1));
        QVERIFY(window.FindChildByKey(window.FoldersNode(), "F1"));
        QVERIFY(!program.state->Pruning);
        QCOMPARE(data.entryList(QDir::Files).size(), int(files.size()));
        for (const auto& [name, bytes] : files) QVERIFY2(Bytes(program.DataFile(name)) == bytes, qPrintable(name));

        // The folder has to go first, because QFile::rename does not replace something that
        // already has the target name.
        QVERIFY(QDir().rmdir(program.DataFile("fdata.dat")));
        QVERIFY(QFile::rename(program.DataFile("fdata.kept"), program.DataFile("fdata.dat")));
        program.dialogs.Boxes.clear();
        program.dialogs.Answers = {mrOk, mrYes};
        window.Action("a_initconf")->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(2));
        for (const char* table : {"cats", "feeds", "fdata", "fselect", "fdeleted"}) {
            // Both are checked, since a count of 0 alone would also fit a file that is still there
            // with its rows deleted.
            QCOMPARE(CountOf(table), int64_t(0));
            QVERIFY2(!QFile::exists(program.DataFile(table) + ".dat"), table);
        }
        QVERIFY(QFile::exists(program.DataFile("sysreg.dat")));
        // A finished reset must not leave this file behind in the data folder.
        QVERIFY(!QFile::exists(program.DataFile("tables.commit")));
        QVERIFY(!window.FindChildByKey(window.FoldersNode(), "F1"));

        // Cleared so that any box shown during the next start is noticed.
        program.dialogs.Boxes.clear();
        program.Restart({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        for (const char* table : {"cats", "feeds", "fdata", "fselect", "fdeleted"}) QCOMPARE(CountOf(table), int64_t(0));
        QCOMPARE(program.state->Settings().autocleancnt, 7);
    }
};

// The class has Q_OBJECT and is defined in a source file, so the .moc file has to be included
// after it; without that its meta-object code would be missing.
TIDEWELL_UI_TEST(utidewell_notify_queues_test);

#include "utidewell_notify_queues_test.moc"
