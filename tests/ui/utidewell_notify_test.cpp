// Minimising and restoring the program, the start screen closing once the main window is up, and
// the window brought up by its message.
#include "tests/ui/UiTest.h"

#include "ui/ustart.h"

#include <QWindow>

using namespace tidewell;
using namespace tidewell::test;

// Runs the whole program through a Program fixture and checks which windows are up after start-up,
// minimising, restoring and a posted message. Each test builds its own Program, so no state passes
// between them. Where an effect arrives through the event loop, the test waits for it with
// QTRY_VERIFY.
class utidewell_notify_test : public QObject {
    Q_OBJECT
private slots:
    void TheStartScreenIsGoneOnceTheStartUpIsDone()
    {
        Program program;
        program.Start({"en"}, false);
        QVERIFY(program.window->fstart()->isVisible());
        program.window->starterTimer();
        QCoreApplication::processEvents();
        QVERIFY(!program.window->fstart()->isVisible());
        // A widget has no window handle until its native window is created, so null is accepted
        // and has to be tested before the handle is used.
        QVERIFY(!program.window->fstart()->windowHandle() || !program.window->fstart()->windowHandle()->isVisible());
        QVERIFY(program.window->isVisible());
    }

    void RestoringTheWindowClosesAStartScreenLeftUp()
    {
        Program program;
        // A start-up that stops at a folder it cannot make leaves the start screen up.
        QFile blocker(program.folder.filePath("data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        program.AppDir = program.folder.filePath("app/");
        QDir().mkpath(program.AppDir);
        program.Start({"cz"});
        QVERIFY(program.window->fstart()->isVisible());

        program.window->showMinimized();
        QVERIFY(program.state->Minimized);
        QVERIFY(program.window->waitmini.isActive());
        // Minimising has started waitmini as well, but a round of events must not close the start
        // screen while the window is still minimised.
        QCoreApplication::processEvents();
        QVERIFY(program.window->fstart()->isVisible());

        program.window->showNormal();
        QVERIFY(!program.state->Minimized);
        QVERIFY(program.window->waitmini.isActive());
        // The closing is not done inside showNormal() as far as this test demands: it may come
        // later from the event loop, so it is waited for.
        QTRY_VERIFY(!program.window->fstart()->isVisible());
    }

    void TheShowMainMessageRestoresAMinimisedWindow()
    {
        Program program;
        program.Start({"cz"});
        program.window->showMinimized();
        QVERIFY(program.state->Minimized);
        program.window->Port().Post(WM_SHOWMAIN, 0, 0);
        QTRY_VERIFY(!program.state->Minimized);
        QVERIFY(!program.window->isMinimized());
        QVERIFY(program.window->isVisible());
    }
};

TIDEWELL_UI_TEST(utidewell_notify_test);

#include "utidewell_notify_test.moc"
