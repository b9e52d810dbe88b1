/*
 * Reads what a feed catalogue sends and builds the addresses it is asked by. Languages come as
 * text lines of code and name, categories and feeds as XML; either reader gives up the whole
 * answer when one part of it is malformed, so callers never get half a list. A language code from
 * the first becomes a query part through CatalogueFilter, which the category, search and since
 * addresses take over as it is. ReadVisitDay stands apart and reads a stored day number.
 */
#include "reader/exchange/Catalogue.h"

#include "platform/DateTime.h"
#include "reader/LibxmlSupport.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <charconv>

namespace tidewell {

namespace {

using xml::Chars;

bool NameIs(const xmlNode* node, std::string_view name)
{
    return node->name && EqualsNoCase(Chars(node->name), name);
}

// Raised by a field that holds elements: the answer is not what the catalogue sends.
struct NotText {};

// The fields of one item by name; a missing one stays "".
class ItemFields {
public:
    explicit ItemFields(const xmlNode* item) : item_(item) {}

    // Goes through all children of that name, so of duplicates the last one wins, even an empty
    // one, and each is checked for elements. The scan starts anew on every call, so the order of
    // the fields in the item doesn't matter.
    std::string Text(std::string_view name) const
    {
        std::string value;
        for (const xmlNode* f = xml::FirstElement(item_); f; f = xml::NextElement(f)) {
            if (!NameIs(f, name)) continue;
            std::optional<std::string> text = xml::ElementText(f);
            if (!text) throw NotText{};
            value = std::string(TrimmedView(*text));
        }
        return value;
    }

private:
    const xmlNode* item_;
};

// The filter is added without encoding: it has to be empty or a finished "&name=value" part, as
// CatalogueFilter gives it. Encoding it here would turn its "&" and "=" into data.
std::string DataUrl(std::string_view base, std::string_view languageId, std::string_view filter)
{
    return std::string(base) + "tdwdata.do?applng=" + URLEncode(languageId) + std::string(filter);
}

} // namespace

std::optional<std::vector<CatalogueLanguage>> ReadCatalogueLanguages(std::string_view answer)
{
    // A UTF-8 byte order mark would otherwise become part of the first language's code.
    if (answer.starts_with("\xEF\xBB\xBF")) answer.remove_prefix(3);
    std::vector<CatalogueLanguage> languages;
    while (!answer.empty()) {
        // Lines end at CR, LF or both.
        const size_t end = answer.find_first_of("\r\n");
        const std::string_view line = TrimmedView(answer.substr(0, end));
        // Only one character is dropped, so CR LF leaves an empty line behind, which the next
        // round skips.
        answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
        if (line.empty()) continue;
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        const std::string_view code = TrimmedView(line.substr(0, comma));
        if (code.empty()) return std::nullopt;
        // Split at the first comma only: "en,English, UK" gives the code "en" and the name
        // "English, UK". The name may be empty, the code may not.
        languages.push_back({std::string(code), std::string(TrimmedView(line.substr(comma + 1)))});
    }
    if (languages.empty()) return std::nullopt;
    return languages;
}

CatalogueAnswer ReadCatalogueAnswer(std::string_view answer)
{
    CatalogueAnswer read;
    if (answer.size() > MaxCatalogueAnswerBytes) {
        read.Error = "The answer is larger than " + std::to_string(MaxCatalogueAnswerBytes / (1024 * 1024)) + " MiB";
        return read;
    }
    const xml::DocPtr doc = xml::ReadStrict(answer, read.Error);
    if (!doc) return read;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return read;
    try {
        for (const xmlNode* list = xml::FirstElement(root); list; list = xml::NextElement(list)) {
            // The root's own name is not checked; its children of other names are passed over, and
            // cats and feeds may come in any order or repeatedly.
            const bool categories = NameIs(list, "cats");
            if (!categories && !NameIs(list, "feeds")) continue;
            for (const xmlNode* item = xml::FirstElement(list); item; item = xml::NextElement(item)) {
                if (!NameIs(item, "item")) continue;
                const ItemFields fields(item);
                CatalogueEntry entry;
                entry.Title = fields.Text("title");
                if (categories) {
                    entry.Type = CatalogueEntry::Kind::Category;
                    entry.Data = fields.Text("catid");
                    // Not shown; read so that a count holding elements spoils the answer too.
                    fields.Text("count");
                } else {
                    entry.Type = CatalogueEntry::Kind::Feed;
                    const std::string language = fields.Text("language");
                    if (!language.empty()) entry.Title += " [" + language + "]";
                    entry.Group = fields.Text("group");
                    entry.Data = fields.Text("link");
                }
                read.Entries.push_back(std::move(entry));
            }
        }
    } catch (const NotText&) {
        // Entries read before the bad field are dropped too, so an Error set here never comes with
        // a partial list.
        read.Entries.clear();
        read.Error = "An item's field holds elements instead of text";
    }
    return read;
}

std::string CatalogueFilter(std::string_view languageCode)
{
    return languageCode.empty() ? std::string() : "&flng=" + URLEncode(languageCode);
}

std::string CatalogueLanguagesUrl(std::string_view base, std::string_view languageId)
{
    return std::string(base) + "tdwlng.do?applng=" + URLEncode(languageId);
}

std::string CatalogueCategoryUrl(std::string_view base, std::string_view languageId, std::string_view filter,
                                 std::string_view categoryId)
{
    return DataUrl(base, languageId, filter) + "&catid=" + URLEncode(categoryId);
}

std::string CatalogueSearchUrl(std::string_view base, std::string_view languageId, std::string_view filter,
                               std::string_view keyword)
{
    return DataUrl(base, languageId, filter) + "&qr=" + URLEncode(keyword);
}

std::string CatalogueSinceUrl(std::string_view base, std::string_view languageId, std::string_view filter, int year,
                              int month, int day)
{
    return DataUrl(base, languageId, filter) + "&since=" + StampOf(tw::EncodeDate(year, month, day));
}

// Gives 0 for anything but a whole number in range: "730000" is taken, while "", "12x", "-5" and a
// number too large for int32_t all give 0. The end check is what refuses "12x", since from_chars
// stops at the x without an error.
int32_t ReadVisitDay(std::string_view text)
{
    text = TrimmedView(text);
    int32_t day = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), day);
    // 3652059 is 31 December 9999.
    if (error != std::errc() || end != text.data() + text.size() || day < 1 || day > 3652059) return 0;
    return day;
}

} // namespace tidewell
