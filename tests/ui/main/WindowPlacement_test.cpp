// Where the main window comes back after the program ends, as a window manager decides it: this
// class runs on a desktop of its own (Xvfb and openbox, made by the test program's main, label
// "desktop"), and the window is maximised, moved and sized through the window manager, as the
// buttons and edges of its frame do. Each start waits for the window manager to report the window.
// The waits keep to their limits by the clock, so that a window that does not come back where it
// should fails within seconds, though the main thread paints slowly through a software rasteriser.
#include "tests/ui/Await.h"
#include "tests/ui/Desktop.h"
#include "tests/ui/UiTest.h"

#include "ui/main/WindowState.h"
#include "ui/ports/SingleInstance.h"
#include "ui/ports/UiPorts.h"

#include <QScreen>
#include <QWebEngineView>
#include <QWindow>

using namespace std::chrono_literals;
using namespace tidewell;
using namespace tidewell::test;

class WindowPlacement_test : public QObject {
    Q_OBJECT

    Desktop& D() { return *CurrentDesktop(); }

    // A start waits for the program, which a loaded machine makes slow; what the window manager
    // and the program do upon a request or a start takes a moment, a few on a loaded machine.
    static constexpr auto StartLimit = 2min;
    static constexpr auto ReplyLimit = 15s;

