/*
 * Tests the page stores: pages are added or fetched for a session, released, and then published by
 * a commit or dropped by a rollback. Released clean pages wait in a cache of limited size, and
 * changed ones in a list of their session. The same rules are checked on a store in memory and on
 * one that spills into a temporary file, along with their stream forms. Errors are compared by
 * code and text. Most tests free their pages before Close, because Close refuses a store with
 * allocated pages.
 */
#include "engine/storage/VellumPage.h"

#include "tests/support/MemoryLimit.h"
#include "tests/support/StoredForms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vellum;

namespace {

// Message text without the " - Native error: ..." tail.
std::string TextOf(const EVellumException& e)
{
    // Cuts at the first tail. A message without one is returned whole.
    auto at = e.Message.find(" - Native error: ");
    return at == std::string::npos ? e.Message : e.Message.substr(0, at);
}

struct Raised {
    bool raised = false;
    int32_t code = 0;
    std::string text;
};

Raised Catch(const std::function<void()>& f)
{
    // Only the engine's own exception is turned into a result. Another type passes through and
    // fails the test under its own name.
    try {
        f();
    } catch (const EVellumException& e) {
        return {true, e.NativeError, TextOf(e)};
    }
    // The default value, with raised false and code 0, means that nothing was thrown.
    return {};
}

void Fill(TVellumPage* page, uint8_t value) { std::memset(page->Buffer(), value, page->PageSize()); }

int32_t ReadInt32At(const uint8_t* at)
{
    uint32_t v = 0;
    // Puts the value together byte by byte, low byte first, so it works at unaligned offsets such
    // as 10 or 14 and on any byte order. The unsigned type keeps the shift by 24 defined.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// Adds n pages for the session, releases and commits them; returns their numbers.
std::vector<int32_t> AddCommitted(TVellumPageManager& store, int32_t session, int n, uint8_t fill = 0)
{
    std::vector<int32_t> numbers;
    for (int i = 0; i < n; ++i) {
        TVellumPage* p = store.AddPage(session);
        // A fill of 0 leaves the buffer as the store made it. Otherwise the values count up and
        // wrap at 256: with fill 1, page 255 gets 0 and page 256 gets 1.
        if (fill) Fill(p, static_cast<uint8_t>(fill + i));
        // The number is noted while the page is still held. After the release the store may do
        // with the page as it likes.
        numbers.push_back(p->PageNo());
        store.PutPage(p);
    }
    store.CommitSession(session);
    return numbers;
}

void RemoveCommitted(TVellumPageManager& store, int32_t session, const std::vector<int32_t>& numbers)
{
    // RemovePage only notes the removal for the session. The numbers become free with the commit.
    for (int32_t n : numbers) store.RemovePage(session, n);
    store.CommitSession(session);
}

std::unique_ptr<TVellumTemporaryPageManager> MakeTemporaryStore(int32_t pagesInMemory)
{
    // A tenth of the free memory, in pages: ask for half a page more than wanted. The limit
    // only steers what the store sees as free while it is made.
    test_support::ScopedMemoryLimit limit(static_cast<int64_t>(pagesInMemory) * VellumPageSize * 10 + VellumPageSize * 5);
    // For two pages the limit is 2 * 40960 + 20480 = 102400 bytes. A tenth of that is 10240 bytes,
    // or two and a half pages, which rounds down to 2. The spare half keeps small allocations in
    // between from tipping the result.
    auto store = std::make_unique<TVellumTemporaryPageManager>();
    // Checked here because the tests built on this helper rely on which pages lie in memory and
    // which in the file.
    EXPECT_EQ(store->MemoryLimit(), pagesInMemory);
    return store;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pages

TEST(VellumPage, FreshOwnedBufferCarriesTheGenericHeader)
{
    TVellumMemoryPageManager store;
    TVellumPage page(&store);
    // A page has no number until a store or SetPageNo gives it one; -1 stands for none.
    EXPECT_EQ(page.PageNo(), -1);
    EXPECT_TRUE(page.OwnsBuffer());
    EXPECT_EQ(page.PageSize(), 4096u);
    page.AllocBuffer();
    const uint8_t* b = page.Buffer();
    // The header is checked at fixed byte offsets, since these bytes are what gets stored. The
    // numbers after byte 9 are not aligned to four bytes.
    EXPECT_EQ(std::memcmp(b, "\x41\x43\x53\x50", 4), 0);
    EXPECT_EQ(ReadInt32At(b + 4), 0);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(ReadInt32At(b + 10), -1);
    EXPECT_EQ(ReadInt32At(b + 14), 0);
    EXPECT_EQ(ReadInt32At(b + 18), 0);
    EXPECT_EQ(ReadInt32At(b + 22), -1);
    EXPECT_EQ(ReadInt32At(b + 26), -1);
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 0);
    // The rest of the page must be zero, so no leftover memory gets into a store. ASSERT stops at
    // the first wrong byte and avoids thousands of messages.
    for (int i = 32; i < 4096; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(VellumPage, SetBufferSizeCopiesAStoreBufferAndKeepsAnOwnedOne)
{
    TVellumMemoryPageManager store;
    TVellumPage empty(&store);
    // There is no buffer to resize yet, so this must raise and not allocate one silently.
    Raised r = Catch([&] { empty.SetBufferSize(5000); });
    EXPECT_EQ(r.code, 20038);
    EXPECT_EQ(r.text, "Invalid page buffer. Buffer is Nil");

    TVellumPage* p = store.AddPage(0);
    // In the memory store a page works directly on the store's memory. The pointer is kept to
    // watch when changes arrive there.
    uint8_t* storeBuffer = p->Buffer();
    EXPECT_FALSE(p->OwnsBuffer());
    Fill(p, 0x5A);
    // A buffer may grow past the page size but not drop below it, because the commit still has a
    // whole page to write.
    r = Catch([&] { p->SetBufferSize(4095); });
    EXPECT_EQ(r.code, 20039);
    EXPECT_EQ(r.text, "Invalid page modification");

    // Growing cannot happen inside the store's memory, where a page has exactly 4096 bytes, so the
    // page moves to a buffer of its own.
    p->SetBufferSize(4096 + 40);
    EXPECT_TRUE(p->OwnsBuffer());
    EXPECT_NE(p->Buffer(), storeBuffer);
    EXPECT_EQ(p->BufferSize(), 4136);
    EXPECT_EQ(p->Buffer()[4095], 0x5A);
    EXPECT_EQ(p->Buffer()[4096], 0);  // the growth of a copied store buffer is zero-filled
    p->Buffer()[0] = 0x11;
    EXPECT_EQ(storeBuffer[0], 0x5A);  // the store sees the change only at commit

    p->SetBufferSize(8192);  // an owned buffer keeps its content
    EXPECT_EQ(p->Buffer()[0], 0x11);
    EXPECT_EQ(p->Buffer()[4095], 0x5A);

    store.PutPage(p);
    store.CommitSession(0);
    // The commit copies the page's own buffer back. The added bytes behind the first 4096 have no
    // place in the store.
    EXPECT_EQ(storeBuffer[0], 0x11);
    // Written, the page works on the store's buffer again: a later commit copies nothing.
    TVellumPage* again = store.GetPage(0, 0);
    EXPECT_FALSE(again->OwnsBuffer());
    EXPECT_EQ(again->Buffer(), storeBuffer);
    EXPECT_EQ(again->Buffer()[4095], 0x5A);
    store.PutPage(again);
    // Close raises while pages are allocated, so the page is freed first.
    RemoveCommitted(store, 0, {0});
    store.Close();
}

TEST(VellumPage, ControllerReadsAndChangesItsPage)
{
    TVellumMemoryPageManager store;
    TVellumPage* p = store.AddPage(0);
    TVellumPageController c(p);
    EXPECT_EQ(c.GetPageNo(), 0);
    EXPECT_EQ(c.GetPageSize(), 4096u);
    EXPECT_EQ(c.GetBuffer(), p->Buffer());
    // An added page starts dirty, so clearing the flag shows that the controller reaches the page
    // itself.
    c.SetDirty(false);
    EXPECT_FALSE(p->Dirty());
    // The flag has to be set again before the release, because a rollback refuses a clean page in
    // a dirty list.
    c.SetDirty(true);
    c.SetBufferSize(4100);
    EXPECT_EQ(p->BufferSize(), 4100);
    store.PutPage(p);
    // The rollback gives the number of the added page back, which lets Close succeed without a
    // removal.
    store.RollbackSession(0);
    store.Close();
}

// ---------------------------------------------------------------------------------------------
// Page store bookkeeping (memory store)

TEST(VellumPageManager, AllocatesInOrderAndGrowsByFifty)
{
    TVellumMemoryPageManager store;
    EXPECT_EQ(store.Capacity(), 0);
    TVellumPage* p = store.AddPage(0);
    EXPECT_EQ(p->PageNo(), 0);
    EXPECT_TRUE(p->Dirty());
    EXPECT_EQ(p->UseCount(), 1);
    EXPECT_EQ(p->SessionID(), 0);
    // Capacity is counted in pages and grows in steps of 50, the first step coming with the first
    // page.
    EXPECT_EQ(store.Capacity(), 50);
    EXPECT_EQ(store.GetAllocatedPageCount(), 1);
    store.PutPage(p);
    EXPECT_EQ(store.DirtyPageCount(0), 1);
    store.CommitSession(0);
    EXPECT_EQ(store.DirtyPageCount(0), 0);
    EXPECT_TRUE(store.IsCached(0));

    auto more = AddCommitted(store, 0, 50);
    EXPECT_EQ(more.front(), 1);
    EXPECT_EQ(more.back(), 50);
    // Numbers 0 to 49 fill the first step. Number 50, the 51st page, forces the second.
    EXPECT_EQ(store.Capacity(), 100);
    EXPECT_EQ(store.HighestPageNo(), 50);

    more.push_back(0);
    RemoveCommitted(store, 0, more);
    EXPECT_EQ(store.GetAllocatedPageCount(), 0);
    store.Close();
}

TEST(VellumPageManager, FreedNumberIsReusedAfterCommit)
{
    TVellumMemoryPageManager store;
    auto pages = AddCommitted(store, 0, 5);
    store.RemovePage(0, 3);
    // Not free before the commit.
    TVellumPage* p = store.AddPage(0);
    // Number 3 still belongs to its page until the commit, since a rollback could bring it back.
    // The new page takes the next number after 0 to 4.
    EXPECT_EQ(p->PageNo(), 5);
    store.PutPage(p);
    store.CommitSession(0);
    EXPECT_FALSE(store.IsPageAllocated(3));
    EXPECT_FALSE(store.IsCached(3));

    p = store.AddPage(0);
    // A freed number is taken before the store grows, which keeps the store compact.
    EXPECT_EQ(p->PageNo(), 3);
    store.PutPage(p);
    store.CommitSession(0);
    RemoveCommitted(store, 0, {0, 1, 2, 3, 4, 5});
    store.Close();
}

TEST(VellumPageManager, RollbackFreesAddedNumbersAndDropsDirtyPages)
{
    TVellumMemoryPageManager store;
    AddCommitted(store, 1, 2);
    TVellumPage* a = store.AddPage(1);
    TVellumPage* b = store.AddPage(1);
    EXPECT_EQ(a->PageNo(), 2);
    EXPECT_EQ(b->PageNo(), 3);
    store.PutPage(a);
    store.PutPage(b);
    store.RemovePage(1, 0);
    // Two committed and two added pages count. The removal of page 0 is only noted and does not
    // lower the number yet.
    EXPECT_EQ(store.GetAllocatedPageCount(), 4);
    store.RollbackSession(1);
    // Numbers 2 and 3 are given back at once, while 0 and 1 remain, as they were committed before.
    EXPECT_EQ(store.GetAllocatedPageCount(), 2);
    EXPECT_EQ(store.DirtyPageCount(1), 0);
    EXPECT_TRUE(store.IsPageAllocated(0));  // the removal was discarded too
    EXPECT_FALSE(store.IsPageAllocated(2));

    TVellumPage* again = store.AddPage(1);
    EXPECT_EQ(again->PageNo(), 2);
    store.PutPage(again);
    store.CommitSession(1);
    RemoveCommitted(store, 1, {0, 1, 2});
    store.Close();
}

TEST(VellumPageManager, RollbackOfUnknownSessionDoesNothing)
{
    TVellumMemoryPageManager store;
    // A session that has done nothing has no list, and both calls must accept that without an
    // error.
    store.RollbackSession(7);
    store.CommitSession(7);
    EXPECT_EQ(store.DirtyPageCount(7), 0);
    store.Close();
}

// The cache's order of release and its trimming, over a memory store (1024 pages: its pages
// work on the store's buffers) and a store whose pages live in a file (30: each owns a buffer).
TEST(VellumPageManager, CacheKeepsItsCapacityOfReleasedPagesMostRecentLast)
{
    EXPECT_EQ(TVellumMemoryPageManager().CacheCapacity(), 1024);
    std::vector<std::unique_ptr<TVellumPageManager>> stores;
    stores.push_back(std::make_unique<TVellumMemoryPageManager>());
    // With no page allowed in memory, each page of this store lies in the file and brings its own
    // buffer.
    stores.push_back(MakeTemporaryStore(0));
    EXPECT_EQ(stores.back()->CacheCapacity(), 30);
    for (auto& owned : stores) {
        TVellumPageManager& store = *owned;
        SCOPED_TRACE(store.ClassName());
        const int32_t capacity = store.CacheCapacity();
        // Creates pages 0 to capacity + 9, ten more than the cache keeps.
        auto pages = AddCommitted(store, 0, capacity + 10);
        // Commit appends to the cache; it is trimmed at the next release.
        EXPECT_EQ(store.CachedPageCount(), capacity + 10);

        // Page 0 is the oldest and would be the first to go. Holding it shows that trimming passes
        // over pages in use.
        TVellumPage* held = store.GetPage(0, 0);
        TVellumPage* p = store.GetPage(0, capacity + 9);
        store.PutPage(p);
        // The release drops the ten oldest pages that are not held, which are 1 to 10. The
        // released page itself is now the newest.
        EXPECT_EQ(store.CachedPageCount(), capacity);
        EXPECT_TRUE(store.IsCached(0));  // held pages are skipped
        for (int32_t n = 1; n <= 10; ++n) EXPECT_FALSE(store.IsCached(n)) << n;
        for (int32_t n = 11; n <= capacity + 9; ++n) ASSERT_TRUE(store.IsCached(n)) << n;

        // A released page moves to the end: page 0 stays when page 11 goes.
        store.PutPage(held);
        TVellumPage* back = store.GetPage(0, 5);  // read again from the store
        // Page 5 was dropped and comes back from the store, which puts the cache one over its
        // capacity until the next release.
        EXPECT_EQ(store.CachedPageCount(), capacity + 1);
        store.PutPage(back);
        EXPECT_EQ(store.CachedPageCount(), capacity);
        EXPECT_TRUE(store.IsCached(0));
        EXPECT_TRUE(store.IsCached(5));
        // Releasing page 0 made it newer than page 11, so 11 is the oldest now and is dropped when
        // page 5 is released.
        EXPECT_FALSE(store.IsCached(11));

        RemoveCommitted(store, 0, pages);
        EXPECT_EQ(store.CachedPageCount(), 0);
        store.Close();
    }
}

// Pages are found by number among thousands, in the cache and in several sessions' dirty lists
// that hold the same numbers, also after many of them left (the lookup table closes its gaps).
TEST(VellumPageManager, PagesAreFoundAmongManyNumbersAndSessions)
{
    TVellumMemoryPageManager store;
    // About three times the cache capacity, so many reads have to go to the store and the lookup
    // table sees steady insertion and removal.
    constexpr int32_t kPages = 3000;
    auto pages = AddCommitted(store, 0, kPages, 1);
    for (int32_t n = 0; n < kPages; ++n) {
        TVellumPage* p = store.GetPage(0, n);
        ASSERT_EQ(p->PageNo(), n);
        // The expected byte wraps like the fill value: page 300 holds 301 - 256 = 45.
        ASSERT_EQ(p->Buffer()[0], static_cast<uint8_t>(1 + n));
        store.PutPage(p);
    }
    EXPECT_EQ(store.CachedPageCount(), store.CacheCapacity());

    // Sessions 1 and 2 change every seventh page of their own; the cache keeps the others.
    std::vector<TVellumPage*> changed[3];
    for (int32_t session : {1, 2})
        for (int32_t n = session; n < kPages; n += 7) {
            // Session 1 takes pages 1, 8, 15 and so on, session 2 takes 2, 9, 16 and so on, which
            // makes 429 pages for each.
            TVellumPage* p = store.GetPage(session, n);
            p->SetDirty(true);
            store.PutPage(p);
            changed[session].push_back(p);
        }
    EXPECT_EQ(store.DirtyPageCount(1), static_cast<int32_t>(changed[1].size()));
    for (int32_t session : {1, 2})
        for (TVellumPage* p : changed[session]) {
            // The same pointer must come back. A fresh read from the store would lose the
            // session's changes.
            ASSERT_EQ(store.GetPage(session, p->PageNo()), p);
            store.PutPage(p);
            ASSERT_FALSE(store.IsCached(p->PageNo()));
        }
    // Another session does not see a session's changed page: it reads its own copy.
    TVellumPage* copy = store.GetPage(3, changed[1].front()->PageNo());
    EXPECT_NE(copy, changed[1].front());
    EXPECT_TRUE(store.IsCached(copy->PageNo()));

    // The commit replaces the held copy in the lookup; the copy stays usable until released.
    store.CommitSession(1);
    EXPECT_EQ(store.DirtyPageCount(1), 0);
    // The committed page now answers for this number in place of session 3's copy, which is still
    // held at this point.
    EXPECT_EQ(store.GetPage(0, changed[1].front()->PageNo()), changed[1].front());
    store.PutPage(changed[1].front());
    // A page that the lookup no longer finds can still be released. This must not disturb the page
    // that took its place.
    store.PutPage(copy);
    store.RollbackSession(2);
    EXPECT_EQ(store.DirtyPageCount(2), 0);
    EXPECT_LE(store.CachedPageCount(), store.CacheCapacity());

    // Every third page goes; the rest are still found and read.
    std::vector<int32_t> removed, kept;
    for (int32_t n = 0; n < kPages; ++n) (n % 3 == 0 ? removed : kept).push_back(n);
    // Takes 1000 entries spread over the whole range out of the lookup, which leaves gaps between
    // the 2000 that stay.
    RemoveCommitted(store, 0, removed);
    for (int32_t n : removed) ASSERT_FALSE(store.IsCached(n)) << n;
    for (int32_t n : kept) {
        TVellumPage* p = store.GetPage(4, n);
        ASSERT_EQ(p->PageNo(), n);
        // The sessions changed only the dirty flag and not the content, so the original bytes are
        // expected after both the commit and the rollback.
        ASSERT_EQ(p->Buffer()[0], static_cast<uint8_t>(1 + n));
        store.PutPage(p);
    }
    RemoveCommitted(store, 0, kept);
    EXPECT_EQ(store.GetAllocatedPageCount(), 0);
    store.Close();
}

TEST(VellumPageManager, PageHeldByOneSessionIsRefusedToAnother)
{
    TVellumMemoryPageManager store;
    AddCommitted(store, 1, 1);
    TVellumPage* p = store.GetPage(1, 0);
    // The refusal depends on the page being in use, not on its being changed: page 0 is clean
    // here.
    Raised r = Catch([&] { store.GetPage(2, 0); });
    EXPECT_EQ(r.code, 20090);
    EXPECT_EQ(r.text, "Page is used by other session");
    TVellumPage* again = store.GetPage(1, 0);  // the holder may fetch it again
    EXPECT_EQ(again, p);
    // Fetches by the holder add up, so each needs its own release. Only at zero may another
    // session have the page.
    EXPECT_EQ(p->UseCount(), 2);
    store.PutPage(again);
    store.PutPage(p);

    TVellumPage* other = store.GetPage(2, 0);
    EXPECT_EQ(other, p);
    // The cached page itself is passed on and takes the identity of its new user; it is not read a
    // second time.
    EXPECT_EQ(other->SessionID(), 2);
    store.PutPage(other);
    RemoveCommitted(store, 1, {0});
    store.Close();
}

TEST(VellumPageManager, ReleasedDirtyPageMovesToItsSessionUntilCommit)
{
    TVellumMemoryPageManager store;
    AddCommitted(store, 1, 1, 0x10);
    TVellumPage* p = store.GetPage(1, 0);
    p->SetDirty(true);
    store.PutPage(p);
    // A changed page must leave the shared cache, or other sessions would see content that is not
    // committed.
    EXPECT_FALSE(store.IsCached(0));
    EXPECT_EQ(store.DirtyPageCount(1), 1);
    EXPECT_EQ(store.GetPage(1, 0), p);  // the session finds its own changed page
    store.PutPage(p);
    store.CommitSession(1);
    EXPECT_TRUE(store.IsCached(0));
    // The commit writes the page, clears the flag and moves the same object back to the cache.
    EXPECT_FALSE(p->Dirty());
    RemoveCommitted(store, 1, {0});
    store.Close();
}

TEST(VellumPageManager, StalenessTestIsAskedWithVersionAndNumber)
{
    TVellumMemoryPageManager store;
    AddCommitted(store, 0, 3);
    std::vector<int32_t> asked;
    // The callback decides whether a cached page is out of date. It records the numbers it is
    // asked for, so the test can tell whether it ran at all.
    TVellumPageStaleTest test = [&](uint32_t version, int32_t pageNo) {
        EXPECT_EQ(version, 0u);
        asked.push_back(pageNo);
        return true;
    };
    store.PutPage(store.GetPage(0, 2, test));
    EXPECT_EQ(asked, std::vector<int32_t>{2});
    // With this switch on, the cached page is handed out without a question, so the list of
    // questions stays at one entry.
    store.SetNoRefresh(true);
    store.PutPage(store.GetPage(0, 2, test));
    EXPECT_EQ(asked.size(), 1u);
    RemoveCommitted(store, 0, {0, 1, 2});
    store.Close();
}

// Every error of the store with its code and text.
TEST(VellumPageManager, ErrorCodesAndTexts)
{
    struct Case {
        const char* name;
        std::function<void(TVellumMemoryPageManager&)> action;
        int32_t code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"second release of a page",
         [](TVellumMemoryPageManager& s) {
             TVellumPage* p = s.AddPage(0);
             s.PutPage(p);
             // The count goes from 1 to 0 with the first release and to -1 with this one, which is
             // the number shown in the message.
             s.PutPage(p);
         },
         10665, "Error - invalid use count = -1, pageNo = 0"},
        {"release of a page without number",
         [](TVellumMemoryPageManager& s) {
             TVellumPage* p = s.AddPage(0);
             p->SetPageNo(-1);
             s.PutPage(p);
         },
         20065, "Invalid page number"},
        {"release of a page that is in no list",
         [](TVellumMemoryPageManager& s) {
             // This page was made by hand, so the store has it neither in its cache nor in a dirty
             // list. Its number alone is not enough for a release.
             TVellumPage stray(&s);
             stray.SetPageNo(4);
             s.PutPage(&stray);
         },
         20040, "Used page was released too early"},
        {"commit of a held page",
         [](TVellumMemoryPageManager& s) {
             // The page is not released, so its use count stays 1 and the commit may not take it
             // from its holder.
             s.AddPage(0);
             s.CommitSession(0);
         },
         10823, "Cannot remove used page, pageNo = 0, UseCount = 1"},
        {"commit of a clean page in a dirty list",
         [](TVellumMemoryPageManager& s) {
             TVellumPage* p = s.AddPage(0);
             s.PutPage(p);
             // The flag is cleared after the release has put the page in the dirty list, so list
             // and flag disagree.
             p->SetDirty(false);
             s.CommitSession(0);
         },
         10822, "Page is not dirty, pageNo = 0"},
        {"rollback of a held page",
         [](TVellumMemoryPageManager& s) {
             s.AddPage(3);
             s.RollbackSession(3);
         },
         10821, "Cannot remove used page, pageNo = 0, UseCount = 1"},
        {"rollback of a clean page in a dirty list",
         [](TVellumMemoryPageManager& s) {
             TVellumPage* p = s.AddPage(3);
             s.PutPage(p);
             p->SetDirty(false);
             s.RollbackSession(3);
         },
         10820, "Page is not dirty, pageNo = 0"},
        {"fetch of a free page",
         [](TVellumMemoryPageManager& s) { s.GetPage(0, 0); }, 10392, "Not released page is allocated"},
        {"fetch of a negative page number",
         [](TVellumMemoryPageManager& s) { s.GetPage(0, -7); }, 10392, "Not released page is allocated"},
        {"commit of a page freed meanwhile by another session",
         [](TVellumMemoryPageManager& s) {
             TVellumPage* p = s.AddPage(1);
             s.PutPage(p);
             // Session 2 frees number 0 while session 1 still has the page in its dirty list.
             // Writing it would touch a number that may already belong to another page.
             RemoveCommitted(s, 2, {0});
             s.CommitSession(1);
         },
         10393, "Not released page is allocated"},
        {"freeing a page twice",
         [](TVellumMemoryPageManager& s) {
             AddCommitted(s, 0, 2);
             RemoveCommitted(s, 0, {1});
             RemoveCommitted(s, 0, {1});
         },
         20099, "Page is not allocated, pageNo = 1"},
        {"close with pages not committed",
         [](TVellumMemoryPageManager& s) {
             // Frees the number through another session, so Close gets past its test for allocated
             // pages and reaches the one for uncommitted pages.
             s.PutPage(s.AddPage(0));
             RemoveCommitted(s, 5, {0});  // the number is free; the page is still uncommitted
             s.Close();
         },
         20097, "Cannot free not commited pages, page manager classname = TVellumMemoryPageManager"},
        {"close with allocated pages",
         [](TVellumMemoryPageManager& s) {
             AddCommitted(s, 0, 1);
             s.Close();
         },
         20023, "Index pages are not released"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, since many of the actions leave theirs in a state that
        // would upset the next.
        TVellumMemoryPageManager store;
        Raised r = Catch([&] { c.action(store); });
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.text, c.text);
        // The store is destroyed with whatever state is left: quietly and without leaks.
    }
}

TEST(VellumPageManager, FreeingAFreePageLeavesTheCountAlone)
{
    TVellumMemoryPageManager store;
    AddCommitted(store, 0, 3);
    RemoveCommitted(store, 0, {1});
    EXPECT_EQ(store.GetAllocatedPageCount(), 2);
    EXPECT_THROW(RemoveCommitted(store, 0, {1}), EVellumException);
    // Counting down for a number that is already free would make the count disagree with the pages
    // in use, and Close relies on that count.
    EXPECT_EQ(store.GetAllocatedPageCount(), 2);
    // The failed number is gone from the session's bookkeeping; the next commit is clean.
    store.CommitSession(0);
    TVellumPage* p = store.AddPage(0);
    // Number 1 is handed out once, as a number freed properly would be.
    EXPECT_EQ(p->PageNo(), 1);
    store.PutPage(p);
    store.CommitSession(0);
    RemoveCommitted(store, 0, {0, 1, 2});
    store.Close();
}

TEST(VellumPageManager, CommitStoppedByAHeldPageLeavesEveryPageInOneList)
{
    // Held through a pointer so that the destruction at the end can be a step of the test.
    auto store = std::make_unique<TVellumMemoryPageManager>();
    TVellumPage* a = store->AddPage(0);
    TVellumPage* b = store->AddPage(0);
    TVellumPage* c = store->AddPage(0);
    store->PutPage(a);
    store->PutPage(c);
    // The commit works through the list in order: a is written and moved, then b stops it because
    // it is still held. Page c is not reached.
    Raised r = Catch([&] { store->CommitSession(0); });
    EXPECT_EQ(r.code, 10823);
    EXPECT_EQ(r.text, "Cannot remove used page, pageNo = 1, UseCount = 1");
    // a was published; b and c wait in the dirty list.
    EXPECT_TRUE(store->IsCached(0));
    EXPECT_FALSE(a->Dirty());
    // Both remaining pages must still be in the dirty list, in order that a second commit can
    // finish the work.
    EXPECT_EQ(store->DirtyPageCount(0), 2);
    EXPECT_FALSE(store->IsCached(1));
    EXPECT_FALSE(store->IsCached(2));

    // Releasing b removes the obstacle, and the commit can be repeated as it stands.
    store->PutPage(b);
    store->CommitSession(0);
    EXPECT_EQ(store->DirtyPageCount(0), 0);
    EXPECT_EQ(store->CachedPageCount(), 3);
    // Destroying the store frees each page once (ASan reports a double free otherwise).
    store.reset();
}

TEST(VellumPageManager, DestructorWithUncommittedPagesIsQuiet)
{
    auto store = std::make_unique<TVellumMemoryPageManager>();
    TVellumPage* p = store->AddPage(0);
    (void)p;
    AddCommitted(*store, 1, 2);
    Raised r = Catch([&] { store->Close(); });
    // Pages 0, 1 and 2 are allocated and page 0 is also uncommitted, so both checks would fail.
    // The code tells which comes first.
    EXPECT_EQ(r.code, 20023);  // the store's own check first
    RemoveCommitted(*store, 1, {1, 2});
    RemoveCommitted(*store, 9, {0});  // number freed, page 0 still uncommitted in session 0
    r = Catch([&] { store->Close(); });
    EXPECT_EQ(r.code, 20097);
    // Close may raise, but a destructor must not, so the store has to clear what is left without
    // reporting it.
    EXPECT_NO_THROW(store.reset());
}

// ---------------------------------------------------------------------------------------------
// Memory store stream form

namespace {

// A store with pages 0..n-1 committed, each filled with its number + 1.
std::unique_ptr<TVellumMemoryPageManager> StoreWithPages(int n)
{
    auto store = std::make_unique<TVellumMemoryPageManager>();
    AddCommitted(*store, 0, n, 1);
    return store;
}

void ReleaseAll(TVellumPageManager& store, int n)
{
    std::vector<int32_t> all;
    for (int i = 0; i < n; ++i) all.push_back(i);
    RemoveCommitted(store, 0, all);
}

std::vector<uint8_t> Saved(TVellumPageManager& store)
{
    TVellumMemoryStream s;
    store.SaveToStream(s);
    std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
    // The stream stands at its end after saving and must be rewound before it is read.
    s.Seek(0, tw::soBeginning);
    if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

void PutInt32(std::vector<uint8_t>& b, size_t at, int32_t v)
{
    // Writes low byte first, as the stored form does. The cast to unsigned makes the shift of
    // negative values such as -1 well defined.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

Raised LoadBytes(TVellumPageManager& store, const std::vector<uint8_t>& bytes)
{
    TVellumMemoryStream s;
    // With no bytes there is no valid data pointer to rely on, so the stream is simply left empty.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.Seek(0, tw::soBeginning);
    return Catch([&] { store.LoadFromStream(s); });
}

} // namespace

TEST(VellumMemoryPageManagerStream, OnePageSavesTheWholeCapacity)
{
    auto store = StoreWithPages(1);
    auto bytes = Saved(*store);
    // header 20 + bits (4 + 4 + 7) + 50 pages
    ASSERT_EQ(bytes.size(), 20u + 15u + 50u * 4096u);
    EXPECT_EQ(ReadInt32At(&bytes[0]), 50);    // capacity
    EXPECT_EQ(ReadInt32At(&bytes[4]), 0);     // highest page number
    EXPECT_EQ(ReadInt32At(&bytes[8]), 50);    // grow step
    EXPECT_EQ(bytes[12], 0x00);               // page size 4096, 16 bits
    EXPECT_EQ(bytes[13], 0x10);
    EXPECT_EQ(ReadInt32At(&bytes[16]), 1);    // allocated pages
    EXPECT_EQ(ReadInt32At(&bytes[20]), 50);   // bit count
    EXPECT_EQ(ReadInt32At(&bytes[24]), 1);    // set bits
    // Page 0 is the lowest bit of the first byte. Pages start at offset 20 + 15 = 35.
    EXPECT_EQ(bytes[28], 0x01);
    EXPECT_EQ(bytes[35], 0x01);               // page 0's content
    EXPECT_EQ(bytes[35 + 4096], 0x00);        // page 1 was never used
    ReleaseAll(*store, 1);
    store->Close();
}

TEST(VellumMemoryPageManagerStream, RoundTripKeepsPagesAndAllocation)
{
    auto store = StoreWithPages(4);
    // Leaves a gap at number 2, so that the bits and the highest number tell different things.
    RemoveCommitted(*store, 0, {2});
    TVellumMemoryStream s;
    s.WriteBuffer("xy", 2);  // the store's form may start anywhere in a stream
    store->SaveToStream(s);
    int64_t end = s.Position();
    s.WriteBuffer("z", 1);

    TVellumMemoryPageManager loaded;
    s.Seek(2, tw::soBeginning);
    loaded.LoadFromStream(s);
    // Loading must stop exactly behind its own form, before the extra byte, because other data may
    // follow in the same stream.
    EXPECT_EQ(s.Position(), end);
    EXPECT_EQ(loaded.GetAllocatedPageCount(), 3);
    EXPECT_EQ(loaded.Capacity(), 50);
    // The highest number stays 3 although three pages are allocated.
    EXPECT_EQ(loaded.HighestPageNo(), 3);
    for (int32_t n : {0, 1, 3}) {
        TVellumPage* p = loaded.GetPage(0, n);
        EXPECT_EQ(p->Buffer()[0], n + 1);
        EXPECT_EQ(p->Buffer()[4095], n + 1);
        loaded.PutPage(p);
    }
    EXPECT_THROW(loaded.GetPage(0, 2), EVellumException);
    EXPECT_FALSE(loaded.IsCached(2));  // a page that could not be read is not kept
    TVellumPage* p = loaded.AddPage(0);
    // The gap survives the trip: the loaded store knows that 2 is free and hands it out first.
    EXPECT_EQ(p->PageNo(), 2);
    loaded.PutPage(p);
    loaded.CommitSession(0);
    ReleaseAll(loaded, 4);
    loaded.Close();
    // The source store still has the gap, so its pages are freed as 0 and 1 and then 3. Freeing 2
    // again would raise.
    ReleaseAll(*store, 2);
    RemoveCommitted(*store, 0, {3});
    store->Close();
}

TEST(VellumMemoryPageManagerStream, LoadClearsTheCacheFirst)
{
    auto source = StoreWithPages(2);  // pages filled with 1 and 2
    auto bytes = Saved(*source);

    TVellumMemoryPageManager store;
    // The old content, 0x70 and 0x71, differs from the loaded 1 and 2, so a page left over from
    // the old cache would be noticed.
    AddCommitted(store, 0, 2, 0x70);  // the cache holds pages over buffers a load replaces
    EXPECT_EQ(store.CachedPageCount(), 2);

    Raised r = LoadBytes(store, bytes);
    EXPECT_FALSE(r.raised) << r.text;
    EXPECT_EQ(store.CachedPageCount(), 0);
    TVellumPage* p = store.GetPage(0, 1);
    EXPECT_EQ(p->Buffer()[0], 2);
    store.PutPage(p);
    ReleaseAll(store, 2);
    store.Close();
    ReleaseAll(*source, 2);
    source->Close();
}

TEST(VellumMemoryPageManagerStream, LoadIsRefusedWhilePagesAreInUse)
{
    auto source = StoreWithPages(1);
    auto bytes = Saved(*source);
    TVellumMemoryPageManager store;
    AddCommitted(store, 0, 1);
    TVellumPage* held = store.GetPage(0, 0);
    Raised r = LoadBytes(store, bytes);
    EXPECT_EQ(r.code, 20098);
    EXPECT_EQ(r.text, "Cannot load pages while pages are in use, page manager classname = TVellumMemoryPageManager");
    // The held page still shows the store's own zero and not the 1 that the refused form carries.
    EXPECT_EQ(held->Buffer()[0], 0);  // still valid
    store.PutPage(held);
    ReleaseAll(store, 1);
    store.Close();
    ReleaseAll(*source, 1);
    source->Close();
}

TEST(VellumMemoryPageManagerStream, CorruptedFormsAreRefused)
{
    auto source = StoreWithPages(3);
    const auto good = Saved(*source);
    ReleaseAll(*source, 3);
    source->Close();

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t code;
    };
    // The offsets are those of the header: capacity at 0, highest number at 4, grow step at 8,
    // page size at 12, allocated count at 16, bit count at 20, set bits at 24 and the bits from
    // 28. Three pages set the bits 0x07, so 0x0F claims a fourth. A highest number of 1
    // contradicts the allocated page 2.
    const std::vector<Case> cases = {
        {"page size 2048", [](auto& b) { b[12] = 0x00; b[13] = 0x08; }, 10372},
        {"page size 0", [](auto& b) { b[12] = 0; b[13] = 0; }, 10372},
        {"negative capacity", [](auto& b) { PutInt32(b, 0, -1); }, 10369},
        {"capacity beyond the bits", [](auto& b) { PutInt32(b, 0, 51); }, 10369},
        {"huge capacity", [](auto& b) { PutInt32(b, 0, 0x7FFFFFFF); }, 10369},
        {"grow step 0", [](auto& b) { PutInt32(b, 8, 0); }, 10371},
        {"highest page below an allocated one", [](auto& b) { PutInt32(b, 4, 1); }, 10370},
        {"highest page beyond the capacity", [](auto& b) { PutInt32(b, 4, 50); }, 10370},
        {"allocated count disagrees with the bits", [](auto& b) { PutInt32(b, 16, 4); }, 10374},
        {"stored set-bit count is wrong", [](auto& b) { PutInt32(b, 24, 2); }, 10374},
        {"a bit set the counts don't know", [](auto& b) { b[28] = 0x0F; }, 10374},
        {"bits count huge", [](auto& b) { PutInt32(b, 20, 0x7FFFFFF0); }, 10369},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage works on a copy, so the cases do not add up.
        auto bytes = good;
        c.damage(bytes);
        TVellumMemoryPageManager store;
        Raised r = LoadBytes(store, bytes);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, c.code) << r.text;
        // A refused load leaves an empty, usable store.
        EXPECT_EQ(store.GetAllocatedPageCount(), 0);
        TVellumPage* p = store.AddPage(0);
        // Number 0 shows that nothing of the refused form was kept, neither its bits nor its
        // highest number.
        EXPECT_EQ(p->PageNo(), 0);
        store.PutPage(p);
        store.RollbackSession(0);
        EXPECT_NO_THROW(store.Close());
    }
}

TEST(VellumMemoryPageManagerStream, TruncatedFormsRaiseTheirReadCode)
{
    auto source = StoreWithPages(1);
    const auto good = Saved(*source);
    ReleaseAll(*source, 1);
    source->Close();

    // The code names the field in which the data ran out. A cut at 22, for example, leaves two of
    // the four bytes of the bit count at offset 20 and gives 10401.
    struct Case {
        size_t keep;
        int32_t code;
    };
    // Cut inside each field in turn.
    const std::vector<Case> cases = {
        {0, 10369},  {2, 10369},  {5, 10370},  {9, 10371},  {13, 10372},
        {15, 10373}, {18, 10374}, {22, 10401}, {26, 10426},
        {30, 10401},  // the bits array checks that its bytes are there before reading them
        {35, 10375}, {35 + 4096 * 30 + 7, 10375}, {good.size() - 1, 10375},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.keep));
        TVellumMemoryPageManager store;
        Raised r = LoadBytes(store, bytes);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, c.code) << r.text;
        // Nothing may be left half loaded, even when 30 pages had been read before the data ended.
        EXPECT_EQ(store.Capacity(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Temporary store

TEST(VellumTemporaryPageManager, WithoutMemoryTheFirstPageGoesToANewFile)
{
    auto store = MakeTemporaryStore(0);
    // The file is made only when a page needs it, so a store that stays within memory never
    // touches the disk.
    EXPECT_FALSE(store->HasFile());
    TVellumPage* p = store->AddPage(0);
    EXPECT_EQ(p->PageNo(), 0);
    ASSERT_TRUE(store->HasFile());
    std::string name = store->FileName();
    EXPECT_TRUE(std::filesystem::exists(name));
    auto perms = std::filesystem::status(name).permissions();
    // The mask covers all permission bits, so access for the group or others would fail the
    // comparison too.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The file grows when the page is added, before anything has been committed.
    EXPECT_EQ(std::filesystem::file_size(name), 4096u);

    // A fresh file page starts with the generic header.
    EXPECT_TRUE(p->OwnsBuffer());
    EXPECT_EQ(std::memcmp(p->Buffer(), "ACSP", 4), 0);
    EXPECT_EQ(ReadInt32At(p->Buffer() + 10), -1);
    EXPECT_EQ(ReadInt32At(p->Buffer() + 22), -1);
    EXPECT_EQ(ReadInt32At(p->Buffer() + 26), -1);

    store->PutPage(p);
    store->CommitSession(0);
    RemoveCommitted(*store, 0, {0});
    store->Close();
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(VellumTemporaryPageManager, DestroyingTheStoreDeletesTheFile)
{
    auto store = MakeTemporaryStore(0);
    AddCommitted(*store, 0, 2);
    std::string name = store->FileName();
    ASSERT_TRUE(std::filesystem::exists(name));
    Raised r = Catch([&] { store->Close(); });
    // The temporary store reports the same text as the memory store under a code of its own, so
    // the code tells which of the two refused.
    EXPECT_EQ(r.code, 20036);
    EXPECT_EQ(r.text, "Index pages are not released");
    // The refused Close left the file in place. The destructor has to delete it, even though pages
    // are still allocated.
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(VellumTemporaryPageManager, SpillsPastTheMemoryLimitAndReadsBackFromTheFile)
{
    auto store = MakeTemporaryStore(2);
    auto pages = AddCommitted(*store, 0, 40, 1);
    EXPECT_EQ(store->PageCount(), 40);
    // The file has room for all 40 numbers, although pages 0 and 1 are kept in memory.
    EXPECT_EQ(std::filesystem::file_size(store->FileName()), 40u * 4096u);

    // Push every page out of the cache, then read all of them back.
    for (int round = 0; round < 2; ++round)
        for (int32_t n : pages) {
            // The cache keeps 30 of 40 pages and drops the oldest first. Reading in order, each
            // page is gone before its turn comes again, so the second round reads everything from
            // the store.
            TVellumPage* p = store->GetPage(0, n);
            EXPECT_EQ(p->Buffer()[0], n + 1) << n;
            EXPECT_EQ(p->Buffer()[4095], n + 1) << n;
            // Pages 0 and 1 work on the buffers of the memory part. From number 2 on, a page is
            // read from the file into a buffer of its own.
            EXPECT_EQ(p->OwnsBuffer(), n >= 2) << n;
            store->PutPage(p);
        }
    EXPECT_EQ(store->CachedPageCount(), 30);

    // Past the limit new pages go to the end of the file: freed numbers are not reused.
    RemoveCommitted(*store, 0, {1, 30});
    TVellumPage* p = store->AddPage(0);
    EXPECT_EQ(p->PageNo(), 40);
    store->PutPage(p);
    store->CommitSession(0);
    EXPECT_FALSE(store->IsPageAllocated(30));

    std::vector<int32_t> rest;
    // Skips the two numbers freed above, because freeing them twice would raise.
    for (int32_t n = 0; n <= 40; ++n)
        if (n != 1 && n != 30) rest.push_back(n);
    RemoveCommitted(*store, 0, rest);
    store->Close();
}

// A store reads and writes only pages it handed out: one page past the end, far past it and a
// negative number are refused with the store's own code for the read and for the write.
template <class Store>
struct PageIO : Store {
    using Store::ReadPage;
    using Store::WritePage;
};

TEST(VellumPageManagers, PageNumbersOutsideTheStoreRaiseTheirOwnCodes)
{
    PageIO<TVellumMemoryPageManager> memory;
    AddCommitted(memory, 0, 3);  // pages 0..2 of a capacity of 50
    std::unique_ptr<PageIO<TVellumTemporaryPageManager>> temporary;
    {
        // A tenth of 15 pages is one and a half, so one page stays in memory. The limit has to
        // hold only while the store is made.
        test_support::ScopedMemoryLimit limit(VellumPageSize * 15);  // one page in memory
        temporary = std::make_unique<PageIO<TVellumTemporaryPageManager>>();
    }
    ASSERT_EQ(temporary->MemoryLimit(), 1);
    AddCommitted(*temporary, 0, 3);  // page 0 in memory, 1 and 2 in the file
    ASSERT_TRUE(temporary->HasFile());

    struct Case {
        const char* what;
        TVellumPageManager* store;
        std::function<void(TVellumPage&)> call;
        int32_t pageNo;
        int32_t code;
    };
    // The lambdas keep a reference to a store, so both stores must outlive the table of cases.
    auto read = [](auto& store) { return [&store](TVellumPage& page) { store.ReadPage(page); }; };
    auto write = [](auto& store) { return [&store](TVellumPage& page) { store.WritePage(page); }; };
    // Number 3 lies within the memory store's capacity of 50 but is not allocated. Number 50 is
    // the first beyond the capacity. Both must be refused, so a bounds check alone is not enough.
    const Case cases[] = {
        {"memory read one past the pages", &memory, read(memory), 3, 10392},
        {"memory read one past the capacity", &memory, read(memory), 50, 10392},
        {"memory read of a negative number", &memory, read(memory), -1, 10392},
        {"memory write one past the pages", &memory, write(memory), 3, 10393},
        {"memory write one past the capacity", &memory, write(memory), 50, 10393},
        {"memory write of a negative number", &memory, write(memory), -1, 10393},
        {"temporary read one past the end", temporary.get(), read(*temporary), 3, 10396},
        {"temporary read far past the end", temporary.get(), read(*temporary), 1000, 10396},
        {"temporary read of a negative number", temporary.get(), read(*temporary), -1, 10396},
        {"temporary write one past the end", temporary.get(), write(*temporary), 3, 10397},
        {"temporary write far past the end", temporary.get(), write(*temporary), 1000, 10397},
        {"temporary write of a negative number", temporary.get(), write(*temporary), -1, 10397},
    };
    for (const Case& c : cases) {
        TVellumPage page(c.store);
        // Gives the page valid memory, so that the page number is the only thing wrong with a
        // write.
        page.AllocBuffer();
        page.SetPageNo(c.pageNo);
        Raised r = Catch([&] { c.call(page); });
        EXPECT_TRUE(r.raised) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.text, "Not released page is allocated") << c.what;
    }
    // The pages that exist still read back.
    for (int32_t n = 0; n < 3; ++n) {
        TVellumPage page(temporary.get());
        page.SetPageNo(n);
        EXPECT_FALSE(Catch([&] { temporary->ReadPage(page); }).raised) << n;
    }
    RemoveCommitted(memory, 0, {0, 1, 2});
    RemoveCommitted(*temporary, 0, {0, 1, 2});
    memory.Close();
    temporary->Close();
}

TEST(VellumTemporaryPageManager, FreeingAFreePageRaises)
{
    auto store = MakeTemporaryStore(1);
    AddCommitted(*store, 0, 2);
    RemoveCommitted(*store, 0, {1});
    Raised r = Catch([&] { RemoveCommitted(*store, 0, {1}); });
    // Page 1 lies in the file part. The temporary store finds the error itself and uses its own
    // code, not the memory store's 20099.
    EXPECT_EQ(r.code, 20100);
    EXPECT_EQ(r.text, "Page is not allocated, pageNo = 1");
    EXPECT_EQ(store->GetAllocatedPageCount(), 1);
    r = Catch([&] { store->GetPage(0, 1); });
    // The refused fetch comes from the read, since the page left the cache when it was freed.
    EXPECT_EQ(r.code, 10396);
    EXPECT_EQ(r.text, "Not released page is allocated");
    RemoveCommitted(*store, 0, {0});
    store->Close();
}

TEST(VellumTemporaryPageManager, StreamFormRoundTripCarriesTheFile)
{
    auto store = MakeTemporaryStore(2);
    // With two pages in memory, pages 0 and 1 are saved with the inner store, and 2 to 4 come from
    // the file.
    AddCommitted(*store, 0, 5, 1);
    TVellumMemoryStream s;
    store->SaveToStream(s);
    int64_t end = s.Position();
    EXPECT_EQ(end, s.Size());
    s.WriteBuffer("tail", 4);

    auto loaded = MakeTemporaryStore(0);
    s.Seek(0, tw::soBeginning);
    loaded->LoadFromStream(s);
    EXPECT_EQ(s.Position(), end);
    // The target was made with a limit of 0. The limit is part of the form and replaces it, since
    // it decides where each page is found.
    EXPECT_EQ(loaded->MemoryLimit(), 2);
    EXPECT_EQ(loaded->PageCount(), 5);
    EXPECT_EQ(loaded->GetAllocatedPageCount(), 5);
    ASSERT_TRUE(loaded->HasFile());
    // The content is copied to a new file. Sharing one would let the first store to close delete
    // the pages of the other.
    EXPECT_NE(loaded->FileName(), store->FileName());
    for (int32_t n = 0; n < 5; ++n) {
        TVellumPage* p = loaded->GetPage(0, n);
        EXPECT_EQ(p->Buffer()[100], n + 1) << n;
        loaded->PutPage(p);
    }
    RemoveCommitted(*loaded, 0, {0, 1, 2, 3, 4});
    loaded->Close();
    RemoveCommitted(*store, 0, {0, 1, 2, 3, 4});
    store->Close();
}

TEST(VellumTemporaryPageManager, CorruptedStreamFormsAreRefused)
{
    auto store = MakeTemporaryStore(1);
    AddCommitted(*store, 0, 3, 1);
    const auto good = Saved(*store);
    RemoveCommitted(*store, 0, {0, 1, 2});
    store->Close();

    // The inner store's form: 20 + 15 + 50 pages; then bits (4 + 4 + 1), then the fields.
    const size_t inner = 20 + 15 + 50 * 4096;
    const size_t fields = inner + 9;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t code;
    };
    // The fields lie at these distances: page count at 0, memory limit at 4, page size at 8,
    // allocated count at 12 and file size at 16. The page size bytes 0 and 4 make 0x0400 = 1024. A
    // memory limit of 2 would look for page 1 in the inner store, which holds only page 0.
    const std::vector<Case> cases = {
        {"page count beyond the bits", [&](auto& b) { PutInt32(b, fields, 4); }, 11202},
        {"negative memory limit", [&](auto& b) { PutInt32(b, fields + 4, -1); }, 11203},
        {"page size 1024", [&](auto& b) { b[fields + 8] = 0; b[fields + 9] = 4; }, 11204},
        {"allocated count wrong", [&](auto& b) { PutInt32(b, fields + 12, 2); }, 11206},
        {"memory limit claims a page the memory part lacks", [&](auto& b) { PutInt32(b, fields + 4, 2); }, 11206},
        {"file size wrong", [&](auto& b) { PutInt32(b, fields + 16, 4096); }, 11207},
        {"file content truncated", [&](auto& b) { b.resize(b.size() - 100); }, 11207},
        {"cut in the page count", [&](auto& b) { b.resize(fields + 2); }, 11202},
        {"cut in the file size", [&](auto& b) { b.resize(fields + 18); }, 11207},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.damage(bytes);
        auto target = MakeTemporaryStore(0);
        Raised r = LoadBytes(*target, bytes);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, c.code) << r.text;
        EXPECT_EQ(target->PageCount(), 0);
        // A load that fails while copying the file must also remove the file it had begun.
        EXPECT_FALSE(target->HasFile());
        EXPECT_NO_THROW(target->Close());
    }
}

// A write that the stream stops takes the code of the field it stops in: the memory store's
// header fields, its bits and its pages; the temporary store's own fields after its inner
// store and bits, then the copy of its file. A temporary store's own fields cut short read
// with their codes too.
TEST(VellumPageManagers, StoredFormsWriteAndReadEachFieldWithItsCode)
{
    using test_support::AddCode;
    using test_support::WriteCodesAtRooms;
    auto memory = StoreWithPages(1);
    const auto memoryForm = Saved(*memory);
    std::vector<size_t> rooms;
    // These rooms run byte by byte through the header and the bits, 35 bytes in all, and a little
    // into the first page. The last room, one byte short, stops within the final page.
    for (size_t room = 0; room < 40; ++room) rooms.push_back(room);
    rooms.push_back(memoryForm.size() - 1);
    // The expected list has one entry for each code in the order of the fields, since the many
    // rooms within one field give the same code.
    EXPECT_EQ(WriteCodesAtRooms(rooms, [&](tw::TStream& s) { memory->SaveToStream(s); }),
              (std::vector<int32_t>{10362, 10363, 10364, 10365, 10366, 10367, 10398, 10427, 10400, 10368}));
    ReleaseAll(*memory, 1);
    memory->Close();

    auto temporary = MakeTemporaryStore(1);
    AddCommitted(*temporary, 0, 3, 1);  // one page in memory, two in the file
    const auto temporaryForm = Saved(*temporary);
    // The inner store also has one page and a capacity of 50, so its form is as long as the memory
    // store's above.
    const size_t inner = memoryForm.size();
    const size_t fields = inner + 9;  // after the inner store and the bits
    rooms.clear();
    // Starts two bytes before the end of the inner form, so the first code is still that of the
    // memory store's pages. Then come the bits and the store's own fields.
    for (size_t room = inner - 2; room < fields + 30; ++room) rooms.push_back(room);
    rooms.push_back(temporaryForm.size() - 1);
    EXPECT_EQ(WriteCodesAtRooms(rooms, [&](tw::TStream& s) { temporary->SaveToStream(s); }),
              (std::vector<int32_t>{10368, 10398, 10427, 10400, 11196, 11197, 11198, 11199, 11200, 11201, 10147}));
    std::vector<int32_t> read;
    // A cut at fields leaves the inner store and the bits whole, so the first failure comes from
    // the page count. Cuts behind the last field end in the file copy and give the code of the
    // file size part.
    for (size_t cut = fields; cut < fields + 30; ++cut) {
        auto target = MakeTemporaryStore(0);
        AddCode(read, LoadBytes(*target, std::vector<uint8_t>(temporaryForm.begin(),
                                                               temporaryForm.begin() + static_cast<std::ptrdiff_t>(cut)))
                          .code);
    }
    EXPECT_EQ(read, (std::vector<int32_t>{11202, 11203, 11204, 11205, 11206, 11207}));
    RemoveCommitted(*temporary, 0, {0, 1, 2});
    temporary->Close();
}
