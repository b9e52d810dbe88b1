// The update check (from the menu and from the timer) against an update service in the test
// process, and the validation page of the feed shown.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/SelfSignedCert.h"

#include "reader/ProgramInfo.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <mutex>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::RecordingSpawner;

namespace {

// Answers every request with the reply it holds.
struct UpdateService {
    // Held while the reply is read or replaced, so that a request gets the old reply or the new
    // one, whole in either case.
    std::mutex lock;
    HttpReply reply;
    // Declared after the lock and the reply, so it is destroyed before them: the handler uses both
    // through this, and they must outlive the server that calls it.
    LocalHttpServer server{[this](const HttpRequest&) {
        std::lock_guard guard(lock);
        return reply;
    }};

    void Answer(int status, std::string body)
    {
        std::lock_guard guard(lock);
        // Starts from a fresh reply, so that fields not given here, such as a stall, do not carry
        // over from an earlier one.
        reply = HttpReply{};
        reply.status = status;
        reply.body = std::move(body);
    }
};

// Nothing listens there.
const std::string NoServer = "http://127.0.0.1:1/update";

// The program over an update service; its boxes and opened pages are recorded.
struct Checker {
    // Destroyed last, being declared first. The recorder below is gone by then, which is why the
    // destructor takes it back from the window.
    Program program;
    UpdateService service;
    RecordingSpawner spawner;

    Checker()
    {
        program.Start({"cz"});
        program.window->Spawner = &spawner;
        // Set after Start, and before a check is made, so that the request goes to the test's
        // service.
        program.state->Services.Update = service.server.Url("/update/info.txt");
        // The check goes no further for a non-administrator, so the tests pose as one by default;
        // the test of the refusal replaces this answer.
        program.window->Administrator = [] { return true; };
    }
    ~Checker() { program.window->Spawner = nullptr; }

    // Goes through the action rather than its handler, so that the menu command's connection is
    // tested too.
    void FromMenu() { program.window->Action("a_liveupdate")->trigger(); }
    // The timer's check, as when it fires.
    void FromTimer() { program.window->autoliveuTimer(); }
    std::string Text(const char* key) const { return program.state->Texts.Text(key); }
};

} // namespace

class utidewell_update_test : public QObject {
    Q_OBJECT
private slots:
    // The rows pair the same kinds of answer with the menu and the timer. From the menu every
    // outcome gives a box; from the timer a box comes just for a newer version, and a failure or
    // an unchanged version passes in silence. Where the key is empty, the kind is not looked at.
    void TheCheckReportsWhatTheServiceAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("noServer");
        QTest::addColumn<bool>("fromTimer");
        QTest::addColumn<QString>("key");  // the box's text key; "" for no box
        QTest::addColumn<int>("kind");

