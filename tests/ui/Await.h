// A wait for what a window test expects that keeps to its limit by the clock.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>

namespace tidewell::test {

// Waits for the condition while the events come, up to the limit by the clock, looked at between
// events: a main thread slowed down (painting through a software rasteriser) does not stretch the
// limit, as QTRY's count of its steps does, and nothing is waited for again after the limit. For
// conditions that no event of this process announces (what another X client did), a timer wakes
// the wait now and then. False when the condition did not come.
template <class F> bool Await(F&& condition, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QTimer wake;
    wake.start(10);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace tidewell::test
