// One HTTP request of a window, run on a thread of its own with a getter of its own while the
// window waits for it in a local event loop. During the wait the program takes no mouse or key
// input (Esc on the waiting window cancels), shows the busy cursor, and closing the waiting
// window cancels the request. A task runs one request at a time.
#pragma once

#include "reader/uhttplib.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class QWidget;

namespace tidewell {

struct HttpTaskResult {
    int ErrorFlag = 1;  // 0 success, 1 failure
    int Status = 0;     // the answer's status, or the getter's own (100 no answer, 110 broken)
    std::string Content;
    std::string ContentType;
    bool Cancelled = false;  // cancelled, or refused because another request was running
};

struct HttpTaskRequest {
    std::string Url;
    std::string PostData;  // empty: GET
    bool UseLogin = false;
    std::string User;
    std::string Password;
    size_t MaxBytes = kMaxBodySize;
};

class HttpTask : public QObject {
    Q_OBJECT
public:
    explicit HttpTask(QObject* parent = nullptr);
    ~HttpTask() override;

    // Read at each request.
    HttpSettings Settings;

    // Runs the request and waits for it; window (may be null) is the window that waits. A call
    // made while a request runs fails at once, marked cancelled.
    HttpTaskResult Run(const HttpTaskRequest& request, QWidget* window = nullptr);
    // Ends the running request at once; it comes back failed and marked cancelled. Safe from
    // any thread; without a running request it does nothing.
    void Cancel();
    bool Running() const { return running_.load(); }

signals:
    // The wait began (the event loop runs from here on) or ended.
    void started();
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shared;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::shared_ptr<Shared> current_;
    QPointer<QWidget> window_;
};

} // namespace tidewell
