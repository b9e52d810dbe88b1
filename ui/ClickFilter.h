// Labels and panels that act as links: a left click on the widget runs a handler.
#pragma once

#include <functional>

class QWidget;

namespace tidewell {

// Runs onClick on each left-button release over widget; the widget still sees the event.
void WatchClicks(QWidget* widget, std::function<void()> onClick);

} // namespace tidewell
