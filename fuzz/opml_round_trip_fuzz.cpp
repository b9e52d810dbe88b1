// The OPML writer, then the reader on what it wrote: a tree of folders and feeds with any bytes
// in their texts must give a document libxml2 reads strictly, and every feed must come back
// with its address, title, folder path and description as the writer's rules and the reader's
// cleaning make them.
#include "reader/exchange/FeedListReader.h"
#include "reader/exchange/OpmlWriter.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The input taken from the front: a byte chooses, a text runs to a zero byte or its longest.
class Input {
public:
    Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    bool Empty() const { return rest_.empty(); }
    unsigned Byte()
    {
        if (rest_.empty()) return 0;
        const auto byte = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return byte;
    }
    std::string Text(size_t longest)
    {
        const size_t end = std::min(rest_.find('\0'), std::min(longest, rest_.size()));
        std::string text(rest_.substr(0, end));
        rest_.remove_prefix(std::min(end + 1, rest_.size()));
        return text;
    }

private:
    std::string_view rest_;
};

// What an attribute holds after the round trip: bytes that are no UTF-8 become "?", characters
// XML does not allow are gone. Written apart from the writer's own code on purpose.
std::string AsRead(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok) ok = cp >= min[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        const bool allowed = cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (allowed) out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tidewell;
    Input in(data, size);
    OpmlWriter writer(in.Text(40));
    std::vector<std::string> folders;  // names as read back; "" for a folder that reads as none
    std::vector<FeedListRow> expected;
    while (!in.Empty()) {
        switch (in.Byte() % 3) {
        case 0:
            // libxml2 reads at most 256 levels.
            if (folders.size() < 200) {
                const std::string title = in.Text(30);
                writer.FolderStart(title);
                folders.push_back(AsRead(TrimmedView(title)));
            }
            break;
        case 1:
            writer.FolderEnd();
            if (!folders.empty()) folders.pop_back();
            break;
        default: {
            const std::string title = in.Text(30);
            const std::string description = in.Text(30);
            const std::string url = in.Text(60);
            writer.Feed(title, description, url);
            if (AsRead(url).empty()) break;
            std::string path = "\\";
            std::vector<std::string> names;
            for (const std::string& folder : folders) {
                if (folder.empty()) continue;
                path += (path == "\\" ? "" : "\\") + folder;
                if (std::string name = CleanHtmlText(folder); !name.empty()) names.push_back(std::move(name));
            }
            expected.push_back({CleanHtmlText(AsRead(TrimmedView(title))), AsRead(url), CleanHtmlText(path),
                                CleanHtmlText(AsRead(TrimmedView(description))), std::move(names)});
        }
        }
    }
    const std::string& document = writer.Finish();

    xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
    if (!doc) std::abort();
    xmlFreeDoc(doc);

    FeedListReader reader(FeedListOpml);
    if (!reader.ReadText(document)) {
        // Deep folders with many feeds each repeat long paths; the reader refuses to grow past
        // its budget, and nothing else may fail.
        if (reader.Error() != "The list holds more than can be shown") std::abort();
        return 0;
    }
    if (reader.Rows() != expected) std::abort();
    return 0;
}
