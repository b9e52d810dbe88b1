// The maker's services as far as a build has their addresses: with one, a command reaches it;
// without, the command says at once that the service is not available and sends nothing, and no
// window offers it.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderPorts.h"
#include "ui/exchange/uonlinecat.h"
#include "ui/status/uabout.h"
#include "ui/dialogs/usrc.h"
#include "ui_usrc.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::RecordingSpawner;

namespace {

// Answers every request with 404 and counts them.
struct Service {
    // A 404 is enough, since the tests ask only whether a request arrived. Whatever the command
    // makes of the failure is its own affair.
    LocalHttpServer server{[](const HttpRequest&) {
        HttpReply reply;
        reply.status = 404;
        return reply;
    }};
    size_t Requests() const { return server.Requests().size(); }
};

// Runs the action; true when it opened a modal window (which is then closed at once).
bool OpensAWindow(QAction* action)
{
    bool opened = false;
    // Fires only inside a modal window's own loop: a command that returns at once never runs one.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            opened = true;
            dialog->reject();
        }
    });
    action->trigger();
    // When the command opened no window, the timer is still waiting and holds a reference to the
    // local variable. It must fire here, while that variable exists; it then finds no modal window
    // and the result stays false.
    QCoreApplication::processEvents();
    return opened;
}

} // namespace

