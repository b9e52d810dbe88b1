// The record of every node of the feed tree, and the keys that name what the user looks at.
// Keys: "O" the top node, "L" all items, "A" active feeds, "M" marked items, "V" favourite feeds,
// "F" the folders root, "F" + number a folder, "R" + id a feed. A key that begins with "F" names a
// folder or the folders root, one that begins with "R" a feed. A feed stands in the tree up to
// three times (under its folder, under "A" while active, under "V" while a favourite); all its
// copies carry one key.
#pragma once

#include <cstdint>
#include <string>

namespace tidewell {

// Node kinds.
enum : uint8_t {
    NodeTop = 1,
    NodeAllItems = 2,
    NodeActiveFeeds = 3,
    NodeMarked = 4,
    NodeFavourites = 5,
    NodeFolders = 6,
    NodeFeed = 7,
    NodeFolder = 8,
};

// Fixed pictures of the tree, 0 to 8; OwnIcon is the node's own icon in the icon store, found by
// the node's key (a folder's or feed's icon file).
enum : int32_t {
    PictureTop = 0,
    PictureFavourites = 1,
    PictureActive = 2,
    PictureMarked = 3,
    PictureUnused = 4,
    PictureAllItems = 5,
    PictureFolder = 6,
    PictureFolderOpen = 7,
    PictureFeed = 8,
    PictureOwnIcon = 9,
};

struct TreeNodeData {
    std::string Caption = "Node";  // UTF-8
    int32_t Total = 0;
    int32_t Unread = 0;
    uint8_t Kind = 0;
    std::string Key;
    int32_t ImageIndex = -1;
    int32_t SelectedIndex = -1;
    uint8_t Active = 1;  // 0: drawn grey (an inactive feed)

    bool IsFeed() const { return !Key.empty() && Key[0] == 'R'; }
    bool IsFolderKey() const { return !Key.empty() && Key[0] == 'F'; }
};

}  // namespace tidewell
