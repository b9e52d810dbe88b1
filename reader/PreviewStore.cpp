#include "reader/PreviewStore.h"

#include "reader/uPreviewControl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

// Shows the visitor every entry under the folder with its own status, never following a link: the
// entries of a subfolder come before the subfolder itself, so the visitor may remove it. Entries
// that cannot be read are passed over.
template <class Visitor>
void WalkFolder(const fs::path& folder, const Visitor& visit, int depth = 0)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec || depth > 64) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(status)) WalkFolder(it->path(), visit, depth + 1);
        visit(*it, status);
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
    if (!RealFolder(folder)) return size;
    WalkFolder(folder, [&size](const fs::directory_entry& entry, fs::file_status status) {
        if (!fs::is_regular_file(status)) return;
        std::error_code ec;
        const uintmax_t bytes = entry.file_size(ec);
        if (ec) return;
        ++size.Files;
        size.Bytes += bytes;
    });
    return size;
}

void ClearPreviewStore(const std::string& folder)
{
    if (!RealFolder(folder)) return;
    WalkFolder(folder, [](const fs::directory_entry& entry, fs::file_status status) {
        if (fs::is_directory(status))
            ::rmdir(entry.path().c_str());
        else
            ::unlink(entry.path().c_str());  // a link goes, its target stays
    });
}

void DeletePreviews(const ReaderState& state, std::span<const int32_t> itemIds)
{
    for (int32_t id : itemIds)
        if (id > 0) ::unlink(PreviewFile(state, id).c_str());
}

} // namespace tidewell
