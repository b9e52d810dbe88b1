// The window goes to the tray and comes back from it with one click, as it was, under a window
// manager and a system tray of their own (Xvfb, openbox and trayer, made by the test program's
// main and the class; label "desktop"). The frame's buttons are the window manager's, and the
// click on the tray icon is the X server's, as the user's mouse makes it. Each step waits for
// what the window manager or the program reports.
#include "tests/ui/Await.h"
#include "tests/ui/Desktop.h"
#include "tests/ui/UiTest.h"

#include "ui/notify/Tray.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWebEngineView>
#include <QWindow>

using namespace std::chrono_literals;
using namespace tidewell;
using namespace tidewell::test;

class TrayReturn_test : public QObject {
    Q_OBJECT

    Desktop& D() { return *CurrentDesktop(); }

    // A start on this desktop waits for the program: its window's web view, the native window it
    // makes anew, managed by the window manager, and the icon docked in the tray.
    static constexpr auto StartLimit = 2min;
    // What the window manager and the program do upon a request takes a moment; a machine loaded
    // far beyond its cores, painting the maximised window through a software rasteriser, made it
    // more than 15 s.
    static constexpr auto ReplyLimit = 60s;

    // The program's tray icon as the tray holds it: Qt's window for it.
    static QWidget* TrayIconWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QSystemTrayIconSys")) return widget;
        return nullptr;
    }

    void Start(Program& program)
    {
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        QVERIFY2(Await([&] { return window.mainbrowser()->focusProxy(); }, StartLimit), "the web view");
        QVERIFY2(Await([&] {
                     return window.windowHandle() && window.windowHandle()->isExposed() && D().Managed(window.winId());
                 }, StartLimit),
                 "the window shown");
        QVERIFY(window.trayicon()->Available());
        QVERIFY2(Await([&] { return TrayIconWindow() && D().Viewable(TrayIconWindow()->winId()); }, StartLimit),
                 "the icon docked in the tray");
    }

    static bool Maximised(Desktop& desktop, Tftidewell& window)
    {
        return desktop.Maximised(window.winId()) && window.isMaximized() &&
               window.frameGeometry().contains(window.screen()->availableGeometry());
    }
    static bool Normal(Desktop& desktop, Tftidewell& window, const QRect& geometry)
    {
        return !desktop.Maximised(window.winId()) && !window.isMaximized() && window.geometry() == geometry;
    }
    static QString Where(Desktop& desktop, Tftidewell& window)
    {
        const QRect r = window.geometry();
        return QString("state %1, visible %2, geometry %3,%4 %5x%6, managed %7, maximised %8, active %9")
            .arg(int(window.windowState()))
            .arg(window.isVisible())
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .arg(desktop.Managed(window.winId()))
            .arg(desktop.Maximised(window.winId()))
            .arg(desktop.Active(window.winId()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(CurrentDesktop(), "runs on a desktop of its own");
        const std::string error = D().StartTray();
        if (!error.empty()) QSKIP(error.c_str());
        QVERIFY2(Await([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, StartLimit), "Qt sees the tray");
    }

    // Closed by its frame's button (the close button sends it to the tray by default) or minimised,
    // the window goes to the tray; one click on the icon brings it back as it was, maximised or
    // not, in front and active.
    void OneClickOnTheTrayBringsTheWindowBackAsItWas_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<bool>("closed");
        QTest::newRow("maximised, closed") << true << true;
        QTest::newRow("maximised, minimised") << true << false;
        QTest::newRow("normal, closed") << false << true;
        QTest::newRow("normal, minimised") << false << false;
    }
    void OneClickOnTheTrayBringsTheWindowBackAsItWas()
    {
        QFETCH(bool, maximised);
        QFETCH(bool, closed);
        Program program;
        Start(program);
        Tftidewell& window = *program.window;
        const QRect normal = window.geometry();
        if (maximised) {
            D().SetMaximised(window.winId(), true);
            QVERIFY2(Await([&] { return Maximised(D(), window); }, ReplyLimit), qPrintable(Where(D(), window)));
        }

        if (closed) D().Close(window.winId());
        else D().Minimise(window.winId());
        // In the tray: off the screen, the window manager no longer has it, and the second in which
        // a click is taken for the tail of the same gesture is over.
        QVERIFY2(Await([&] { return !window.isVisible() && !D().Managed(window.winId()) && !window.waitmini.isActive(); },
                       ReplyLimit),
                 qPrintable(Where(D(), window)));
        QVERIFY(program.state->Minimized);
        QCOMPARE(program.closedCount, 0);

        QSignalSpy clicked(window.trayicon(), &Tray::clicked);
        D().Click(TrayIconWindow()->winId());
        QVERIFY2(Await([&] { return clicked.count() == 1; }, ReplyLimit), "the click reaches the icon");
        QVERIFY2(Await([&] { return window.isVisible() && D().Managed(window.winId()); }, ReplyLimit),
                 qPrintable(Where(D(), window)));
        if (maximised)
            QVERIFY2(Await([&] { return Maximised(D(), window); }, ReplyLimit), qPrintable(Where(D(), window)));
        else
            QVERIFY2(Await([&] { return Normal(D(), window, normal); }, ReplyLimit), qPrintable(Where(D(), window)));
        QVERIFY2(Await([&] { return D().Active(window.winId()) && window.isActiveWindow(); }, ReplyLimit),
                 qPrintable(Where(D(), window)));
        QVERIFY(!program.state->Minimized);
        // Made normal after it came back maximised, it takes the size and place it had before.
        if (maximised) {
            D().SetMaximised(window.winId(), false);
            QVERIFY2(Await([&] { return Normal(D(), window, normal); }, ReplyLimit), qPrintable(Where(D(), window)));
        }
    }
};

TIDEWELL_UI_TEST_ON_DESKTOP(TrayReturn_test);

#include "TrayReturn_test.moc"
