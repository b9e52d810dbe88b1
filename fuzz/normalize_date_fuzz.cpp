// TXMLp::NormalizeDate: the input is a date text. A date it reads becomes a stamp of digits only
// (14 of them from the RFC 822 reader); one it cannot read leaves an empty stamp.
#include "reader/usuperxml.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string stamp = "unchanged";
    bool read = tidewell::TXMLp::NormalizeDate(text, stamp);
    if (!read && !stamp.empty()) std::abort();
    if (read && stamp.size() > 14) std::abort();
    return 0;
}
