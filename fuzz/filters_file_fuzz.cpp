// filters.dat as it comes from disk: any bytes, any length. Every record read keeps its texts
// inside their columns, and writing the records gives a file that reads back the same.
#include "fuzz/FuzzSupport.h"
#include "reader/rssglobal.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<TFilter> filters = ReadFilterLines(std::string_view(reinterpret_cast<const char*>(data), size));
    Check(filters.size() <= size / FilterLineBytes);
    for (const TFilter& f : filters) {
        Check(f.Title.size() <= 200 && f.Keywords.size() <= 4096 && f.Spare.size() <= 20);
        Check(f.SoundFile.size() <= 400 && f.MailAddress.size() <= 400);
        Check(f.Fid >= -999 && f.Fid <= 9999);
    }
    const TFilterSet set(filters);
    for (int32_t fid = 1; fid <= MaxFilters; ++fid)
        if (const TFilter* f = set.FilterSlots(fid)) Check(f->Fid == fid);
    const std::string text = FiltersFileText(set);
    Check(text.size() == filters.size() * (FilterLineBytes + 2));
    Check(ReadFilterLines(text) == filters);
    return 0;
}
