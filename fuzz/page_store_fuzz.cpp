// The memory page store's stored form, then every page it claims to hold read once.
#include "engine/storage/VellumPage.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = StreamOf(data, size);
    TVellumMemoryPageManager store;
    if (!Refusable([&] { store.LoadFromStream(*stream); })) return 0;
    for (int32_t pageNo = 0; pageNo <= store.HighestPageNo() && pageNo < 256; ++pageNo) {
        if (!store.IsPageAllocated(pageNo)) continue;
        Refusable([&] {
            TVellumPage* page = store.GetPage(1, pageNo);
            store.PutPage(page);
        });
    }
    TVellumMemoryStream out;
    Refusable([&] { store.SaveToStream(out); });
    Refusable([&] { store.Close(); });
    return 0;
}
