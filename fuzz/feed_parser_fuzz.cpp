// TXMLp: the input is the text of a feed, after first lines "Content-Type: ...", "Last-Charset:
// ..." and "Earlier-Charsets: ..." when the input has them, as an HTTP answer gives the first and
// the feed's row the others; the earlier readings are read for every item, or for two. One parser serves every input, as a worker's does, so a field left
// over from an earlier feed would show as a broken invariant.
#include "fuzz/FuzzSupport.h"
#include "reader/usuperxml.h"

#include <cstdlib>
#include <memory>
#include <string_view>

using vellum::fuzz::TakeHeader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parser = std::make_unique<tidewell::TXMLp>();
    tidewell::TXMLp& p = *parser;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view contentType = TakeHeader(text, "Content-Type: ");
    const std::string_view lastCharset = TakeHeader(text, "Last-Charset: ");
    const std::string_view earlierCharsets = TakeHeader(text, "Earlier-Charsets: ");
    p.Reset();
    p.ParseString(text, contentType, lastCharset, earlierCharsets);
    // Some items' earlier readings, read from the feed cut down to them, or every item's.
    if (size % 2) p.KnowEarlierReadings(text, {2, 0});
    else p.KnowEarlierReadings(text);
    if (p.ParsedOk != (p.ErrorCode == 0)) std::abort();
    if (p.ItemCount < 0 || p.ItemCount > tidewell::TXMLp::kMaxItems) std::abort();
    for (int i = p.ItemCount; i < tidewell::TXMLp::kMaxItems; ++i)
        if (!p.ItemTitle[i].empty() || !p.ItemDescription[i].empty() || !p.ItemEarlierTitles[i].empty()) std::abort();
    return 0;
}
