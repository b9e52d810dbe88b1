#include "reader/exchange/FeedImport.h"

#include "reader/TextView.h"

namespace tidewell {

bool IsImportableFeedUrl(std::string_view url)
{
    if (url.size() > MaxFeedUrlBytes) return false;
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")})
        if (StartsWithNoCase(url, scheme)) return url.size() > scheme.size();
    return false;
}

std::string WithoutTrailingCount(std::string_view text)
{
    if (!text.empty() && text.back() == ')') {
        const size_t open = text.rfind('(');
        text = open == std::string_view::npos ? std::string_view() : text.substr(0, open);
    }
    return std::string(TrimmedView(text));
}

std::string CatalogueFolderPath(const std::vector<std::string>& ancestorsNearestFirst)
{
    std::string path;
    for (const std::string& ancestor : ancestorsNearestFirst) {
        std::string name = WithoutTrailingCount(ancestor);
        if (name.empty()) continue;
        path = path.empty() ? std::move(name) : name + "\\" + path;
    }
    return path;
}

} // namespace tidewell
