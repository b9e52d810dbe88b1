// The preview store counted, cleared and thinned out by item, never reaching past a link.
#include "reader/PreviewStore.h"

#include "reader/uPreviewControl.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace tidewell;
using vellum::test_support::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch root and a state whose two folders lie inside it. The constructor
// body runs after the members are built, so root already has its path when SetFolders uses it.
class PreviewStore : public ::testing::Test {
protected:
    PreviewStore() { state.SetFolders(root.path + "app", root.path + "user"); }

    void Store(int32_t id, size_t bytes)
    {
        ASSERT_TRUE(EnsurePreviewFolder(state, id));
        // The stored size is the text plus a two-byte line break, so Store(5, 100) accounts for
        // 102 bytes.
        ASSERT_TRUE(WritePreview(state, id, std::string(bytes, 'x')));  // a line break follows
    }

    ScratchFolder root{"previewstore"};
    ReaderState state;
};

TEST_F(PreviewStore, CountsEveryStoredPreviewAndItsBytes)
{
    const std::string folder = PreviewStoreFolder(state);
    EXPECT_EQ(CountPreviewStore(folder), (PreviewStoreSize{0, 0}));  // no folder yet
    Store(5, 100);
    Store(1030, 200);
    // 1030 and 1031 share subfolder "1" while 5 goes to "0", so the count has to cover several
    // files in one folder and several folders.
    Store(1031, 300);
    // 100 + 200 + 300 bytes of text and 3 * 2 bytes of line breaks make 606.
    EXPECT_EQ(CountPreviewStore(folder), (PreviewStoreSize{3, 606}));

    ClearPreviewStore(folder);
    EXPECT_EQ(CountPreviewStore(folder), (PreviewStoreSize{0, 0}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));  // without its subfolders "0" and "1"
}

TEST_F(PreviewStore, LinksAreRemovedNeverFollowed)
{
    Store(5, 10);
    const std::string folder = PreviewStoreFolder(state);
    ScratchFolder outside("outside");
    fs::create_directories(outside.path + "keep");
    { std::ofstream(outside.path + "keep/precious.txt") << "precious"; }
    { std::ofstream(outside.path + "file.txt") << "file"; }
    fs::create_directory_symlink(outside.path + "keep", folder + "0/dirlink");
    fs::create_symlink(outside.path + "file.txt", folder + "filelink");

    // Only item 5 counts, with 10 + 2 bytes. Neither link adds an entry, and the bytes behind them
    // stay out of the sum.
    EXPECT_EQ(CountPreviewStore(folder), (PreviewStoreSize{1, 12}));
    ClearPreviewStore(folder);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::exists(outside.path + "keep/precious.txt"));
    EXPECT_TRUE(fs::exists(outside.path + "file.txt"));

    // A store that is itself a link to another folder is left alone.
    fs::remove(folder);
    // The folder's path ends in a separator, so parent_path() only strips that and the link takes
    // the store's own place.
    fs::create_directory_symlink(outside.path, fs::path(folder).parent_path());
    EXPECT_EQ(CountPreviewStore(folder), (PreviewStoreSize{0, 0}));
    ClearPreviewStore(folder);
    EXPECT_TRUE(fs::exists(outside.path + "file.txt"));
}

TEST_F(PreviewStore, DeletingItemsPreviewsKeepsTheirFolders)
{
    Store(5, 10);
    Store(1030, 10);
    Store(1031, 10);
    // 77 has no stored preview, so the list also covers an id with nothing to delete. 1031 is left
    // out although it shares a folder with 1030.
    const std::vector<int32_t> chosen{5, 1030, 77};
    DeletePreviews(state, chosen);
    EXPECT_FALSE(PreviewExists(state, 5));
    EXPECT_FALSE(PreviewExists(state, 1030));
    EXPECT_TRUE(PreviewExists(state, 1031));
    EXPECT_TRUE(fs::is_directory(PreviewFolder(state, 5)));
    EXPECT_TRUE(fs::is_directory(PreviewFolder(state, 1030)));
}

} // namespace
