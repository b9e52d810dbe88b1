// TXMLp: the input is the text of a feed, after a first line "Content-Type: ..." when the input
// has one, as an HTTP answer gives both. One parser serves every input, as a worker's does, so a
// field left over from an earlier feed would show as a broken invariant.
#include "reader/usuperxml.h"

#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parser = std::make_unique<tidewell::TXMLp>();
    tidewell::TXMLp& p = *parser;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view contentType;
    constexpr std::string_view kHeader = "Content-Type: ";
    if (text.starts_with(kHeader)) {
        const size_t end = text.find('\n');
        contentType = text.substr(kHeader.size(), end == std::string_view::npos ? std::string_view::npos
                                                                                 : end - kHeader.size());
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    p.Reset();
    p.ParseString(text, contentType);
    if (p.ParsedOk != (p.ErrorCode == 0)) std::abort();
    if (p.ItemCount < 0 || p.ItemCount > tidewell::TXMLp::kMaxItems) std::abort();
    for (int i = p.ItemCount; i < tidewell::TXMLp::kMaxItems; ++i)
        if (!p.ItemTitle[i].empty() || !p.ItemDescription[i].empty() || !p.ItemEarlierTitles[i].empty()) std::abort();
    return 0;
}
