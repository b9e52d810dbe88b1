// Drives modal windows in a test: each step waits until the window of its name is the active
// modal window (and, when given, until it is ready), then acts on it, usually by pressing the
// button that closes it. A script that is not done within its time rejects every modal window
// left, so a failing step ends the test instead of leaving it waiting.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace tidewell::test {

class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    using Ready = std::function<bool(QWidget*)>;

    explicit ModalScript(int timeoutMs = 20000) : timeoutMs_(timeoutMs)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }

    ModalScript& Then(const QString& window, Step step, Ready ready = {})
    {
        steps_.push_back({window, std::move(step), std::move(ready)});
        if (!timer_.isActive()) {
            clock_.start();
            timer_.start();
        }
        return *this;
    }

    bool Done() const { return steps_.empty() && !timedOut_; }
    bool TimedOut() const { return timedOut_; }

private:
    struct Entry {
        QString Window;
        Step Act;
        Ready IsReady;
    };

    void Tick()
    {
        if (steps_.empty()) {
            timer_.stop();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (clock_.elapsed() > timeoutMs_) {
            timedOut_ = true;
            steps_.clear();
            timer_.stop();
            while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
            return;
        }
        const Entry& next = steps_.front();
        if (!modal || modal->objectName() != next.Window || !modal->isVisible()) return;
        if (next.IsReady && !next.IsReady(modal)) return;
        Step act = next.Act;
        steps_.pop_front();
        act(modal);
    }

    std::deque<Entry> steps_;
    QTimer timer_;
    QElapsedTimer clock_;
    int timeoutMs_;
    bool timedOut_ = false;
};

} // namespace tidewell::test
