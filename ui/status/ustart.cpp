/*
 * Shows the start-up's status in a splash window centred on the primary screen, if there is one.
 */
#include "ui/status/ustart.h"

#include "ui_ustart.h"

#include <QGuiApplication>
#include <QScreen>

namespace tidewell {

Tfstart::Tfstart(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::Tfstart>())
{
    ui_->setupUi(this);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

Tfstart::~Tfstart() = default;

void Tfstart::ShowStatus(const QString& text)
{
    ui_->what->setText(text);
    // Painted here and now, because update() would wait for an event loop that the start-up is not
    // running.
    ui_->what->repaint();
}

QString Tfstart::Status() const
{
    return ui_->what->text();
}

} // namespace tidewell
