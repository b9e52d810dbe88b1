// The feed tree as the OPML export walks it: a flat list of folder starts, feeds and folder
// ends below the folders root, in the tree's order. The program takes it from its tree;
// FeedTreeFromTables builds the same order from the tables where no tree stands (folders before
// feeds under each parent, each group by title ignoring case).
#pragma once

#include "reader/exchange/OpmlWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tidewell {

struct FeedTreeEntry {
    enum class Kind : uint8_t { FolderStart, Feed, FolderEnd };
    Kind Of = Kind::Feed;
    std::string Caption;  // folder starts and feeds
    int32_t FeedId = 0;   // feeds
};

// The folders and feeds of cats and feeds. A folder whose parent names no folder stands at the
// top, and so does a feed whose folder is missing. Nothing when the tables cannot be read.
std::vector<FeedTreeEntry> FeedTreeFromTables();

// The number of feeds in the walk.
int32_t CountFeeds(const std::vector<FeedTreeEntry>& tree);

// Writes the walk into the document: each folder as its start and end, each feed whose row in
// feeds still exists with its description and address read by id. beforeFeed runs before each
// feed is read (the program's progress); returning false ends the walk. A feed whose row cannot
// be read is left out.
void WriteFeedTree(OpmlWriter& writer, const std::vector<FeedTreeEntry>& tree,
                   const std::function<bool(const std::string&)>& beforeFeed = {});

} // namespace tidewell
