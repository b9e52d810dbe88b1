// TXMLp: the input is the text of a feed. One parser serves every input, as a worker's does, so
// a field left over from an earlier feed would show as a broken invariant.
#include "reader/usuperxml.h"

#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parser = std::make_unique<tidewell::TXMLp>();
    tidewell::TXMLp& p = *parser;
    p.Reset();
    p.ParseString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (p.ParsedOk != (p.ErrorCode == 0)) std::abort();
    if (p.ItemCount < 0 || p.ItemCount > tidewell::TXMLp::kMaxItems) std::abort();
    for (int i = p.ItemCount; i < tidewell::TXMLp::kMaxItems; ++i)
        if (!p.ItemTitle[i].empty() || !p.ItemDescription[i].empty()) std::abort();
    return 0;
}