        // One description ends its lines with CR LF and the other with LF, so both forms have to
        // be read.
        const QString current = "version=29\r\nmessage=Same\r\nurl=https://tidewell.example/get\r\n";
        const QString newer = "version=30\nmessage=Faster & <b>safer</b>\nurl=https://tidewell.example/get\n";
        const int info = int(MsgDlgType::Information), error = int(MsgDlgType::Error),
                  ask = int(MsgDlgType::Confirmation);
        QTest::newRow("same version, menu") << 200 << current << false << false << "liveunoavail" << info;
        QTest::newRow("same version, timer") << 200 << current << false << true << "" << 0;
        QTest::newRow("older version, menu") << 200 << "version=7" << false << false << "liveunoavail" << info;
        QTest::newRow("newer version, menu") << 200 << newer << false << false << "liveuask" << ask;
        QTest::newRow("newer version, timer") << 200 << newer << false << true << "liveuask" << ask;
        QTest::newRow("no server, menu") << 0 << "" << true << false << "liveuhunr" << error;
        QTest::newRow("no server, timer") << 0 << "" << true << true << "" << 0;
        // The body is a readable description, so only the status can account for the error.
        QTest::newRow("not found, menu") << 404 << current << false << false << "liveuhunr" << error;
        QTest::newRow("server error, timer") << 500 << "" << false << true << "" << 0;
        // A service that was reached but gave no usable description has a text of its own, apart
        // from the one for a service that could not be reached.
        QTest::newRow("unreadable, menu") << 200 << "<html>update</html>" << false << false << "liveuclost" << error;
        QTest::newRow("no version, menu") << 200 << "message=hi" << false << false << "liveuclost" << error;
        // The first line takes 11 bytes, so the body is 11 bytes over the limit. It names a newer
        // version, so a reader that cut it at the limit would show the question instead of the
        // error.
        QTest::newRow("too long, menu") << 200 << "version=30\n" + QString(int(MaxUpdateDescriptionBytes), ' ')
                                        << false << false << "liveuclost" << error;
        QTest::newRow("unreadable, timer") << 200 << "garbage" << false << true << "" << 0;
    }
    void TheCheckReportsWhatTheServiceAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, noServer);
        QFETCH(bool, fromTimer);
        QFETCH(QString, key);
        QFETCH(int, kind);
        Checker checker;
        checker.service.Answer(status, body.toStdString());
        // Replaces the address the Checker has just set, so this has to follow its construction
        // and precede the check.
        if (noServer) checker.program.state->Services.Update = NoServer;
        checker.program.dialogs.Answers = {mrNo};
        // Either call returns with the check finished: the boxes and requests are read straight
        // after it, without running the event loop.
        fromTimer ? checker.FromTimer() : checker.FromMenu();

        const std::vector<MessageBoxRequest>& boxes = checker.program.dialogs.Boxes;
        if (key.isEmpty()) {
            QVERIFY(boxes.empty());
        } else {
            QCOMPARE(boxes.size(), size_t(1));
            QCOMPARE(int(boxes[0].Kind), kind);
            if (key == "liveuask") {
                // The update's message follows two line breaks, as the service wrote it.
                QCOMPARE(boxes[0].Text, checker.Text("liveuask") + "\r\rFaster & <b>safer</b>");
                QCOMPARE(boxes[0].Buttons.size(), size_t(2));
            } else {
                QCOMPARE(boxes[0].Text, checker.Text(key.toLatin1().constData()));
            }
        }
        // Declined or no newer version: nothing is opened, and the check is over.
        QVERIFY(checker.spawner.Started.empty());
        QCOMPARE(checker.program.window->liveupdateTag, 0);
        // One check makes one request, whatever the status. It carries exactly two arguments, so
        // another one added to the query fails here.
        if (!noServer) {
            const std::vector<HttpRequest> requests = checker.service.server.Requests();
            QCOMPARE(requests.size(), size_t(1));
            QCOMPARE(requests[0].url, std::string("/update/info.txt"));
            QCOMPARE(requests[0].arguments.size(), size_t(2));
            QCOMPARE(requests[0].arguments.at("v"), std::string("2b9"));
            const QString id = QString::fromStdString(requests[0].arguments.at("t"));
            // One to seven digits: "0" and "1234567" pass, "12345678" and an empty value do not.
            QVERIFY2(QRegularExpression("^\\d{1,7}$").match(id).hasMatch(), qPrintable(id));
        }
    }

    // Web addresses, http and https, are passed on unchanged with their query. Other schemes come
    // from the service's answer just as easily, and must start nothing even though the user said
    // yes.
    void YesOpensOnlyTheWebPageOfTheNewerVersion_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");  // "" for nothing
        QTest::newRow("https") << "https://tidewell.example/get?x=1&y=2" << "https://tidewell.example/get?x=1&y=2";
        QTest::newRow("http") << "http://tidewell.example/get" << "http://tidewell.example/get";
        QTest::newRow("file") << "file:///usr/bin/xterm" << "";
        QTest::newRow("script") << "javascript:alert(1)" << "";
        QTest::newRow("none") << "" << "";
    }
    void YesOpensOnlyTheWebPageOfTheNewerVersion()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        Checker checker;
        std::string body = "version=31\nmessage=New\n";
        // The row with an empty address leaves the whole line out, which tests a description
        // without url rather than one with an empty value.
        if (!url.isEmpty()) body += "url=" + url.toStdString() + "\n";
        checker.service.Answer(200, body);
        checker.program.dialogs.Answers = {mrYes};
        checker.FromMenu();
        // The question comes in each row, also where there is no page that may be opened.
        QCOMPARE(checker.program.dialogs.Boxes.size(), size_t(1));
        if (opened.isEmpty()) {
            QVERIFY(checker.spawner.Started.empty());
        } else {
            QCOMPARE(checker.spawner.Started.size(), size_t(1));
            // The address is the last argument of the recorded command; what stands before it is
            // not tested here.
            QCOMPARE(QString::fromStdString(checker.spawner.Started[0].back()), opened);
        }
    }

    void DecliningLeavesTheNextCheckAskingAgain()
    {
        Checker checker;
        checker.service.Answer(200, "version=30\nurl=https://tidewell.example/get\n");
        // Used in turn: the timer's question is declined, the menu's is accepted.
        checker.program.dialogs.Answers = {mrNo, mrYes};
        checker.FromTimer();
        checker.FromMenu();
        QCOMPARE(checker.program.dialogs.Boxes.size(), size_t(2));
        for (const MessageBoxRequest& box : checker.program.dialogs.Boxes)
            QVERIFY(box.Text.starts_with(checker.Text("liveuask")));
        // The one page comes from the second check. The two requests show that the first answer
        // was not kept for it.
        QCOMPARE(checker.spawner.Started.size(), size_t(1));
        QCOMPARE(checker.service.server.Requests().size(), size_t(2));
    }

    void ANonAdministratorIsWarnedFromTheMenuAndNothingIsAsked()
    {
        Checker checker;
        checker.program.window->Administrator = [] { return false; };
        // A newer version is on offer, so the missing question can only be due to the
        // administrator check.
        checker.service.Answer(200, "version=30\n");
        checker.FromTimer();
        QVERIFY(checker.program.dialogs.Boxes.empty());
        checker.FromMenu();
        QCOMPARE(checker.program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(checker.program.dialogs.Boxes[0].Text, checker.Text("liveunoadmin"));
        QCOMPARE(int(checker.program.dialogs.Boxes[0].Kind), int(MsgDlgType::Warning));
        QVERIFY(checker.service.server.Requests().empty());
        QCOMPARE(checker.program.window->liveupdateTag, 0);
        // Nor is the timer armed for a non-administrator.
        checker.program.state->ChangeSettings([](ReaderSettings& s) { s.allowlupdate = true; });
        // The setting is on and the tag cleared before HideGetProgress, after which the timer must
        // still be idle.
        checker.program.window->autoliveuTag = 0;
        checker.program.window->HideGetProgress();
        QVERIFY(!checker.program.window->autoliveu.isActive());
    }

    void AServiceWithAnUntrustedCertificateIsNotReached()
    {
        if (!LocalHttpServer::TlsSupported()) QSKIP("libmicrohttpd without TLS");
        // The server is given a pointer to this, so it is declared first and outlives the server.
        const auto identity = vellum::test_support::MakeSelfSignedIdentity();
        // Offers a newer version: had the certificate been accepted, the question would show
        // instead of the error.
        LocalHttpServer untrusted([](const HttpRequest&) {
            HttpReply reply;
            reply.body = "version=99\nurl=https://evil.example/\n";
            return reply;
        }, &identity);
        Checker checker;
        checker.program.state->Services.Update = untrusted.Url("/update/info.txt");
        checker.FromMenu();
        QCOMPARE(checker.program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(checker.program.dialogs.Boxes[0].Text, checker.Text("liveuhunr"));
        QVERIFY(checker.spawner.Started.empty());
    }

    void AnAnswerBrokenOffIsAConnectionLost()
    {
        Checker checker;
        {
            // The stall fields are not reachable through Answer, so the reply is set here under
            // the same lock. The block frees the lock before the check: the handler needs it, and
            // FromMenu waits for the handler's reply.
            std::lock_guard guard(checker.service.lock);
            // The first 100 bytes already hold version=30 and 81 letters of the message. The lost
            // connection must be reported all the same, and no question put from a partial
            // description.
            checker.service.reply.body = "version=30\nmessage=" + std::string(4000, 'm') + "\n";
            checker.service.reply.stallAfter = 100;
            checker.service.reply.stallMs = 50;
        }
        checker.FromMenu();
        QCOMPARE(checker.program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(checker.program.dialogs.Boxes[0].Text, checker.Text("liveuclost"));
    }

    // The question as the user sees it: the service's message stands as plain text.
    void TheQuestionShowsTheMessageAsPlainText()
    {
        Checker checker;
        checker.service.Answer(200, "version=30\nmessage=Faster <b>refresh</b>, <a href=\"file:///etc\">notes</a>\n"
                                    "url=https://tidewell.example/get\n");
        // Takes the recorder away, so that a real QMessageBox is shown and can be examined.
        SetDialogs(nullptr);
        QString shown;
        // Starts with a value other than the expected one, so that the test fails if no box was
        // ever found.
        Qt::TextFormat format = Qt::AutoText;
        // The box comes once the answer is in: look for it until it shows.
        QTimer look;
        // FromMenu does not return while the box is open. The timer fires in the box's own event
        // loop, which is the one place where the test can act on it.
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            // Stopped before the click, so that the box is read and answered once.
            look.stop();
            shown = box->text();
            format = box->textFormat();
            // Left in the temporary directory for a person to look at; no check depends on it.
            box->grab().save(QDir::temp().filePath("tidewell-update-question.png"));
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::NoRole) button->click();
        });
        look.start();
        checker.FromMenu();
        // Put back before the checks, since a failed one returns from the function at once.
        SetDialogs(&checker.program.dialogs);
        QCOMPARE(format, Qt::PlainText);
        // The two \r of the text handed to the dialogs have become two \n in the box, while the
        // tags stand as written.
        QVERIFY(shown.endsWith("\n\nFaster <b>refresh</b>, <a href=\"file:///etc\">notes</a>"));
        QVERIFY(checker.spawner.Started.empty());
    }

    void ValidationOpensTheShownFeedsAddressEncoded()
    {
        Program program;
        program.Start({"cz"}, false);
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'News')");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES "
               "('Query', 'http://a.b/f?x=1&y=2', 'Y', 4, 'N', 'F1')");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES "
               "('Secure', 'https://a.b/r#t', 'Y', 4, 'N', 'F1')");
        // Called by hand once the rows are in the tables, as the nodes looked up below come from
        // them.
        program.window->starterTimer();
        RecordingSpawner spawner;
        program.window->Spawner = &spawner;

        const struct {
            std::string key;
            std::string opened;  // after ValidatorUrl; "" for nothing
        } cases[] = {
            {"R1", "a.b%2Ff%3Fx%3D1%26y%3D2"},
            {"R2", "https%3A%2F%2Fa.b%2Fr%23t"},
            {"F1", ""},
            {"O", ""},
        };
        for (const auto& c : cases) {
            spawner.Started.clear();
            TreeNode* node = program.window->FindNodeByKind(uint8_t(NodeKindOfKey(c.key)), c.key);
            QVERIFY2(node, c.key.c_str());
            program.window->FocusTreeNode(node);
            // The change of node takes effect in this timer's handler; calling it spares the wait.
            // Validation works on the current node, so that is checked first.
            program.window->tvchangeTimer();
            QCOMPARE(program.state->CurrentNodeKey, c.key);
            program.window->Action("a_validate")->trigger();
            if (c.opened.empty()) {
                QVERIFY2(spawner.Started.empty(), c.key.c_str());
            } else {
                QCOMPARE(spawner.Started.size(), size_t(1));
                QCOMPARE(spawner.Started[0].back(), std::string(ValidatorUrl) + c.opened);
            }
        }
        // Nodes without an address are passed over in silence, not with a message.
        QVERIFY(program.dialogs.Boxes.empty());
        program.window->Spawner = nullptr;
    }
};

TIDEWELL_UI_TEST(utidewell_update_test);
#include "utidewell_update_test.moc"
