/*
 * Shows one row for each worker slot, refreshed every second while the window is visible, and can
 * break off the selected worker's download. refrTimer copies each worker's state into a
 * WorkerRowInput, and WorkerRowTexts turns that into column texts without needing a worker or a
 * widget. Row n stands for slot n + 1, and both the selection and the break button rely on this.
 */
#include "ui/status/uthrlist.h"

#include "ui_uthrlist.h"

#include "reader/rssglobal.h"

#include <QHeaderView>

#include <cmath>
#include <exception>

namespace tidewell {

std::vector<std::string> WorkerRowTexts(const WorkerRowInput& in, const LocalizedTexts& texts)
{
    const auto yesNo = [&texts](bool value) { return texts.Text(value ? "yes" : "no"); };
    // An ended worker has only its slot and the "yes"; the other columns stay empty.
    if (in.Ended) return {std::to_string(in.Slot), texts.Text("yes")};
    const WorkerDisplay& d = in.Display;
    int64_t elapsed = 0;
    // The times are in days, and a day has 86400000 ms: a difference of 0.00001 gives 864. A clock
    // set back would give a negative time, which is shown as 0, as is the time of an idle worker.
    if (in.Busy && d.StartTime != 0) elapsed = std::max<int64_t>(0, std::llround((in.Now - d.StartTime) * 86400000.0));
    return {std::to_string(in.Slot),
            texts.Text("no"),
            std::to_string(d.ThreadId),
            yesNo(in.Busy),
            std::to_string(in.FeedId),
            yesNo(!in.Busy && d.Phase == WorkerPhase::Waiting),
            std::to_string(static_cast<int>(d.Phase)),
            std::to_string(elapsed),
            d.Url};
}

Tfthrlist::Tfthrlist(ReaderState& state, const IClock& clock, ILog& log, std::function<WorkerSlots*()> workers,
                     QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::Tfthrlist>()), state_(state), clock_(clock), log_(log),
      workers_(std::move(workers))
{
    ui_->setupUi(this);
    refr.setInterval(1000);
    connect(&refr, &QTimer::timeout, this, &Tfthrlist::refrTimer);
    connect(ui_->tlbreak, &QPushButton::clicked, this, &Tfthrlist::tlbreakClick);
    ui_->list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->list->header()->setStretchLastSection(true);
}

Tfthrlist::~Tfthrlist() = default;

QTreeWidget* Tfthrlist::list() const
{
    return ui_->list;
}

QPushButton* Tfthrlist::tlbreak() const
{
    return ui_->tlbreak;
}

void Tfthrlist::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refrTimer();
    refr.start();
}

void Tfthrlist::hideEvent(QHideEvent* event)
{
    refr.stop();
    QWidget::hideEvent(event);
}

void Tfthrlist::refrTimer()
{
    WorkerSlots* workers = workers_();
    if (state_.Closing || !state_.Started || !workers || !workers->WorkersReady()) return;
    QTreeWidget* list = ui_->list;
    // Kept as a row number, since clear() deletes the items; the same slot is selected again after
    // the refill.
    const int selected = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    list->setUpdatesEnabled(false);
    list->clear();
    // Off until the loop finds the selected row's worker in the phase that can be broken off.
    ui_->tlbreak->setEnabled(false);
    const tw::TDateTime now = clock_.Now();
    for (int32_t slot = 1; slot <= WorkerCount; ++slot) {
        WorkerRowInput in;
        in.Slot = slot;
        in.Now = now;
        TRSSThread* worker = workers->Worker(slot);
        // A slot without a worker is treated as ended, so the pointer is not used below.
        in.Ended = workers->WorkerEnded(slot) || !worker;
        if (!in.Ended) {
            in.Busy = workers->WorkerBusy(slot);
            in.FeedId = worker->FeedId();
            in.Display = worker->Display();
        }
        QStringList texts;
        for (const std::string& text : WorkerRowTexts(in, state_.Texts)) texts.push_back(QString::fromStdString(text));
        list->addTopLevelItem(new QTreeWidgetItem(texts));
        // Slots start at 1 and rows at 0: slot 3 is row 2.
        if (slot - 1 == selected && !in.Ended && in.Display.Phase == WorkerPhase::RowRead)
            ui_->tlbreak->setEnabled(true);
    }
    list->setUpdatesEnabled(true);
    if (selected >= 0 && selected < list->topLevelItemCount()) list->setCurrentItem(list->topLevelItem(selected));
}

void Tfthrlist::tlbreakClick()
{
    WorkerSlots* workers = workers_();
    QTreeWidgetItem* item = ui_->list->currentItem();
    if (!workers || !item) return;
    // The row number plus 1 is the slot, as refrTimer lays the rows out.
    TRSSThread* worker = workers->Worker(ui_->list->indexOfTopLevelItem(item) + 1);
    if (!worker) return;
    try {
        const WorkerDisplay display = worker->Display();
        // The phase is read afresh, because the row may be a second old and the worker further on.
        // The feed id comes from the same copy as the phase, so it names the feed that was seen in
        // it.
        if (display.Phase == WorkerPhase::RowRead) worker->BreakDownload(display.FeedId);
    } catch (const std::exception& e) {
        // The error ends in the log, since an exception must not leave a slot called by Qt's event
        // loop.
        log_.AddLog(4, e.what());
    }
}

} // namespace tidewell
