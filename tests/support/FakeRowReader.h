// The data module's readers answered from maps, in place of the tables: feeds and items by id,
// folder paths by key, counts by table and condition, and the items of fdata in store order for
// the newest-items lists. Readers marked failing answer false or 0; a list that fails after a
// number of rows keeps those rows.
#pragma once

#include "reader/udm.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellum::test_support {

class FakeRowReader : public tidewell::IRowReader {
public:
    bool ReadFeedInfo(int32_t feedId, tidewell::FeedInfo& info) override
    {
        if (FeedsFail) return false;
        if (auto it = Feeds.find(feedId); it != Feeds.end()) info = it->second;
        return true;
    }
    bool GetMsgInfo(int32_t itemId, tidewell::MsgInfo& info) override
    {
        if (ItemsFail) return false;
        if (auto it = Items.find(itemId); it != Items.end()) info = it->second;
        return true;
    }
    std::string GetFolderPath(const std::string& folderKey) override
    {
        auto it = Paths.find(folderKey);
        return it == Paths.end() ? "\\" : it->second;
    }
    int64_t CountRows(tidewell::CountTable table, tidewell::CountCondition condition) override
    {
        Counted.emplace_back(table, condition);
        auto it = Counts.find({table, condition});
        return it == Counts.end() ? 0 : it->second;
    }
    // The items of Items that the selection takes, by getdate descending (ids descending among
    // equal stamps).
    bool ReadNewestItems(const tidewell::ItemSelection& selection, int32_t limit,
                         std::vector<tidewell::MsgInfo>& items) override
    {
        Selections.push_back(selection);
        std::vector<tidewell::MsgInfo> chosen;
        for (const auto& [id, item] : Items) {
            using Kind = tidewell::ItemSelection::Kind;
            if ((selection.Of == Kind::Feed && item.FeedId != selection.FeedId) ||
                (selection.Of == Kind::Folder && item.FolderKey != selection.FolderKey) ||
                (selection.Of == Kind::Marked && item.Marked != "Y"))
                continue;
            chosen.push_back(item);
        }
        std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
            return a.GetDate != b.GetDate ? a.GetDate > b.GetDate : a.Id > b.Id;
        });
        for (size_t i = 0; i < chosen.size() && static_cast<int64_t>(i) < limit; ++i) {
            if (ListFailsAfter && i == *ListFailsAfter) return false;
            items.push_back(chosen[i]);
        }
        return true;
    }

    // Adds an item under its Id.
    void AddItem(const tidewell::MsgInfo& item) { Items[item.Id] = item; }

    std::map<int32_t, tidewell::FeedInfo> Feeds;
    std::map<int32_t, tidewell::MsgInfo> Items;
    std::map<std::string, std::string> Paths;
    using CountKey = std::pair<tidewell::CountTable, tidewell::CountCondition>;
    std::map<CountKey, int64_t> Counts;
    bool FeedsFail = false, ItemsFail = false;
    std::optional<size_t> ListFailsAfter;  // rows a list delivers before it fails

    std::vector<CountKey> Counted;  // each count asked for
    std::vector<tidewell::ItemSelection> Selections;            // each list asked for
};

} // namespace vellum::test_support
