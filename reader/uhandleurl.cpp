/*
 * Tells whether two addresses mean the same feed and collects the feed addresses a web page links
 * to. Comparison goes through a key that evens out just the parts whose case carries no meaning.
 * For a page, a scanner receives tags one after another, narrows itself to head and body and puts
 * each candidate through a chain of checks into a list, which is then joined into one text.
 * Reading a local file is left to the HTTP getter.
 */
#include "reader/uhandleurl.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "reader/uPreviewControl.h"
#include "reader/uhttplib.h"

#include <algorithm>
#include <vector>

namespace tidewell {

namespace {

// Plain substring test in exact case, so the caller passes a lower-case name; "sitemap.xml" passes
// because of "xml".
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
        // A closing head tag does not end the area: once entered, it lasts until /body.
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
        // Cuts the query but keeps the "?": "list.php?type=rss" becomes "list.php?" and is turned
        // down, although its query holds "rss".
        if (const size_t query = name.find('?'); query != std::string::npos) name.resize(query + 1);
        if (!NamesFeed(name)) return;
        const size_t scheme = address->find("://");
        // At most five characters may stand before "://", which is just enough for "https".
        if (scheme == std::string::npos || scheme > 5) return;
        if (FindNoCase(*address, "mailto:") != std::string_view::npos) return;
        if (name.size() > 4 && name.find("http:", 4) != std::string::npos) return;
        for (const std::string& known : Links)
            if (known == *address) return;
        Links.push_back(*address);
    }

    // Held by reference, so the base string must outlive the scanner, as the argument of
    // FindFeedLinks does.
    const std::string& base_;
    bool inArea_ = false;
    bool inLink_ = false;
};

} // namespace

std::string FeedAddress(std::string_view typed)
{
    return std::string(TrimmedView(typed));
}

std::string FeedAddressKey(std::string_view address)
{
    std::string key(TrimmedView(address));
    // The scheme: letters, digits, "+", "-" and "." before the first ":", beginning with a letter.
    size_t colon = 0;
    while (colon < key.size() && (IsAsciiAlnum(key[colon]) || key[colon] == '+' || key[colon] == '-' ||
                                  key[colon] == '.'))
        ++colon;
    const char first = LowerAscii(key.empty() ? '\0' : key[0]);
    if (colon == key.size() || key[colon] != ':' || first < 'a' || first > 'z') return key;
    for (size_t i = 0; i < colon; ++i) key[i] = LowerAscii(key[i]);
    // The host, after "//" and any user name, up to the path, query or fragment.
    if (key.compare(colon + 1, 2, "//") != 0) return key;
    const size_t start = colon + 3;
    const size_t end = std::min(key.find_first_of("/?#", start), key.size());
    const size_t at = key.find_last_of('@', end - 1);
    const size_t host = at != std::string::npos && at >= start && at < end ? at + 1 : start;
    for (size_t i = host; i < end; ++i) key[i] = LowerAscii(key[i]);
    return key;
}

bool SameFeedAddress(std::string_view a, std::string_view b)
{
    return FeedAddressKey(a) == FeedAddressKey(b);
}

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
    // LastError goes away with this getter, so the caller learns just the code.
    THTTPG getter;
    return getter.ReadLocalFile(url, content);
}

} // namespace tidewell
