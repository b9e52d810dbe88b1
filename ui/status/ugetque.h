// The queue window: the feeds being fetched (in bold) and then the feeds waiting in the feed
// queue, in its order, refreshed every second while the window is shown.
#pragma once

#include "reader/uthreads.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class Tfgetque;
}

class QTreeWidget;

namespace tidewell {

class FeedQueue;
class ReaderState;

// A row of the window: the title, and whether that feed is being fetched.
struct QueueRow {
    std::string Title;
    bool Fetching = false;
    bool operator==(const QueueRow&) const = default;
};
// The workers' feeds past reading their row (workers in order), then the queue's titles (the text
// between a line's first and second ";").
std::vector<QueueRow> QueueRows(const WorkerSlots* workers, const FeedQueue& queue);

class Tfgetque : public QWidget {
    Q_OBJECT
public:
    Tfgetque(ReaderState& state, const FeedQueue& queue, std::function<WorkerSlots*()> workers,
             QWidget* parent = nullptr);
    ~Tfgetque() override;

    QTimer refresh;
    QTreeWidget* list() const;

public slots:
    void refreshTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<Ui::Tfgetque> ui_;
    ReaderState& state_;
    const FeedQueue& queue_;
    std::function<WorkerSlots*()> workers_;
};

} // namespace tidewell
