#include "ui/TidewellApplication.h"

#include "reader/rssglobal.h"
#include "ui/ports/Icons.h"

#include <QWebEngineUrlScheme>

#include <cstdio>
#include <exception>

namespace tidewell {

namespace {

int& BeforeApplication(int& argc)
{
    // The web views share their OpenGL contexts with the windows: set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The home page's command links: a scheme of the program's own, so that following one is an
    // ordinary navigation that the page can refuse (an unknown scheme would go to the desktop).
    QWebEngineUrlScheme scheme("tidewell");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    return argc;
}

} // namespace

TidewellApplication::TidewellApplication(int& argc, char** argv) : QApplication(BeforeApplication(argc), argv)
{
    setApplicationName(QString::fromUtf8(AppName.data(), static_cast<qsizetype>(AppName.size())));
    // Every window of the program, the dialogs included, carries the program's own picture.
    setWindowIcon(ProgramIcon("tidewell"));
}

bool TidewellApplication::notify(QObject* receiver, QEvent* event)
{
    std::string message;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    if (handler_)
        handler_(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
    return false;
}

TidewellApplication* TidewellApplication::Instance()
{
    return dynamic_cast<TidewellApplication*>(QCoreApplication::instance());
}

} // namespace tidewell
