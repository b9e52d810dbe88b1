#include "ui/TidewellApplication.h"

#include "reader/rssglobal.h"
#include "ui/Icons.h"

#include <cstdio>
#include <exception>

namespace tidewell {

TidewellApplication::TidewellApplication(int& argc, char** argv) : QApplication(argc, argv)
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
