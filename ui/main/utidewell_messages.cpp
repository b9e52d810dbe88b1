// The workers' messages, the progress indicator in the status bar and the end of a refresh round.
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"

#include <QLabel>
#include <QProgressBar>

namespace tidewell {

namespace {

// The names of a list where each is followed by separator, up to the first empty one.
QStringList Names(const std::string& list, char separator)
{
    QStringList names;
    for (const QString& name : QString::fromStdString(list).split(QChar::fromLatin1(separator))) {
        if (name.isEmpty()) break;
        names.push_back(name);
    }
    return names;
}

} // namespace

void Tftidewell::WMFeedCount(int64_t feedId, int64_t count)
{
    state_.ItemsGot += static_cast<int32_t>(count);
    state_.ItemsGotLastRound += static_cast<int32_t>(count);
    if (count <= 0) return;
    const int32_t id = static_cast<int32_t>(feedId);
    int32_t total = 0, unread = 0;
    if (!dm_->GetFeedItemCounts(id, total, unread)) return;
    AddLog(1, "Change feed cnt ID " + std::to_string(id) + " (" + std::to_string(total) + "/" +
                  std::to_string(unread) + ")");
    UpdateFeedCounts(id, total, unread);
    if (state_.CurrentNodeKey == "R" + std::to_string(id)) {
        RefreshNewsList();
        ShowFeedInfo(id);
    }
}

void Tftidewell::WMFeedDone(int64_t feedId, int64_t slot)
{
    ++state_.FeedsTested;
    const int32_t id = static_cast<int32_t>(feedId);
    if (TRSSThread* worker = slots_ ? slots_->Worker(static_cast<int32_t>(slot)) : nullptr) {
        const WorkerResult result = worker->Result();
        for (const auto& [level, line] : FeedDoneLines(result, state_.ResultTexts)) AddLog(level, line);
        if (!result.NewItemIds.empty())
            state_.RoundFeedItems += std::to_string(id) + "|" + result.NewItemIds + ";";
        state_.RoundNewIds += result.NewItemIds;
        SoundQueue += Names(result.Sounds, ';');
        for (const QString& entry : Names(result.Mails, '|')) QueueMail(entry.toStdString());
        slots_->FreeSlot(static_cast<int32_t>(slot));
        state_.NewCount += result.StoredCount;
        dm_->SetFeedTitle(id, result.Title);
        // The pass may have stored the channel's title as the feed's (the setting acfeed): the
        // stored title names the feed in the tree from now on.
        bool retitled = false;
        tree_->ForEachFeedNode(id, [&](const TreeNode* node) { retitled = retitled || node->Data.Caption != result.Title; });
        FeedInfo stored;
        if (result.ResultCode == ResultOk && retitled && dm_->ReadFeedInfo(id, stored) && !stored.Title.empty()) {
            dm_->SetFeedTitle(id, stored.Title);
            RetitleFeedNodes(id, stored.Title);
        }
        // The feed page follows every check of the feed it shows, also one that stored nothing:
        // its status and the time of its last check. A list of many feeds shows its current
        // item's feed there.
        const ListRow* current = listModel_->Row(CurrentListRow());
        if (infoFeed_ && (state_.CurrentNodeKey == "R" + std::to_string(id) || (current && current->FeedId == id)))
            ShowFeedInfo(id);
    }
    // The pass may have turned the feed failing or well again: its nodes show the colour now.
    tree_->ForEachFeedNode(id, [&](TreeNode* node) { tree_->Changed(node); });
    // The indicator stays while the round has feeds out or queued.
    if (PendingFeeds() == 0 && feedQueue.Empty()) HideGetProgress();
}

void Tftidewell::WMFeedIcon(int64_t feedId, int64_t)
{
    SetFeedIcon(static_cast<int32_t>(feedId));
}

void Tftidewell::WMMarkedCount(int64_t count)
{
    AddMarkedCounts(static_cast<int32_t>(count), static_cast<int32_t>(count));
}

void Tftidewell::ShowGetProgress()
{
    ui_->pbdown->hide();
    ui_->pbdown->setMaximum(1);
    ui_->pbdown->setValue(0);
    ui_->pbdown->show();
    ui_->pbicon->show();
}

void Tftidewell::HideGetProgress()
{
    ui_->pbdown->hide();
    ui_->pbdown->setToolTip(QString());
    ui_->pbicon->hide();
    if (autoliveuTag == 0 && state_.Settings().allowlupdate && (Administrator() || IsWin9x()) &&
        !autoliveu.isActive())
        autoliveu.start();
}

void Tftidewell::autoliveuTimer()
{
    autoliveuTag = 1;
    CheckForUpdateSilently();
}

void Tftidewell::EndOfRound()
{
    const bool ended = state_.Getting;
    const std::optional<TreeNodeKeys> focused = FocusedNode();
    if (focused && state_.Getting && state_.ItemsGotLastRound > 0) {
        if (focused->Key.empty() || focused->Key[0] != 'R') RefreshNewsList();
        a_dopopExecute();
        if (state_.NewCount > 0) {
            SetTrayNew(Text("youhavenewmsgs") + "!");
            state_.RefreshIcons = false;
        }
        ShowFocusedCounts();
        wheelchange.start();
        delproclaunch.start();
    }
    if (focused && state_.Getting) HangUpConnection();
    if (!ui_->pbdown->isHidden()) HideGetProgress();
    if (state_.NewCount == 0 && state_.Getting) {
        SetTrayIdle(Text("youhavenonewmsgs") + "!");
        state_.RefreshIcons = false;
    }
    state_.Getting = false;
    UpdateActionStates();
    if (!ended) return;
    // What the round stored is saved now, while the workers wait.
    SaveChangedTables();
    emit roundEnded();
}

} // namespace tidewell
