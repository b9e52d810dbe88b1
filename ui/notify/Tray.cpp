/*
 * Keeps the wanted picture, hint and menu, and applies them to a system tray icon made at the
 * first update that finds a tray. Both setters of picture and hint go through Update, which needs
 * no particular order of calls. Clicks on the icon are passed on as the class's own signals.
 */
#include "ui/notify/Tray.h"

#include "ui/ports/Icons.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tidewell {

Tray::Tray(QObject* parent) : QObject(parent) {}

Tray::~Tray() = default;

bool Tray::Available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::SetPicture(const QString& name)
{
    picture_ = name;
    Update();
}

void Tray::SetHint(const QString& hint)
{
    hint_ = hint;
    Update();
}

void Tray::SetMenu(QMenu* menu)
{
    menu_ = menu;
    if (icon_) icon_->setContextMenu(menu_);
}

void Tray::Update()
{
    // Asked at each update, so a tray that appears later gets its icon, with the kept values, at
    // the next SetPicture or SetHint.
    if (!Available()) return;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        // Applies a menu that was set before there was an icon.
        if (menu_) icon_->setContextMenu(menu_);
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) emit clicked();
            else if (reason == QSystemTrayIcon::DoubleClick) emit doubleClicked();
        });
    }
    icon_->setIcon(ProgramIcon(picture_.toStdString()));
    // A tooltip takes no carriage returns as line breaks.
    QString tip = hint_;
    tip.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    icon_->setToolTip(tip);
    if (!icon_->isVisible()) icon_->show();
}

void Tray::ShowBalloon(const QString& title, const QString& text, int milliseconds,
                       const std::function<void(const QString&, const QString&)>& fallback)
{
    // icon_ is empty until Update has found a tray, so it is tested before use.
    if (icon_ && icon_->isVisible() && QSystemTrayIcon::supportsMessages()) {
        icon_->showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
        return;
    }
    if (fallback) fallback(title, text);
}

} // namespace tidewell
