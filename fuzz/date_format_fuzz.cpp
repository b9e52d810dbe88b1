// TDateFormater: the input is a format and a text, split at the first zero byte. The text is
// parsed with the format; the format also writes a fixed date.
#include "engine/storage/VellumDateFormat.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = SplitAtZero(data, size);
    const std::string_view format = parts.first, text = parts.second;
    Refusable([&] {
        TDateFormater formater(format);
        (void)formater.GetTextLength();
        Refusable([&] { (void)formater.StrToDateTime(text); });
        Refusable([&] { (void)formater.DateTimeToStr(45123.5123); });
    });
    return 0;
}
