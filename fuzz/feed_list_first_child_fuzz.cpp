// FeedListReader on a list whose items are the children of the document element's first child.
#include "fuzz/FeedListFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tidewell::fuzz::ReadFeedList(data, size, tidewell::FeedListFirstChild);
    return 0;
}
