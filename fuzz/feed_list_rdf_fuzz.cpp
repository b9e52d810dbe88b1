// FeedListReader on an RDF list of rdf:Description elements.
#include "fuzz/FeedListFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tidewell::fuzz::ReadFeedList(data, size, tidewell::FeedListRdf);
    return 0;
}
