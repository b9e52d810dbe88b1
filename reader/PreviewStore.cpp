#include "reader/PreviewStore.h"

#include "reader/uPreviewControl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

void CountFolder(const fs::path& folder, PreviewStoreSize& size, int depth)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec || depth > 64) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            CountFolder(it->path(), size, depth + 1);
        } else if (fs::is_regular_file(status)) {
            const uintmax_t bytes = it->file_size(ec);
            if (ec) continue;
            ++size.Files;
            size.Bytes += bytes;
        }
    }
}

void ClearFolder(const fs::path& folder, int depth)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec || depth > 64) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            ClearFolder(it->path(), depth + 1);
            ::rmdir(it->path().c_str());
        } else {
            ::unlink(it->path().c_str());  // a link goes, its target stays
        }
    }
}

// The folder itself is a real one, no link to another place.
bool RealFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(folder, ec));
}

} // namespace

std::string PreviewStoreFolder(const ReaderState& state) { return state.DataDir + "previewdata/"; }

PreviewStoreSize CountPreviewStore(const std::string& folder)
{
    PreviewStoreSize size;
    if (RealFolder(folder)) CountFolder(folder, size, 0);
    return size;
}

void ClearPreviewStore(const std::string& folder)
{
    if (RealFolder(folder)) ClearFolder(folder, 0);
}

void DeletePreviews(const ReaderState& state, std::span<const int32_t> itemIds)
{
    for (int32_t id : itemIds)
        if (id > 0) ::unlink(PreviewFile(state, id).c_str());
}

} // namespace tidewell
