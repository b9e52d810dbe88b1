// Rows of a read feed list as GoogleTest prints them in a failed comparison.
#pragma once

#include "reader/exchange/FeedListReader.h"

#include <ostream>

namespace tidewell {

inline void PrintTo(const FeedListRow& row, std::ostream* out)
{
    *out << "{\"" << row.Title << "\", \"" << row.Url << "\", \"" << row.FolderPath << "\", \"" << row.Description
         << "\", {";
    for (size_t i = 0; i < row.Folders.size(); ++i) *out << (i ? ", \"" : "\"") << row.Folders[i] << "\"";
    *out << "}}";
}

} // namespace tidewell
