/*
 * Turns left-button releases on a widget into calls of a handler, through an event filter made as
 * the widget's child.
 */
#include "ui/ClickFilter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>

namespace tidewell {

namespace {

class ClickFilter final : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type is tested first: the cast to QMouseEvent holds only for mouse events.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            onClick_();
        // The base returns false, so the event goes on.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

} // namespace

void WatchClicks(QWidget* widget, std::function<void()> onClick)
{
    // Owned by the widget, so it goes with it.
    widget->installEventFilter(new ClickFilter(widget, std::move(onClick)));
}

} // namespace tidewell
