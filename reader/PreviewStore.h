// The stored previews as a whole: how many files lie in the store and how many bytes they take,
// clearing it, and deleting the previews of chosen items. None of them follows a symbolic link:
// a link is removed, never what it points to, and counts as nothing.
#pragma once

#include "reader/rssglobal.h"

#include <cstdint>
#include <span>
#include <string>

namespace tidewell {

// DataDir + "previewdata/".
std::string PreviewStoreFolder(const ReaderState& state);

struct PreviewStoreSize {
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    bool operator==(const PreviewStoreSize&) const = default;
};

// The regular files under the folder, in every subfolder, and their summed size. A missing
// folder holds nothing; entries that cannot be read are passed over.
PreviewStoreSize CountPreviewStore(const std::string& folder);

// Deletes everything under the folder (files, links and subfolders) and keeps the folder itself.
// A single entry that cannot be deleted stays and the rest goes on.
void ClearPreviewStore(const std::string& folder);

// Deletes the preview files of the items that have one; their folders stay. Failures are passed
// over.
void DeletePreviews(const ReaderState& state, std::span<const int32_t> itemIds);

} // namespace tidewell
