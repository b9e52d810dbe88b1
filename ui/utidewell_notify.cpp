// Telling the user of new items and bringing the window back: minimise and restore, the two
// program messages that bring the main window up and close the start screen.
#include "ui/utidewell.h"

#include "ui/ustart.h"

#include <QEvent>

namespace tidewell {

void Tftidewell::ConnectNotify()
{
    // A tray click right after a minimise or restore is the tail of the same gesture.
    waitmini.setSingleShot(true);
    waitmini.setInterval(1000);
    connect(&waitmini, &QTimer::timeout, this, &Tftidewell::waitminiTimer);
}

void Tftidewell::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized() && !state_.Minimized) AppMinimize();
    else if (!isMinimized() && state_.Minimized) AppRestore();
}

void Tftidewell::AppMinimize()
{
    state_.Minimized = true;
    waitmini.start();
    if (!state_.Getting) SetTrayIdle(std::string(AppName) + " " + std::string(AppVersion));
}

void Tftidewell::AppRestore()
{
    state_.Minimized = false;
    waitmini.start();
    port_.Post(WM_CLOSESPLASH, 0, 0);
}

void Tftidewell::waitminiTimer()
{
    waitmini.stop();
}

void Tftidewell::WMCloseSplash()
{
    if (!fstart_) return;
    fstart_->close();
    fstart_->hide();
}

void Tftidewell::WMShowMain()
{
    ShowMainWindow();
}

void Tftidewell::ShowMainWindow()
{
    if (state_.Minimized || isMinimized()) {
        // The state change restores through AppRestore; a window hidden without one does here.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        if (state_.Minimized) AppRestore();
    }
    show();
    raise();
    activateWindow();
}

} // namespace tidewell