class ServiceAddresses_test : public QObject {
    Q_OBJECT
private slots:
    // One row for each command. A page that opens in the browser is counted at the spawner and not
    // at the server, so its row expects no request; the profiles window asks for nothing just by
    // opening.
    void ACommandReachesItsServiceOnlyWhenTheBuildHasItsAddress_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("service");  // the address's field
        QTest::addColumn<QString>("window");   // what the address opens; "" none
        QTest::addColumn<int>("requests");     // what the command asks the service with the address
        QTest::addColumn<bool>("opensPage");   // whether it opens the address in the browser
        QTest::newRow("catalogue") << "a_onlinecat" << "Catalogue" << "Tfonlinecat" << 1 << false;
        QTest::newRow("mobile profiles") << "a_mobprof" << "Profiles" << "Tfmobilep" << 0 << false;
        QTest::newRow("update check") << "a_liveupdate" << "Update" << "" << 1 << false;
        QTest::newRow("home page") << "a_internet" << "Home" << "" << 0 << true;
        QTest::newRow("support page") << "a_support" << "Support" << "" << 0 << true;
    }
    void ACommandReachesItsServiceOnlyWhenTheBuildHasItsAddress()
    {
        QFETCH(QString, action);
        QFETCH(QString, service);
        QFETCH(QString, window);
        QFETCH(int, requests);
        QFETCH(bool, opensPage);
        Service server;
        Program program;
        // Cleared before the start, so the result does not depend on the addresses this build was
        // given. The test then sets only the one its row names.
        program.Services = {};
        program.Start({"cz"});
        RecordingSpawner spawner;
        program.window->Spawner = &spawner;
        // Answers for the system, so the result does not hang on the account the tests run under.
        program.window->Administrator = [] { return true; };
        // A reference to the field in the program's state, not a copy: the address is set through
        // it here and cleared through it later. Any name not listed falls to Support.
        std::string& address = service == "Catalogue" ? program.state->Services.Catalogue
                               : service == "Profiles" ? program.state->Services.Profiles
                               : service == "Update"   ? program.state->Services.Update
                               : service == "Home"     ? program.state->Services.Home
                                                       : program.state->Services.Support;
        QAction* command = program.window->Action(action);

        address = server.server.Url("/" + service.toLower().toStdString() + "/");
        // A modal window keeps trigger() from returning, so the step that closes it has to be in
        // place first. For a command without a window the script stays empty and counts as done at
        // once.
        ModalScript script;
        if (!window.isEmpty())
            script.Then(window, [](QWidget* shown) {
                // The catalogue asks its service on its last step.
                if (auto* catalogue = qobject_cast<Tfonlinecat*>(shown)) {
                    catalogue->tlnextClick();
                    catalogue->tlnextClick();
                }
                static_cast<QDialog*>(shown)->reject();
            });
        command->trigger();
        QVERIFY(script.Done());
        QCOMPARE(server.Requests(), size_t(requests));
        QCOMPARE(spawner.Started.size(), size_t(opensPage ? 1 : 0));
        // The 404 may well lead to a message of its own, so boxes are allowed here, only not the
        // one that says the service is not available.
        for (const MessageBoxRequest& box : program.dialogs.Boxes) QVERIFY(box.Text != program.state->Texts.Text("svcnotavail"));

        // The same command again, now without its address. The boxes are cleared so that exactly
        // one is new, while the requests and started programs are kept: their unchanged numbers
        // show that nothing more was sent or opened.
        address.clear();
        program.dialogs.Boxes.clear();
        QVERIFY(!OpensAWindow(command));
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, std::string("Tato služba není v této verzi programu k dispozici."));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Information);
        QCOMPARE(server.Requests(), size_t(requests));
        QCOMPARE(spawner.Started.size(), size_t(opensPage ? 1 : 0));
        // The spawner is declared after the program and so is destroyed before it; the window must
        // not keep a pointer to it.
        program.window->Spawner = nullptr;
    }

    // The timer's handler is called directly, first without an address and then with one. A user
    // who asked for nothing must not get a box in either case, unlike with the menu command.
    void TheTimersUpdateCheckWithoutAnAddressIsSilent()
    {
        Service server;
        Program program;
        program.Services = {};
        program.Start({"cz"});
        program.window->Administrator = [] { return true; };
        program.window->autoliveuTimer();
        QVERIFY(program.dialogs.Boxes.empty());
        QCOMPARE(program.window->liveupdateTag, 0);
        // With the address the same check asks, and stays silent about the failure.
        program.state->Services.Update = server.server.Url("/info.txt");
        program.window->autoliveuTimer();
        // Exactly one request for two calls: the check without an address sent nothing.
        QCOMPARE(server.Requests(), size_t(1));
        QVERIFY(program.dialogs.Boxes.empty());
    }

    // The id is set as if handed over from outside. The refusal must also clear it, or it would
    // still be waiting at a later call.
    void AProfileIdHandedOverWithoutTheServiceIsDropped()
    {
        Program program;
        program.Services = {};
        program.Start({"cz"});
        program.window->PresetProfileId = QStringLiteral("abcde");
        bool opened = false;
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                dialog->reject();
            }
        });
        program.window->ShowMobileProfile();
        // Lets the timer fire while the variable it refers to still exists, as no window's loop
        // has run it.
        QCoreApplication::processEvents();
        QVERIFY(!opened);
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, program.state->Texts.Text("svcnotavail"));
        QVERIFY(program.window->PresetProfileId.isEmpty());
    }

    void TheAboutWindowShowsTheHomePageOnlyWhenThereIsOne()
    {
        for (const std::string home : {"", "https://home.example/<b>x</b>"}) {
            // The address contains tags on purpose: as rich text they would be taken for markup,
            // as plain text they show as written.
            Tfabout about(home);
            // A child widget is visible only once its window is shown, so without this the label
            // would count as hidden in both cases.
            about.show();
            QCOMPARE(about.weblabel()->isVisible(), !home.empty());
            QCOMPARE(about.weblabel()->text(), QString::fromStdString(home));
            QCOMPARE(about.weblabel()->textFormat(), Qt::PlainText);
            QVERIFY(!about.findChild<QLabel*>("notice")->text().contains('@'));
        }
    }

    void TheFeedDialogsTestPageWithoutAnAddressIsNotAvailable()
    {
        Program program;
        program.Start({"cz"});
        // Only the test page's address is taken away; the feed's own address is filled in below,
        // so the single box is about the missing page.
        program.state->ChangeSettings([](ReaderSettings& settings) { settings.rsstestpage.clear(); });
        Tfsrc& dialog = *program.window->fsrc();
        dialog.FeedId = 0;
        dialog.Form().url->setText("http://a.cz/rss");
        dialog.testsClick();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, program.state->Texts.Text("svcnotavail"));
    }
};

TIDEWELL_UI_TEST(ServiceAddresses_test);
#include "ServiceAddresses_test.moc"
