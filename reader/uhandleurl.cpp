#include "reader/uhandleurl.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "reader/uPreviewControl.h"
#include "reader/uhttplib.h"

#include <algorithm>
#include <vector>

namespace tidewell {

namespace {

bool NamesFeed(std::string_view name)
{
    for (std::string_view word : {"rss", "rdf", "xml", "atom", "rsd"})
        if (name.find(word) != std::string_view::npos) return true;
    return false;
}

class FeedLinkScanner final : public PageScanner {
public:
    explicit FeedLinkScanner(const std::string& base) : base_(base) {}

    std::vector<std::string> Links;

protected:
    void OnText(std::string_view) override {}

    void OnTag(std::string_view tag) override
    {
        const std::string t = TagKey(tag);
        if (t.starts_with("head") || t.starts_with("body"))
            inArea_ = true;
        else if (t.starts_with("/body"))
            inArea_ = false;
        if (!inArea_) return;
        if (t.starts_with("link ") || (t.starts_with("a ") && !inLink_ && t.find("javascript") == std::string::npos)) {
            Examine(tag);
            inLink_ = true;
        } else if (t == "/a") {
            inLink_ = false;
        }
        if (t.find("script ") != std::string::npos) InScript = true;
        if (t.find("/script") != std::string::npos) InScript = false;
    }

private:
    void Examine(std::string_view tag)
    {
        const auto address = LinkAddress(tag, base_);
        // A control character (a decoded line end) would break the list apart.
        if (!address || std::any_of(address->begin(), address->end(), [](char c) { return IsBlankByte(c) && c != ' '; }))
            return;
        std::string lower = *address;
        for (char& c : lower) c = LowerAscii(c);
        std::string name = SplitURL(lower).Document;
        if (const size_t query = name.find('?'); query != std::string::npos) name.resize(query + 1);
        if (!NamesFeed(name)) return;
        const size_t scheme = address->find("://");
        if (scheme == std::string::npos || scheme > 5) return;
        if (FindNoCase(*address, "mailto:") != std::string_view::npos) return;
        if (name.size() > 4 && name.find("http:", 4) != std::string::npos) return;
        for (const std::string& known : Links)
            if (known == *address) return;
        Links.push_back(*address);
    }

    const std::string& base_;
    bool inArea_ = false;
    bool inLink_ = false;
};

} // namespace

std::string FindFeedLinks(const std::string& base, std::string_view page)
{
    FeedLinkScanner scanner(base);
    scanner.Scan(page);
    std::string links;
    for (const std::string& link : scanner.Links) links += link + "\r\n";
    return links;
}

uint8_t ReadLocalFeedFile(const std::string& url, std::string& content)
{
    THTTPG getter;
    return getter.ReadLocalFile(url, content);
}

} // namespace tidewell
