// The dial-up connection around a refresh round, through the scripted dial-up layer: when the
// round dials, when it hangs up, the dial dialog and the connection settings dialog.
#include "tests/ui/UiTest.h"

#include "tests/support/FakeDialUp.h"
#include "tests/support/LocalHttpServer.h"

#include "reader/DialUpConnection.h"
#include "ui/dialogs/udial.h"
#include "ui/dialogs/uprofiler.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::FakeDialUp;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// Two entries with different numbers, so a test can tell which one was dialled. "Work" comes first
// and is the one used when the settings name no entry or one that does not exist.
const std::vector<tw::TDialEntry> Phonebook = {{"Work", "111"}, {"Home", "222"}};

// Switches the program to a dial-up connection; useprofile 0 would be a permanent one. Hanging up
// is always wanted here, so a test that sees no hang-up knows another rule prevented it. An empty
// password makes the connection show the dialog even when ask is false. Needs a started program,
// whose settings it changes.
void DialUpSettings(ReaderState& state, bool allow, bool ask, const std::string& entry, const std::string& user = "",
                    const std::string& password = "")
{
    state.ChangeSettings([&](ReaderSettings& s) {
        s.useprofile = 1;
        s.profallowc = allow;
        s.profcask = ask;
        s.profusedial = entry;
        s.profhangup = true;
        s.profuser = user;
        s.profpass = password;
    });
}

// Runs action on the dialog once it shows.
void WhenShown(QWidget* dialog, std::function<void()> action)
{
    // EnsureConnection does not return while the dialog is open, so the action has to run from the
    // event loop meanwhile. The timer looks every 10 ms and must be set up before that call.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, dialog, action] {
        if (!dialog->isVisible()) return;
        // Stopped before the action runs: an action may wait in an event loop of its own, and a
        // timer still running would start it a second time there.
        poll->stop();
        // The timer is inside its own signal here, so it is deleted later from the event loop and
        // not at once.
        poll->deleteLater();
        action();
    });
    poll->start();
}

// Keeps the order and the repeats, so a comparison also shows that no further box appeared.
QStringList BoxTexts(const ScriptedDialogs& dialogs)
{
    QStringList texts;
    for (const MessageBoxRequest& box : dialogs.Boxes) texts.push_back(QString::fromStdString(box.Text));
    return texts;
}

} // namespace

// The fake layer is declared before the Program that points to it, so it is destroyed after it,
// and it is set before Start. The tests call EnsureConnection, whose result says whether a round
// may go on, and HangUpConnection, and then read from the fake what was dialled and hung up. The
// waiting inside those calls runs the event loop, so timers deliver what the user or the dialler
// does in the meantime.
class udial_test : public QObject {
    Q_OBJECT
private slots:
    void APermanentConnectionAsksTheLayerNothing()
    {
        FakeDialUp dialUp(Phonebook);
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        // The settings are left as the program starts with them. The layer is asked nothing at
        // all, not even which connections are open.
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        program.window->DialUpConnection().HangUpConnection();
        QVERIFY(dialUp.Calls().empty());
    }

