/*
 * Lists the feeds in work and those still queued. QueueRows builds the rows from the worker slots
 * and the queue without touching a widget, and refreshTimer turns them into list items. The timer
 * runs only between showEvent and hideEvent, so a hidden window costs nothing.
 */
#include "ui/status/ugetque.h"

#include "ui_ugetque.h"

#include "reader/rssglobal.h"
#include "ui/ports/Icons.h"
#include "ui/ShownText.h"
#include "ui/main/WindowState.h"

namespace tidewell {

std::vector<QueueRow> QueueRows(const WorkerSlots* workers, const FeedQueue& queue)
{
    std::vector<QueueRow> rows;
    if (workers) {
        // Slots count from 1. An empty, ended or idle slot gives no row, nor does a busy worker
        // that has not got beyond Started.
        for (int32_t slot = 1; slot <= WorkerCount; ++slot) {
            const TRSSThread* worker = workers->Worker(slot);
            if (!worker || workers->WorkerEnded(slot) || !workers->WorkerBusy(slot)) continue;
            const WorkerDisplay display = worker->Display();
            if (display.Phase > WorkerPhase::Started) rows.push_back({display.Title, true});
        }
    }
    for (size_t i = 0; i < queue.Count(); ++i) {
        std::string title = queue.TitleAt(i);
        // "News;daily" becomes "News"; a title without ";" stays whole.
        if (const size_t end = title.find(';'); end != std::string::npos) title.resize(end);
        rows.push_back({std::move(title), false});
    }
    return rows;
}

Tfgetque::Tfgetque(ReaderState& state, const FeedQueue& queue, std::function<WorkerSlots*()> workers, QWidget* parent)
    : QWidget(parent, Qt::Tool), ui_(std::make_unique<Ui::Tfgetque>()), state_(state), queue_(queue),
      workers_(std::move(workers))
{
    ui_->setupUi(this);
    refresh.setInterval(1000);
    connect(&refresh, &QTimer::timeout, this, &Tfgetque::refreshTimer);
}

Tfgetque::~Tfgetque() = default;

QTreeWidget* Tfgetque::list() const
{
    return ui_->list;
}

void Tfgetque::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Filled at once, since the timer's first tick comes a second later.
    refreshTimer();
    refresh.start();
}

void Tfgetque::hideEvent(QHideEvent* event)
{
    refresh.stop();
    QWidget::hideEvent(event);
}

void Tfgetque::refreshTimer()
{
    WorkerSlots* workers = workers_();
    // The workers are asked for at each tick and may be null. Returning here leaves the rows of
    // the last refresh standing.
    if (state_.Closing || !state_.Started || !workers || !workers->WorkersReady()) return;
    QTreeWidget* list = ui_->list;
    // Painting is held back so that clearing and refilling the list does not flicker.
    list->setUpdatesEnabled(false);
    list->clear();
    const QIcon fetching = ProgramIcon("view-refresh");
    for (const QueueRow& row : QueueRows(workers, queue_)) {
        auto* item = new QTreeWidgetItem(QStringList{ShownLine(row.Title)});
        if (row.Fetching) {
            // Feeds being fetched stand first, in bold.
            QFont font = item->font(0);
            font.setBold(true);
            item->setFont(0, font);
            item->setIcon(0, fetching);
        }
        list->addTopLevelItem(item);
    }
    list->setUpdatesEnabled(true);
}

} // namespace tidewell
