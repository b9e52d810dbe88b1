/*
 * Runs a blocking HTTP request on a worker thread while the caller stays in a nested event loop,
 * so windows keep painting. Run and the worker share one Shared object, which Cancel reaches
 * through current_ under lock_; the worker fills in the result and Run reads it only after the
 * join. Meanwhile an application-wide event filter swallows user input and turns Esc on the
 * waiting window, or closing it, into Cancel.
 */
#include "ui/ports/HttpTask.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <thread>

namespace tidewell {

// What the thread and the waiting window share: the getter (cancelled from the window) and the
// result (written by the thread before done).
struct HttpTask::Shared {
    THTTPG getter;
    HttpTaskResult result;
    std::atomic<bool> cancelled{false};
};

HttpTask::HttpTask(QObject* parent) : QObject(parent) {}

HttpTask::~HttpTask()
{
    Cancel();
}

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::Drop:
    case QEvent::DragEnter:
    case QEvent::DragMove: return true;
    default: return false;
    }
}

} // namespace

HttpTaskResult HttpTask::Run(const HttpTaskRequest& request, QWidget* window)
{
    // The nested loop still delivers timers and other events, which can lead back here; the
    // exchange lets just one caller through.
    if (running_.exchange(true)) {
        HttpTaskResult refused;
        refused.Cancelled = true;
        refused.Status = kStatusNoResponse;
        return refused;
    }
    auto shared = std::make_shared<Shared>();
    shared->getter.Settings = Settings;
    shared->getter.PostData = request.PostData;
    {
        std::lock_guard guard(lock_);
        current_ = shared;
    }
    window_ = window;

    QEventLoop loop;
    // This flag, not quit, ends the wait: if a slot on started processes events, the queued quit
    // may be handled before exec and have no effect.
    std::atomic<bool> done{false};
    std::thread worker([shared, request, &loop, &done] {
        HttpTaskResult& r = shared->result;
        shared->getter.Get(request.Url, request.UseLogin, request.User, request.Password, r.Content, r.ErrorFlag,
                           r.Status, request.MaxBytes);
        r.ContentType = shared->getter.ContentType();
        done.store(true, std::memory_order_release);
        // The loop outlives this call: Run joins the thread before the loop goes.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });

    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    emit started();
    while (!done.load(std::memory_order_acquire)) loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);

    {
        std::lock_guard guard(lock_);
        current_.reset();
    }
    window_ = nullptr;
    HttpTaskResult result = std::move(shared->result);
    // A cancel that arrives after the answer still wins: a complete 200 comes back with ErrorFlag
    // 1 and no Content, its Status left at 200.
    if (shared->cancelled.load()) {
        result.Cancelled = true;
        result.ErrorFlag = 1;
        result.Content.clear();
    }
    // Cleared before the signal, so a slot on finished can start the next request.
    running_.store(false);
    emit finished();
    return result;
}

void HttpTask::Cancel()
{
    std::lock_guard guard(lock_);
    if (!current_) return;
    current_->cancelled.store(true);
    current_->getter.Cancel();
}

bool HttpTask::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        // The close itself goes on; window_ turns null if that deletes the window.
        if (window_ && watched == window_.data()) Cancel();
        return false;
    }
    if (!IsUserInput(event->type())) return false;
    // Key events reach the window system's window before any widget; cancelling twice is harmless.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && window_) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if ((widget && widget->window() == window_.data()) || watched == window_->windowHandle()) Cancel();
    }
    return true;
}

} // namespace tidewell
