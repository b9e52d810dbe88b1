// Removing items: pruning the oldest read items of feeds that keep more than autocleancnt read
// ones, and the reset that empties folders, feeds, items, filter choices and deleted-item
// checksums. Both run on the user-interface thread, only outside a refresh round, and hold
// Pruning while they work so that the refresh pump hands out no work.
//
// Pruning records no deleted-item checksums: a feed whose channel still carries a pruned item
// brings it back as new. Recording each pruned title would soon make the checksums of new
// items collide with old ones and drop them as deleted.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

class TableSaver;

// A feed node as the walk finds it: key "R" + feed id, its counts and caption.
struct PruneFeed {
    std::string Key;
    int32_t Total = 0;
    int32_t Unread = 0;
    std::string Caption;
};

// What pruning needs of the program's feed tree.
class IPruneHost {
public:
    virtual ~IPruneHost() = default;
    // Whether the node is still in the tree; a feed whose node went meanwhile is passed over.
    virtual bool NodeExists(const std::string& key) = 0;
    // Lets pending events run; called after each row looked at.
    virtual void ProcessEvents() = 0;
    // Puts the feed's new counts on its nodes and the difference on the folders above.
    virtual void UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread) = 0;
};

// Looks at the feed's count oldest items (ascending id) and deletes those that are read and not
// marked at the moment of their turn; between runs after each row and ends the walk by answering
// false. The number deleted. Raises the engine's error.
int32_t PruneFeedItems(int32_t feedId, int32_t count, const std::function<bool()>& between);

// The pruning walk over the feeds collected beforehand, in their order, while Closing is clear,
// as one change of the gate's that spans events. Nothing when a round runs (false).
bool PruneOldItems(ReaderState& state, Tdm& dm, ILog& log, const std::vector<PruneFeed>& feeds, IPruneHost& host);

// The tables the reset empties, in order; their files in DataDir are "<name>.dat".
inline constexpr std::array<std::string_view, 5> ResetTableNames = {"cats", "feeds", "fdata", "fselect", "fdeleted"};

// The database reset after its two boxes: during a round only the box nowaretested, in a session
// that keeps nothing only the box NoFilesText. On the answer Yes, the five tables are emptied and
// their files deleted as one step of the saver, all or none, and then clearTree empties the feed
// tree; a failure leaves the tables, their files and the tree as they were and is logged as an
// error (err18, why, errinitnone). True when it ran.
bool ResetDatabase(ReaderState& state, ILog& log, IUi& ui, TableSaver& saver, const std::function<void()>& clearTree);

} // namespace tidewell
