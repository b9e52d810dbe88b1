// What a drag from another program may carry: the input is split at "|||" into the data of
// the four formats in turn. Whatever is taken is a web address, and a dropped shortcut's text gives at
// most its URL= line.
#include "fuzz/FuzzSupport.h"
#include "reader/TextView.h"
#include "reader/exchange/DroppedUrl.h"

#include <cstdlib>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

namespace {

bool IsWeb(std::string_view url)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const Names[] = {"text/uri-list", "text/x-moz-url", "_NETSCAPE_URL", "text/plain"};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<DragFormat> formats;
    size_t start = 0;
    for (size_t i = 0; start <= input.size() && i < 8; ++i) {
        const size_t end = input.find("|||", start);
        const std::string_view part = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        formats.emplace_back(Names[i % 4], std::string(part));
        if (end == std::string_view::npos) break;
        start = end + 3;
    }
    if (const std::optional<std::string> url = DroppedUrl(formats)) {
        Check(IsWeb(*url));
        Check(url->find_first_of("\r\n") == std::string::npos);
    }
    if (const std::optional<std::string> url = InternetShortcutUrl(input)) {
        Check(!url->empty() && url->find('\n') == std::string::npos);
        if (const std::optional<std::string> address = WebAddress(*url)) Check(IsWeb(*address));
    }
    return 0;
}
