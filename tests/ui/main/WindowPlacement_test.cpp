// Where the main window comes back after the program ends, as a window manager decides it: this
// class runs on a desktop of its own (Xvfb and openbox, made by the test program's main, label
// "desktop"), and the window is maximised, moved and sized through the window manager, as the
// buttons and edges of its frame do. Each start waits for the window manager to report the window.
#include "tests/ui/Desktop.h"
#include "tests/ui/UiTest.h"

#include "ui/ports/SingleInstance.h"

#include <QEvent>
#include <QScreen>
#include <QWebEngineView>
#include <QWindow>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Counts the native windows made anew for a shown window: Qt makes one when the window changes its
// kind of surface, and the window manager knows nothing of the old one's state.
class NativeWindows : public QObject {
public:
    explicit NativeWindows(QWidget* window) : window_(window) { window->installEventFilter(this); }
    int Remade = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WinIdChange && window_->isVisible()) ++Remade;
        return false;
    }

private:
    QWidget* window_;
};

} // namespace

class WindowPlacement_test : public QObject {
    Q_OBJECT

    Desktop& D() { return *CurrentDesktop(); }

    // Starts the program (again) and waits until the window manager shows its window, and the
    // home page's view has its widget, the first that draws through OpenGL.
    void Start(Program& program, std::unique_ptr<NativeWindows>& made)
    {
        program.BeforeForms = [&made](Tftidewell& window) { made = std::make_unique<NativeWindows>(&window); };
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        QTRY_VERIFY(window.windowHandle() && window.windowHandle()->isExposed() && D().Managed(window.winId()));
        QTRY_VERIFY(window.mainbrowser()->focusProxy());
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
        const QRect g = window.geometry();
        const QRect n = window.normalGeometry();
        return QString("state %1, geometry %2,%3 %4x%5, normal %6,%7 %8x%9")
            .arg(int(window.windowState()))
            .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
            .arg(n.x()).arg(n.y()).arg(n.width()).arg(n.height());
    }

private slots:
    void initTestCase() { QVERIFY2(CurrentDesktop(), "runs on a desktop of its own"); }

    // Maximised, it comes back maximised at every start, and its normal geometry with it: made
    // normal after three starts, it takes the size and place it had before it was maximised.
    void AMaximisedWindowComesBackMaximisedAtEveryStart()
    {
        Program program;
        std::unique_ptr<NativeWindows> made;
        Start(program, made);
        const QRect normal = program.window->geometry();
        D().SetMaximised(program.window->winId(), true);
        QTRY_VERIFY2(ShownMaximised(D(), *program.window), qPrintable(Where(*program.window)));

        for (int start = 1; start <= 3; ++start) {
            program.Exit();
            Start(program, made);
            Tftidewell& window = *program.window;
            QTRY_VERIFY2(ShownMaximised(D(), window), qPrintable(QString("start %1: %2").arg(start).arg(Where(window))));
            QCOMPARE(window.normalGeometry(), normal);
            QCOMPARE(made->Remade, 0);
        }

        D().SetMaximised(program.window->winId(), false);
        QTRY_VERIFY2(ShownAt(D(), *program.window, normal), qPrintable(Where(*program.window)));
        // And normal it stays.
        program.Exit();
        Start(program, made);
        QTRY_VERIFY2(ShownAt(D(), *program.window, normal), qPrintable(Where(*program.window)));
    }

    // Brought forward by a second start of the program, a minimised window comes back as it was
    // before: maximised.
    void AWindowBroughtForwardComesBackMaximised()
    {
        Program program;
        std::unique_ptr<NativeWindows> made;
        Start(program, made);
        Tftidewell& window = *program.window;
        D().SetMaximised(window.winId(), true);
        QTRY_VERIFY2(ShownMaximised(D(), window), qPrintable(Where(window)));
        QTemporaryDir lockFolder;
        SingleInstance first(lockFolder.path());
        QVERIFY(first.Acquire());
        window.ComeForwardFor(first);
        D().Minimise(window.winId());
        QTRY_VERIFY2(window.isMinimized() && !D().Managed(window.winId()), qPrintable(Where(window)));
        SingleInstance second(lockFolder.path());
        QVERIFY(!second.Acquire());
        QTRY_VERIFY2(!window.isMinimized() && D().Managed(window.winId()) && ShownMaximised(D(), window),
                     qPrintable(Where(window)));
    }

    // Moved and sized, it comes back where it was at every start, and there again after it was
    // maximised and made normal.
    void AMovedAndResizedWindowComesBackWhereItWas()
    {
        Program program;
        std::unique_ptr<NativeWindows> made;
        Start(program, made);
        D().MoveResize(program.window->winId(), 60, 40, 900, 560);
        QTRY_VERIFY2(program.window->frameGeometry().topLeft() == QPoint(60, 40) &&
                         program.window->size() == QSize(900, 560),
                     qPrintable(Where(*program.window)));
        const QRect placed = program.window->geometry();

        for (int start = 1; start <= 3; ++start) {
            program.Exit();
            Start(program, made);
            QTRY_VERIFY2(ShownAt(D(), *program.window, placed),
                         qPrintable(QString("start %1: %2").arg(start).arg(Where(*program.window))));
            QCOMPARE(made->Remade, 0);
        }

        D().SetMaximised(program.window->winId(), true);
        QTRY_VERIFY2(ShownMaximised(D(), *program.window), qPrintable(Where(*program.window)));
        QCOMPARE(program.window->normalGeometry(), placed);
        D().SetMaximised(program.window->winId(), false);
        QTRY_VERIFY2(ShownAt(D(), *program.window, placed), qPrintable(Where(*program.window)));
    }
};

TIDEWELL_UI_TEST_ON_DESKTOP(WindowPlacement_test);

#include "WindowPlacement_test.moc"
