#include "reader/exchange/TreeExport.h"

#include "engine/datasets/VellumMain.h"
#include "platform/Collation.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

namespace tidewell {

namespace {

struct Child {
    bool IsFolder = false;
    std::string Caption;
    std::string Key;  // folders
    int32_t FeedId = 0;
};

// The top level: "TOP" and "F" both mean the folders root.
std::string ParentOf(const std::string& key, const std::set<std::string>& folders)
{
    return key == "TOP" || key == "F" || !folders.count(key) ? std::string("F") : key;
}

} // namespace

std::vector<FeedTreeEntry> FeedTreeFromTables()
{
    std::map<std::string, std::vector<Child>> children;
    std::set<std::string> folders;
    try {
        std::vector<std::pair<std::string, Child>> folderRows;
        {
            vellum::TVellumQuery query;
            query.SQL().SetText("SELECT treeid,parent,title FROM cats");
            query.Open();
            for (; !query.Eof(); query.Next()) {
                Child folder{true, query.FieldByName("title")->AsString(), query.FieldByName("treeid")->AsString()};
                if (folder.Key.size() < 2 || folder.Key[0] != 'F' || !folders.insert(folder.Key).second) continue;
                folderRows.emplace_back(query.FieldByName("parent")->AsString(), std::move(folder));
            }
        }
        for (auto& [parent, folder] : folderRows) {
            // A folder listed as its own parent would hide itself: it goes to the top.
            const std::string at = parent == folder.Key ? std::string("F") : ParentOf(parent, folders);
            children[at].push_back(std::move(folder));
        }
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT id,treeid,title FROM feeds");
        query.Open();
        for (; !query.Eof(); query.Next())
            children[ParentOf(query.FieldByName("treeid")->AsString(), folders)].push_back(
                {false, query.FieldByName("title")->AsString(), {}, query.FieldByName("id")->AsInteger()});
    } catch (const std::exception&) {
        return {};
    }
    for (auto& [key, list] : children)
        std::stable_sort(list.begin(), list.end(), [](const Child& a, const Child& b) {
            if (a.IsFolder != b.IsFolder) return a.IsFolder;
            return tw::CollateCompare(a.Caption, b.Caption, true) < 0;
        });

    std::vector<FeedTreeEntry> tree;
    // Folders whose parents form a ring are never reached from the top: each is walked once.
    std::set<std::string> walked;
    std::function<void(const std::string&)> walk = [&](const std::string& key) {
        auto it = children.find(key);
        if (it == children.end()) return;
        for (const Child& child : it->second) {
            if (!child.IsFolder) {
                tree.push_back({FeedTreeEntry::Kind::Feed, child.Caption, child.FeedId});
            } else if (walked.insert(child.Key).second) {
                tree.push_back({FeedTreeEntry::Kind::FolderStart, child.Caption, 0});
                walk(child.Key);
                tree.push_back({FeedTreeEntry::Kind::FolderEnd, {}, 0});
            }
        }
    };
    walk("F");
    return tree;
}

int32_t CountFeeds(const std::vector<FeedTreeEntry>& tree)
{
    return static_cast<int32_t>(std::count_if(tree.begin(), tree.end(), [](const FeedTreeEntry& entry) {
        return entry.Of == FeedTreeEntry::Kind::Feed;
    }));
}

void WriteFeedTree(OpmlWriter& writer, const std::vector<FeedTreeEntry>& tree,
                   const std::function<bool(const std::string&)>& beforeFeed)
{
    // One statement for every feed, prepared once: the row is found through the id's index.
    // Live, the row is read where it stands; a result with a memo column is otherwise a copy.
    vellum::TVellumQuery query;
    tw::TParam* id = nullptr;
    try {
        query.RequestLive = true;
        query.SQL().SetText("SELECT description,url FROM feeds WHERE id=:id");
        query.Prepare();
        id = &query.Params().ParamByName("id");
    } catch (const std::exception&) {
        id = nullptr;
    }
    for (const FeedTreeEntry& entry : tree) {
        switch (entry.Of) {
        case FeedTreeEntry::Kind::FolderStart: writer.FolderStart(entry.Caption); break;
        case FeedTreeEntry::Kind::FolderEnd: writer.FolderEnd(); break;
        case FeedTreeEntry::Kind::Feed:
            if (beforeFeed && !beforeFeed(entry.Caption)) return;
            if (!id) break;
            try {
                query.Close();
                id->SetAsInteger(entry.FeedId);
                query.Open();
                if (!query.Eof())
                    writer.Feed(entry.Caption, query.FieldByName("description")->AsString(),
                                query.FieldByName("url")->AsString());
            } catch (const std::exception&) {
                // The feed is left out; the walk goes on.
            }
            break;
        }
    }
}

} // namespace tidewell
