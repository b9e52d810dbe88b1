/*
 * Shows the progress of the shutdown in a frameless window that stays on top. ShowStatus and
 * ShowCounter each set a label, refit the window and repaint that label directly, without waiting
 * for the event loop. The stop button only raises a flag held by reference, which must outlive the
 * window; whoever waits has to read it.
 */
#include "ui/status/uend.h"

#include "ui_uend.h"

#include "reader/rssglobal.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include <algorithm>

namespace tidewell {

Tfend::Tfend(std::atomic<bool>& stopWaiting, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::Tfend>()), stopWaiting_(stopWaiting)
{
    ui_->setupUi(this);
    connect(ui_->dostop, &QPushButton::clicked, this, &Tfend::dostopClick);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

Tfend::~Tfend() = default;

void Tfend::ShowStatus(const QString& text)
{
    ui_->what->setText(text);
    FitTexts();
    ui_->what->repaint();
}

QString Tfend::Status() const
{
    return ui_->what->text();
}

void Tfend::ShowCounter(const QString& text)
{
    ui_->lbg->setText(text);
    FitTexts();
    ui_->lbg->repaint();
}

void Tfend::FitTexts()
{
    // A label's new text reaches the window's layout only with the next turn of the event loop,
    // and the window is painted before that.
    ui_->grid->invalidate();
    ui_->mainpanel->updateGeometry();
    layout()->invalidate();
    // The window may grow or shrink, but not below its minimum height, which also covers the -1 a
    // layout without height-for-width gives. Going from 100 to 140 pixels moves the top up by 20,
    // so the centre stays.
    if (const int needed = std::max(minimumHeight(), heightForWidth(width())); needed != height()) {
        const QPoint centre = geometry().center();
        resize(width(), needed);
        move(centre - rect().center());
    }
    layout()->activate();
}

QString Tfend::Counter() const
{
    return ui_->lbg->text();
}

void Tfend::dostopClick()
{
    stopWaiting_.store(true);
}

void Tfend::showEvent(QShowEvent* event)
{
    // SelectionColor is stored 0x00BBGGRR.
    QPalette palette = ui_->mainpanel->palette();
    // The lowest byte is red: 0x00D77800 gives red 0, green 120 and blue 215.
    palette.setColor(QPalette::Window, QColor(SelectionColor & 0xFF, (SelectionColor >> 8) & 0xFF,
                                              (SelectionColor >> 16) & 0xFF));
    ui_->mainpanel->setPalette(palette);
    QWidget::showEvent(event);
}

} // namespace tidewell
