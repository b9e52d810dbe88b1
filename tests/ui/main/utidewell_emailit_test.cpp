// Sending the current item by mail: the recipient dialog beside the item's header, and the one
// entry the mail queue gets.
#include "tests/ui/UiTest.h"

#include "reader/Mailer.h"
#include "tests/ui/ModalScript.h"
#include "ui/main/FeedTree.h"
#include "ui/dialogs/usende.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

using namespace tidewell;
using namespace tidewell::test;

// Drives the mail action of the main window from a selected item through its modal recipient
// dialog to the mail queue. Before each test, init starts a fresh program, inserts a feed with one
// item, fills in the mail settings and loads the item list; cleanup destroys the program again.
// The test then runs the action twice, once confirmed and once cancelled, and compares the queue's
// size with the count taken beforehand.
class utidewell_emailit_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    Tftidewell& W() { return *program->window; }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start({"cz"}, false);
        W().resize(1000, 700);
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Alpha', 'http://a/rss', 'http://a/', 'Y', 4, 'N', 'F')");
        // The feedid is written as 1, so the item relies on the Alpha row, inserted without an id,
        // getting that number.
        RunSql("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, deleted, author, "
               "pubdate, datalen, active, isfav) VALUES ('1', 'F', '20261213140512', 'Item', "
               "'http://x/a%20b?c=1', 'text', 'N', 'N', 'N', '', '', 5, 'Y', 'N')");
        W().starterTimer();
        program->state->ChangeSettings([](ReaderSettings& s) {
            s.smtpserver = "127.0.0.1:1";
            s.smtpservera = "reader@example.org";
        });
        W().FocusTreeNode(W().FindNodeByKey(W().RootNode(), "R1"));
        W().Action("a_reloadlist")->trigger();
    }
    void cleanup() { program.reset(); }

    void ConfirmingQueuesOneEntryForTheItem()
    {
        QCOMPARE(W().ListModel() != nullptr, true);
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT id FROM fdata WHERE title='Item'");
        query.Open();
        const int32_t id = query.FieldByName("id")->AsInteger();
        // Stopped before counting, so that queue processing cannot change the size between the two
        // readings.
        W().process_mailq.stop();
        const size_t before = W().Mailer()->Queued();
        ModalScript script;
        QString title, link;
        // The steps must be registered before the trigger, since the dialog is answered while the
        // action is still running.
        script.Then("Tfsende", [&](QWidget* w) {
            auto* dialog = static_cast<Tfsende*>(w);
            title = dialog->lb_title()->text();
            link = dialog->lb_url()->text();
            dialog->email()->setEditText("a@b.cz");
            dialog->tlok()->click();
        });
        W().Action("a_emailit")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(title, QString("Item"));
        // The dialog shows the link percent-decoded: the stored a%20b appears as "a b".
        QCOMPARE(link, QString("http://x/a b?c=1"));
        QCOMPARE(W().Mailer()->Queued(), before + 1);
        QCOMPARE(W().Mailer()->Entries().back(), std::to_string(id) + ";<a@b.cz>");

        // Cancelling queues nothing.
        ModalScript cancel;
        cancel.Then("Tfsende", [](QWidget* w) { static_cast<Tfsende*>(w)->tlcancel()->click(); });
        W().Action("a_emailit")->trigger();
        QVERIFY(cancel.Done());
        // Still before + 1: the confirmed entry stays and the cancelled run adds none.
        QCOMPARE(W().Mailer()->Queued(), before + 1);
    }
};

TIDEWELL_UI_TEST(utidewell_emailit_test);
#include "utidewell_emailit_test.moc"
