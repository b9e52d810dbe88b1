// The refresh scheduler, the requests that fill the feed queue and the pump that hands queued
// feeds to free worker slots.
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "ui/main/FeedTree.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>

#include <exception>

namespace tidewell {

void Tftidewell::gettimerTimer()
{
    gettimer.stop();
    gettimer.setInterval(300000);
    if (!state_.Closing && state_.Started && Action(QStringLiteral("a_automat"))->isChecked()) {
        const int64_t minute = 5 * static_cast<int64_t>(state_.ScheduleTicks);
        QueueFeeds(RefreshClasses{DueClasses(minute, state_.Settings().defgetperiod)});
        ++state_.ScheduleTicks;
    }
    gettimer.start();
}

void Tftidewell::QueueFeeds(const RefreshRequest& request)
{
    // A session that keeps nothing would announce, and mail, items that the next start fetches
    // and announces again; without the filter choices or the deleted checksums it would also take
    // in what the filters drop and what the user deleted.
    if (state_.Closing || !state_.Started || LoadStopped()) return;
    if (!slots_) {
        WorkerServices services{state_, port_, *log_, clock_, MakeWorkerStore};
        if (options_.MakeGetter) services.MakeGetter = options_.MakeGetter;
        slots_ = std::make_unique<WorkerSlots>(services);
    }
    if (!slots_->WorkersReady()) slots_->CreateWorkers();
    AddLog(1, "Start GET! Exp:" + RequestText(request));
    if (!slots_->WorkersReady()) {
        // The reader goes on without a round; the next refresh tries the workers again.
        AddLog(2, Text("err10") + "\r\r" + slots_->CreateError());
        return;
    }
    state_.RoundNewIds.clear();
    state_.RoundFeedItems.clear();
    state_.NewCount = 0;
    try {
        vellum::TVellumQuery query;
        query.SQL().SetText(RequestSql(request));
        query.Open();
        for (; !query.Eof() && !state_.Closing && state_.Started; query.Next())
            QueueFeed(query.FieldByName("id")->AsInteger(), query.FieldByName("title")->AsString());
    } catch (const std::exception& e) {
        // The lines queued before the failure stay.
        AddLog(1, "Start GET! " + std::string(e.what()));
    }
}

void Tftidewell::QueueFeed(int32_t feedId, const std::string& title)
{
    feedQueue.Add(feedId, title);
}

void Tftidewell::process_feedqTimer()
{
    process_feedq.stop();
    // A round begins before anything is handed out: a worker may report back at once, and its
    // report belongs to the round.
    if (!state_.Closing && state_.Started && !state_.Getting) {
        const int32_t waiting = PendingFeeds() + static_cast<int32_t>(feedQueue.Count());
        if (waiting > 0) StartRound(waiting);
    }
    if (!feedQueue.Empty() && slots_ && slots_->WorkersReady() && !state_.Closing && state_.Started &&
        !state_.Pruning && EnsureConnection()) {
        size_t i = 0;
        while (i < feedQueue.Count() && !state_.Closing && state_.Started) {
            const int32_t feedId = feedQueue.FeedIdAt(i);
            if (!slots_->IsFeedIdle(feedId)) {
                feedQueue.Remove(i);  // fetched already
                continue;
            }
            const int32_t slot = slots_->FindFreeWorker();
            if (slot < 0) {
                ++i;  // waits; later lines may still be fetched already
                continue;
            }
            feedQueue.Remove(i);
            slots_->HandOver(slot, feedId);
            AddLog(1, "Get ID " + std::to_string(feedId) + " launched!");
        }
    }
    if (!state_.Closing && state_.Started) {
        // A feed counts as out until its report was taken in: the reports that wait are taken
        // first, so a round never ends ahead of them.
        DrainMessages();
        const int32_t busy = PendingFeeds();
        const int32_t queued = static_cast<int32_t>(feedQueue.Count());
        if (busy + queued > 0) {
            if (!state_.Getting) StartRound(busy + queued);
            QProgressBar* bar = ui_->pbdown;
            const int32_t position = ProgressPosition(bar->maximum(), queued, busy);
            bar->setValue(position);
            const std::string of =
                std::to_string(position) + " " + Text("from") + " " + std::to_string(bar->maximum());
            bar->setToolTip(QString::fromStdString(Text("loading") + " " + of));
            std::string hint = Text("checking") + " " + of;
            if (state_.NewCount > 0) {
                hint += " (" + QString::fromStdString(Text("newcount")).toLower().toStdString() + " " +
                        std::to_string(state_.NewCount) + ")";
            }
            SetTrayHint(hint);
        } else {
            EndOfRound();
        }
        SaveWhenQuiet();
    }
    process_feedq.start();
}

void Tftidewell::StartRound(int32_t feeds)
{
    state_.ItemsGotLastRound = 0;
    state_.Getting = true;
    ShowGetProgress();
    UpdateActionStates();
    SetTrayGetting();
    if (feeds > ui_->pbdown->maximum()) ui_->pbdown->setMaximum(feeds);
}

int32_t Tftidewell::PendingFeeds() const
{
    return slots_ ? slots_->PendingFeeds() : 0;
}

void Tftidewell::a_refreshExecute()
{
    if (!state_.Closing && state_.Started) QueueFeeds(RefreshClasses{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
}

void Tftidewell::a_refroneExecute()
{
    const std::optional<TreeNodeKeys> node = FocusedNode();
    if (state_.Closing || !state_.Started || !node || node->Key.empty() || node->Key[0] != 'R') return;
    if (const std::optional<int32_t> id = SettingInteger(std::string_view(node->Key).substr(1)))
        QueueFeeds(RefreshFeed{*id});
}

void Tftidewell::a_checkfolderExecute()
{
    const TreeNode* node = FocusedTreeNode();
    if (!node || !node->Data.IsFolderKey()) return;
    std::vector<int32_t> ids;
    for (const QString& id : QString::fromStdString(CollectFeedIds(node).first).split(',', Qt::SkipEmptyParts))
        ids.push_back(id.toInt());
    if (!ids.empty() && !state_.Closing && state_.Started) QueueFeeds(RefreshFeeds{std::move(ids)});
}

void Tftidewell::a_stopExecute()
{
    feedQueue.Clear();
    ClearPreviewQueue();
}

void Tftidewell::SetAutomat(bool on)
{
    Action(QStringLiteral("a_automat"))->setChecked(on);
    Action(QStringLiteral("a_automat2"))->setChecked(on);
    ui_->iauto->setVisible(on);
}

void Tftidewell::a_automatExecute()
{
    // The action has flipped its own state before this runs.
    const bool on = Action(QStringLiteral("a_automat"))->isChecked();
    SetAutomat(on);
    gettimer.stop();
    gettimer.setInterval(ScheduleIntervalAfterSwitch);
    gettimer.start();
    sto.SetValue("automat", on ? "1" : "0");
    SetTrayIdle(std::string(AppName) + " " + std::string(AppVersion));
}

void Tftidewell::a_automat2Execute()
{
    const bool on = Action(QStringLiteral("a_automat2"))->isChecked();
    SetAutomat(on);
    gettimer.stop();
    gettimer.setInterval(ScheduleIntervalAfterSwitch);
    gettimer.start();
    sto.SetValue("automat", on ? "1" : "0");
}

} // namespace tidewell
