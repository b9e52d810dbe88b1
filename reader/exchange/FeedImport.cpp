/*
 * Checks feed addresses for the import and turns category texts into folder names. The functions
 * keep no state; CatalogueFolderNames passes each ancestor through WithoutTrailingCount and drops
 * those left empty.
 */
#include "reader/exchange/FeedImport.h"

#include "reader/TextView.h"

namespace tidewell {

namespace {

// C0 controls, the blank and DEL as bytes, C1 controls as their UTF-8 form (C2 80 to C2 9F).
bool HoldsBlankOrControl(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= ' ' || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

} // namespace

bool IsImportableFeedUrl(std::string_view url)
{
    if (url.size() > MaxFeedUrlBytes || HoldsBlankOrControl(url)) return false;
    // The size comparison refuses a scheme with nothing behind it.
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")})
        if (StartsWithNoCase(url, scheme)) return url.size() > scheme.size();
    return false;
}

std::string WithoutTrailingCount(std::string_view text)
{
    if (!text.empty() && text.back() == ')') {
        // The last "(" is the one cut at, and what stands inside is not looked at: "News (EU)
        // (12)" gives "News (EU)", but "News (EU)" alone gives "News".
        const size_t open = text.rfind('(');
        text = open == std::string_view::npos ? std::string_view() : text.substr(0, open);
    }
    return std::string(TrimmedView(text));
}

std::vector<std::string> CatalogueFolderNames(const std::vector<std::string>& ancestorsNearestFirst)
{
    std::vector<std::string> names;
    // Walking backwards turns nearest first into top first, the order in which folders nest.
    for (auto ancestor = ancestorsNearestFirst.rbegin(); ancestor != ancestorsNearestFirst.rend(); ++ancestor)
        if (std::string name = WithoutTrailingCount(*ancestor); !name.empty()) names.push_back(std::move(name));
    return names;
}

} // namespace tidewell
