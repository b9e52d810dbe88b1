// The program: one copy per user; the main window, then the other forms, then the event loop.
#include "engine/datasets/VellumMain.h"
#include "platform/Signals.h"
#include "reader/rssglobal.h"
#include "ui/ports/SingleInstance.h"
#include "ui/TidewellApplication.h"
#include "ui/ports/UiPorts.h"
#include "ui/main/utidewell.h"

#include <QSessionManager>
#include <QSocketNotifier>

#include <unistd.h>

int main(int argc, char** argv)
{
    // The web views' sandbox does not run for the superuser; for everyone else it stays on.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    tidewell::TidewellApplication app(argc, argv);
    vellum::EngineStartup();

    tidewell::SingleInstance instance(tidewell::ConfigFolder());
    if (!instance.Acquire()) return 0;

    tidewell::ReaderState state;
    tidewell::ProgramOptions options;
    options.Arguments = app.arguments().mid(1);
    int status = 0;
    {
        tidewell::Tftidewell window(state, options);
        window.ComeForwardFor(instance);
        // The end of the desktop session and SIGTERM or SIGINT shut down as the session's end.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.WMQueryEndSession(); });
        std::unique_ptr<QSocketNotifier> termination;
        if (const int fd = tw::TerminationSignalFd(); fd >= 0) {
            termination = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(termination.get(), &QSocketNotifier::activated, &window, [&window, fd] {
                if (tw::TakeTerminationSignals(fd) > 0) window.WMQueryEndSession();
            });
        }
        QObject::connect(&window, &tidewell::Tftidewell::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        window.CreateForms();
        // A start that failed has said why and ends.
        if (!window.StartFailed()) window.show();
        status = app.exec();
        if (window.StartFailed()) status = 1;
    }
    vellum::EngineShutdown();
    return status;
}