    // Starts the program (again) and waits until the home page's view has its widget, the first
    // that draws through OpenGL, for which Qt makes the window's native window anew, and the
    // window manager shows the native window the window has then.
    void Start(Program& program)
    {
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        QVERIFY2(Await([&] { return window.mainbrowser()->focusProxy(); }, StartLimit), "the web view");
        QVERIFY2(Await([&] {
                     return window.windowHandle() && window.windowHandle()->isExposed() && D().Managed(window.winId());
                 }, StartLimit),
                 "the window shown");
    }
    // The window manager has the window maximised, and Qt knows it: the frame covers the screen.
    static bool ShownMaximised(Desktop& desktop, Tftidewell& window)
    {
        return desktop.Maximised(window.winId()) && window.isMaximized() &&
               window.frameGeometry().contains(window.screen()->availableGeometry());
    }
    static bool ShownAt(Desktop& desktop, Tftidewell& window, const QRect& geometry)
    {
        return !desktop.Maximised(window.winId()) && !window.isMaximized() && window.geometry() == geometry;
    }
    static QString Where(Tftidewell& window)
    {
        const auto text = [](const QRect& r) {
            return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        return QString("state %1, geometry %2, normal %3, frame %4")
            .arg(int(window.windowState()))
            .arg(text(window.geometry()), text(window.normalGeometry()), text(window.frameGeometry()));
    }

private slots:
    void initTestCase() { QVERIFY2(CurrentDesktop(), "runs on a desktop of its own"); }

    // Maximised, it comes back maximised at every start, and its normal geometry with it: made
    // normal after three starts, it takes the size and place it had before it was maximised.
    void AMaximisedWindowComesBackMaximisedAtEveryStart()
    {
        Program program;
        Start(program);
        const QRect normal = program.window->geometry();
        D().SetMaximised(program.window->winId(), true);
        QVERIFY2(Await([&] { return ShownMaximised(D(), *program.window); }, ReplyLimit), qPrintable(Where(*program.window)));

        for (int start = 1; start <= 3; ++start) {
            program.Exit();
            Start(program);
            Tftidewell& window = *program.window;
            QVERIFY2(Await([&] { return ShownMaximised(D(), window); }, ReplyLimit), qPrintable(QString("start %1: %2").arg(start).arg(Where(window))));
            QCOMPARE(window.normalGeometry(), normal);
        }

        D().SetMaximised(program.window->winId(), false);
        QVERIFY2(Await([&] { return ShownAt(D(), *program.window, normal); }, ReplyLimit), qPrintable(Where(*program.window)));
        // And normal it stays.
        program.Exit();
        Start(program);
        QVERIFY2(Await([&] { return ShownAt(D(), *program.window, normal); }, ReplyLimit), qPrintable(Where(*program.window)));
    }

    // Brought forward by a second start of the program, a minimised window comes back as it was
    // before: maximised.
    void AWindowBroughtForwardComesBackMaximised()
    {
        Program program;
        Start(program);
        Tftidewell& window = *program.window;
        D().SetMaximised(window.winId(), true);
        QVERIFY2(Await([&] { return ShownMaximised(D(), window); }, ReplyLimit), qPrintable(Where(window)));
        QTemporaryDir lockFolder;
        SingleInstance first(lockFolder.path());
        QVERIFY(first.Acquire());
        window.ComeForwardFor(first);
        D().Minimise(window.winId());
        QVERIFY2(Await([&] { return window.isMinimized() && !D().Managed(window.winId()); }, ReplyLimit), qPrintable(Where(window)));
        SingleInstance second(lockFolder.path());
        QVERIFY(!second.Acquire());
        QVERIFY2(Await([&] { return !window.isMinimized() && D().Managed(window.winId()) && ShownMaximised(D(), window); }, ReplyLimit), qPrintable(Where(window)));
    }

    // Moved and sized, it comes back where it was at every start, and there again after it was
    // maximised and made normal.
    void AMovedAndResizedWindowComesBackWhereItWas()
    {
        Program program;
        Start(program);
        D().MoveResize(program.window->winId(), 60, 40, 900, 560);
        QVERIFY2(Await([&] { return program.window->frameGeometry().topLeft() == QPoint(60, 40) &&
                         program.window->size() == QSize(900, 560); }, ReplyLimit), qPrintable(Where(*program.window)));
        const QRect placed = program.window->geometry();

        for (int start = 1; start <= 3; ++start) {
            program.Exit();
            Start(program);
            QVERIFY2(Await([&] { return ShownAt(D(), *program.window, placed); }, ReplyLimit), qPrintable(QString("start %1: %2").arg(start).arg(Where(*program.window))));
        }

        D().SetMaximised(program.window->winId(), true);
        QVERIFY2(Await([&] { return ShownMaximised(D(), *program.window); }, ReplyLimit), qPrintable(Where(*program.window)));
        QCOMPARE(program.window->normalGeometry(), placed);
        D().SetMaximised(program.window->winId(), false);
        QVERIFY2(Await([&] { return ShownAt(D(), *program.window, placed); }, ReplyLimit), qPrintable(Where(*program.window)));
    }

    // A placement saved on a larger screen comes back with the whole frame on this one, its title
    // bar within reach, as a window manager places a new window: by the frame's borders stored
    // with the placement, or, without them, by those the window manager draws once it shows the
    // window.
    void APlacementFromALargerScreenComesBackWithItsFrameOnTheScreen_data()
    {
        QTest::addColumn<bool>("bordersStored");
        QTest::newRow("the frame's borders stored") << true;
        QTest::newRow("no borders stored") << false;
    }
    void APlacementFromALargerScreenComesBackWithItsFrameOnTheScreen()
    {
        QFETCH(bool, bordersStored);
        Program program;
        Start(program);
        Tftidewell& first = *program.window;
        QVERIFY(Await([&] { return first.frameGeometry() != first.geometry(); }, ReplyLimit));
        const QRect inner = first.geometry();
        const QRect outer = first.frameGeometry();
        program.Exit();
        // 2500 × 1400 at 2000,1200 on a screen 2560 pixels wide.
        WindowPlacement placement;
        placement.Normal = QRect(2000, 1200, 2500, 1400);
        if (bordersStored)
            placement.Frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
        placement.ScreenWidth = 2560;
        SettingsRegistry().WriteValue("Main", "placement", PlacementBytes(placement).toBase64().toStdString());

        Start(program);
        Tftidewell& window = *program.window;
        QVERIFY2(Await([&] { return window.frameGeometry() == window.screen()->availableGeometry(); }, ReplyLimit), qPrintable(Where(window)));
        QVERIFY(!D().Maximised(window.winId()));
    }
};

TIDEWELL_UI_TEST_ON_DESKTOP(WindowPlacement_test);

#include "WindowPlacement_test.moc"
