// The feed-list fuzz targets: the input is a list file, read in one format; every row must have
// an address, and the rows must keep their shape whether the read succeeded or not: no empty
// folder name, and the names of a group (formats 2 and 3) are the parts of its path.
#pragma once

#include "reader/exchange/BatchImport.h"
#include "reader/exchange/FeedListReader.h"

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tidewell::fuzz {

inline void ReadFeedList(const uint8_t* data, size_t size, uint8_t format)
{
    FeedListReader reader(format);
    const bool ok = reader.ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (ok != reader.Error().empty()) std::abort();
    for (const FeedListRow& row : reader.Rows()) {
        if (row.Url.empty()) std::abort();
        if (format == FeedListOpml && (row.FolderPath.empty() || row.FolderPath[0] != '\\')) std::abort();
        if (format == FeedListRdf && (!row.FolderPath.empty() || !row.Folders.empty())) std::abort();
        if (std::any_of(row.Folders.begin(), row.Folders.end(), [](const auto& name) { return name.empty(); }))
            std::abort();
        if ((format == FeedListFeedsElement || format == FeedListFirstChild) &&
            row.Folders != FolderPathNames(row.FolderPath))
            std::abort();
    }
}

} // namespace tidewell::fuzz
