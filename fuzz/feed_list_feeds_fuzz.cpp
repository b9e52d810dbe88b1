// FeedListReader on a list with an element "feeds" of items.
#include "fuzz/FeedListFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tidewell::fuzz::ReadFeedList(data, size, tidewell::FeedListFeedsElement);
    return 0;
}