    void ARoundWithAnActiveConnectionDialsNothingAndHangsUpAfterwards()
    {
        // A small local feed, so the round has something real to fetch and can end.
        LocalHttpServer server([](const HttpRequest&) {
            HttpReply reply;
            reply.body = "<rss version=\"2.0\"><channel><title>T</title><item><title>a</title></item></channel></rss>";
            return reply;
        });
        FakeDialUp dialUp(Phonebook);
        // The entry named in the settings is already connected.
        dialUp.SetConnections({{"Work", tw::DialStateConnected}});
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        DialUpSettings(*program.state, true, false, "Work", "me", "secret");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('F', '" + server.Url("/f") +
               "', 'Y', 4, 'N', 'F')");
        program.window->a_refreshExecute();
        // The queue's timer slot is called by hand, after the refresh has put the feed into the
        // queue, so the test need not wait for a tick.
        program.window->process_feedqTimer();
        QVERIFY(program.state->Getting);
        QVERIFY(dialUp.Dialled().empty());
        // The fetch ends only while the event loop runs, which this wait does, for at most 20
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting, 20000);
        // The round's end hangs up only where a tree node is focused; the connection's rule is
        // the same either way.
        program.window->DialUpConnection().HangUpConnection();
        QCOMPARE(dialUp.HangUps(), 1);
        QVERIFY(program.dialogs.Boxes.empty());
    }

    void DiallingNotAllowedLetsTheRoundGoOnAndHangsUpNothing()
    {
        FakeDialUp dialUp(Phonebook);
        dialUp.SetConnections({{"Work", tw::DialStateConnected}});
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        // The first false forbids dialling. The two calls below need opposite situations, so the
        // connection is taken away for the first and put back for the second.
        DialUpSettings(*program.state, false, false, "Work", "me", "secret");
        dialUp.SetConnections({});
        // True although nothing is connected: where the program may not dial, it leaves the round
        // to try.
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        dialUp.SetConnections({{"Work", tw::DialStateConnected}});
        // The connection is open and hanging up is switched on, yet without the permission to dial
        // the program does not end it.
        program.window->DialUpConnection().HangUpConnection();
        QVERIFY(dialUp.Dialled().empty());
        QCOMPARE(dialUp.HangUps(), 0);
    }

    void ASilentDialConnectsThroughTheCallback()
    {
        FakeDialUp dialUp(Phonebook);
        dialUp.AnswerConnected();
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        // A stored password and no wish to be asked make the dial silent.
        DialUpSettings(*program.state, true, false, "Home", "me", "secret");
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        QCOMPARE(dialUp.Dialled().size(), size_t(1));
        // The number is not in the settings; it comes from the phonebook entry "Home".
        QCOMPARE(dialUp.Dialled()[0], (tw::TDialParams{"Home", "me", "secret", "222"}));
        QVERIFY(program.LogTexts().contains("Vytáčím číslo 222"));
        // The callback is taken back when the dial is over, so a late report cannot reach it.
        QVERIFY(!dialUp.HasNotify());
        QVERIFY(program.window->fdial() == nullptr);  // no dialog for a silent dial
    }

    void ASilentDialWithoutAnswerFailsAfterItsTimeOutAndBlocksASecondDial()
    {
        FakeDialUp dialUp(Phonebook);  // the dialler never answers
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        DialUpSettings(*program.state, true, false, "", "me", "secret");
        TDialUpConnection& connection = program.window->DialUpConnection();
        // Shortened so the test waits 400 ms; the second attempt at 50 ms falls well inside that.
        connection.DialTimeout = std::chrono::milliseconds(400);
        // A pump tick that the waiting loop delivers meanwhile.
        std::optional<bool> second;
        // The optional tells a second call that was refused from one that never ran, which would
        // leave it empty.
        QTimer::singleShot(50, [&] { second = connection.EnsureConnection(); });
        // This call waits for the answer in an event loop, and the second call runs within it.
        // That one has to give up at once, or two dials would be under way together.
        QVERIFY(!connection.EnsureConnection());
        QCOMPARE(second, std::optional<bool>(false));
        QCOMPARE(dialUp.Dialled().size(), size_t(1));
        // No entry is named in the settings, so the first of the phonebook is used.
        QCOMPARE(dialUp.Dialled()[0].EntryName, std::string("Work"));
        // One message for both calls: the refused second one stays silent.
        QCOMPARE(BoxTexts(program.dialogs), QStringList{"Připojení k síti není dostupné!"});
        // The unanswered dial is ended, so it cannot connect later.
        QCOMPARE(dialUp.HangUps(), 1);
    }

    void AskingFirstShowsTheDialDialogForTheFirstEntryWhenTheNamedOneIsGone()
    {
        FakeDialUp dialUp(Phonebook);
        dialUp.AnswerConnected();
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        // Asking is off, but no password is stored.
        DialUpSettings(*program.state, true, false, "Gone", "me", "");
        QString shownEntry, shownNumber;
        QStringList memo;
        Tfdial& dialog = program.window->DialDialog();
        dialog.clo.setInterval(20);
        // The values are copied out while the dialog is open, because the checks run only after it
        // has closed.
        WhenShown(&dialog, [&] {
            shownEntry = dialog.findChild<QLabel*>("connname")->text();
            shownNumber = dialog.findChild<QLineEdit*>("number")->text();
            dialog.findChild<QLineEdit*>("pass")->setText("typed");
            QTest::mouseClick(dialog.findChild<QPushButton*>("vytocit"), Qt::LeftButton);
        });
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        QCOMPARE(shownEntry, QString("Work"));
        QCOMPARE(shownNumber, QString("111"));
        QCOMPARE(dialUp.Dialled().size(), size_t(1));
        // The stored password is empty, so the dial can have got this one only from the box.
        QCOMPARE(dialUp.Dialled()[0].Password, std::string("typed"));
        QVERIFY(dialog.findChild<QPlainTextEdit*>("log")->toPlainText().startsWith("Vytáčím 111"));
        // The typed password is kept for the next dial.
        QCOMPARE(program.state->Settings().profpass, std::string("typed"));
        QVERIFY(!dialog.isVisible());
        QVERIFY(program.dialogs.Boxes.empty());
    }

    void WithoutDiallingTheRoundGoesOnAndCancellingKeepsTheFeedsQueued()
    {
        FakeDialUp dialUp(Phonebook);
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        DialUpSettings(*program.state, true, true, "Home");
        Tfdial& dialog = program.window->DialDialog();
        // "bez" goes on without dialling, so the call returns true and nothing is dialled.
        WhenShown(&dialog, [&] { QTest::mouseClick(dialog.findChild<QPushButton*>("bez"), Qt::LeftButton); });
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        QVERIFY(dialUp.Dialled().empty());

        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('F', 'http://127.0.0.1:1/f', "
               "'Y', 4, 'N', 'F')");
        // Puts the feed into the queue. Cancelling below must keep it there, so nothing is fetched
        // from this address.
        program.window->a_refreshExecute();
        // The same dialog opens again, so it needs a new action for its second showing.
        WhenShown(&dialog, [&] { QTest::mouseClick(dialog.findChild<QPushButton*>("storno"), Qt::LeftButton); });
        program.window->process_feedqTimer();
        // A cancelled connection stops the round before the feed is taken out of the queue, so a
        // later round can still fetch it.
        QCOMPARE(program.window->feedQueue.Count(), size_t(1));
        QCOMPARE(BoxTexts(program.dialogs), QStringList{"Připojení k síti není dostupné!"});
    }

    void APasswordTooLongToStoreIsRefusedAndTheDialogStaysOpen()
    {
        FakeDialUp dialUp(Phonebook);
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        DialUpSettings(*program.state, true, true, "Home");
        Tfdial& dialog = program.window->DialDialog();
        bool openAfterRefusals = false;
        WhenShown(&dialog, [&] {
            // 67 characters are one too many and 66 just fit. Both buttons refuse the longer one,
            // because "bez" stores the password as well, and this gives the two equal messages
            // below.
            dialog.findChild<QLineEdit*>("pass")->setText(QString(67, 'x'));
            QTest::mouseClick(dialog.findChild<QPushButton*>("vytocit"), Qt::LeftButton);
            QTest::mouseClick(dialog.findChild<QPushButton*>("bez"), Qt::LeftButton);
            // Noted here, since the accepted password closes the dialog before the checks run.
            openAfterRefusals = dialog.isVisible();
            dialog.findChild<QLineEdit*>("pass")->setText(QString(66, 'x'));
            QTest::mouseClick(dialog.findChild<QPushButton*>("bez"), Qt::LeftButton);
        });
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        QVERIFY(openAfterRefusals);
        QVERIFY(dialUp.Dialled().empty());
        QCOMPARE(BoxTexts(program.dialogs), (QStringList{"Heslo je příliš dlouhé!", "Heslo je příliš dlouhé!"}));
        QCOMPARE(program.state->Settings().profpass, std::string(66, 'x'));

        // The user name holds at most 200 bytes, cut at a character.
        QLineEdit* user = dialog.findChild<QLineEdit*>("user");
        user->clear();
        // The limit counts bytes: 99 letters of two bytes make 198, and "ab" fills the last two. A
        // limit of 200 characters would not be reached with these 101.
        for (const QChar c : QString(99, QChar(0x010D)) + "ab") {
            // Sent as key presses so the letters take the way of typed text; the event's text
            // carries the letter, so no key code is needed for it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(user, &press);
        }
        QCOMPARE(user->text().toUtf8().size(), 200);
    }

    void ADialErrorInTheDialogResetsItsButtons()
    {
        FakeDialUp dialUp(Phonebook);
        // The port opens without an error, then the next step reports a busy line.
        dialUp.SetDialScript({{tw::DialStateOpenPort, 0}, {tw::DialStateConnectDevice, tw::DialErrorBusy}});
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        DialUpSettings(*program.state, true, true, "Home");
        Tfdial& dialog = program.window->DialDialog();
        QPushButton* vytocit = dialog.findChild<QPushButton*>("vytocit");
        QString captionWhileDialling;
        bool resetAfterError = false;
        WhenShown(&dialog, [&] {
            QTest::mouseClick(vytocit, Qt::LeftButton);
            // Read right after the click, while the dial is still running and the button offers to
            // hang up.
            captionWhileDialling = vytocit->text();
            // The error arrives through the event loop, so the action waits for it here inside the
            // open dialog.
            QTRY_VERIFY(!dialog.Dialling());
            resetAfterError = vytocit->text() == "Vytočit..." && dialog.isVisible();
            // The error leaves the dialog open for another try, so it is cancelled to let
            // EnsureConnection return false.
            QTest::mouseClick(dialog.findChild<QPushButton*>("storno"), Qt::LeftButton);
        });
        QVERIFY(!program.window->DialUpConnection().EnsureConnection());
        QCOMPARE(captionWhileDialling, QString("Zavěsit!"));
        QVERIFY(resetAfterError);
        // The failed dial and the cancelling together hang up once.
        QCOMPARE(dialUp.HangUps(), 1);
    }

    void TheSystemLayerHasNoPhonebookSoTheRoundGoesAhead()
    {
        Program program;
        // No fake is set, so the program uses its own layer. Its phonebook is empty, and without
        // an entry there is nothing to ask about or dial, even though both are switched on.
        program.Start({"cz"});
        DialUpSettings(*program.state, true, true, "");
        QVERIFY(program.window->DialUpConnection().EnsureConnection());
        QVERIFY(program.window->fdial() == nullptr);
        QVERIFY(program.dialogs.Boxes.empty());
    }

    void TheSettingsDialogListsTheEntriesAndStoresWhatWasChosen()
    {
        FakeDialUp dialUp(Phonebook);
        Program program;
        program.DialUp = &dialUp;
        program.Start({"cz"});
        program.state->ChangeSettings([](ReaderSettings& s) {
            s.useprofile = 0;
            s.profusedial = "Home";
        });
        int helpWhileOpen = 0;
        // Both start with the opposite of what is expected, so the test fails if the action below
        // never runs.
        bool allowWhilePermanent = true, askWhileNotAllowed = true;
        QStringList entries;
        // Triggering the command does not return until the dialog closes, so the work is queued
        // first and runs in the dialog's event loop.
        QTimer::singleShot(0, [&] {
            Tfprofiler* dialog = program.window->fprofiler();
            helpWhileOpen = program.state->CurrentHelpContext;
            for (int i = 0; i < dialog->usedial()->count(); ++i) entries.push_back(dialog->usedial()->itemText(i));
            allowWhilePermanent = dialog->allowdial()->isEnabled();
            // Clicks near the left edge, where the button's mark is; the middle of a wide button
            // can lie beyond its text and miss.
            QTest::mouseClick(dialog->connect1(), Qt::LeftButton, {}, QPoint(5, 5));
            dialog->allowdial()->setChecked(false);
            // Changing the box from code sends no click, so the slot that updates the dependent
            // controls is called by hand.
            dialog->allowdialClick();
            askWhileNotAllowed = dialog->dialask()->isEnabled();
            // A real click switches the permission on again, and ok then stores it.
            QTest::mouseClick(dialog->allowdial(), Qt::LeftButton, {}, QPoint(5, 5));
            dialog->okbtn()->click();
        });
        program.window->Action("a_setconn")->trigger();
        QCOMPARE(entries, (QStringList{"Work", "Home"}));
        QCOMPARE(helpWhileOpen, 12);
        QCOMPARE(program.state->CurrentHelpContext, 0);
        QVERIFY(!allowWhilePermanent);
        QVERIFY(!askWhileNotAllowed);
        QCOMPARE(program.state->Settings().useprofile, 1);
        QVERIFY(program.state->Settings().profallowc);
        // "Home" is the second entry, so this also shows that opening and storing did not fall
        // back to the first.
        QCOMPARE(program.state->Settings().profusedial, std::string("Home"));
    }
};

TIDEWELL_UI_TEST(udial_test);
#include "udial_test.moc"
