// FeedListReader on an OPML list (the import of OPML files and of mobile profiles).
#include "fuzz/FeedListFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tidewell::fuzz::ReadFeedList(data, size, tidewell::FeedListOpml);
    return 0;
}
