// The online catalogue without its window: the addresses of its requests and the reading of its
// two kinds of answer. The service's base address (ServiceAddresses.h) ends with "/"; its scripts
// lie directly below it, and it is the catalogue's web site.
//
// Requests (every value URL-encoded over its UTF-8 bytes; letters and digits stay):
//   languages   <base>tdwlng.do?applng=<program language>
//   a category  <base>tdwdata.do?applng=<program language>[&flng=<code>]&catid=<id, "" the top>
//   a keyword   <base>tdwdata.do?applng=<program language>[&flng=<code>]&qr=<keyword>
//   since a day <base>tdwdata.do?applng=<program language>[&flng=<code>]&since=yyyymmdd000000
//
// The language list is plain text, one language a line, "code,name". A data answer is an XML
// document whose document element holds, in any order, elements "cats" of items (title, catid,
// count) and "feeds" of items (title, language, group, link); element names in any case, other
// elements skipped, a missing or empty field empty. An answer is read whole before anything is
// shown: one that is no well-formed XML, or whose item fields hold elements, gives an error and
// no entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// Answers above this size are refused (the whole catalogue's feeds take a few hundred KiB).
inline constexpr size_t MaxCatalogueAnswerBytes = 8 * 1024 * 1024;

struct CatalogueLanguage {
    std::string Code;
    std::string Name;

    bool operator==(const CatalogueLanguage&) const = default;
};

// The languages of a list answer in order; nothing when a line that is not blank holds no ","
// or nothing before it, or when no line names a language. Lines end at CR, LF or both; a UTF-8
// byte-order mark is allowed; code and name are trimmed.
std::optional<std::vector<CatalogueLanguage>> ReadCatalogueLanguages(std::string_view answer);

struct CatalogueEntry {
    enum class Kind : uint8_t { Category, Feed };
    Kind Type = Kind::Category;
    // A feed's title carries its language: "Zprávy [cz]".
    std::string Title;
    // A category's id, a feed's address.
    std::string Data;
    // A feed's category path.
    std::string Group;

    bool operator==(const CatalogueEntry&) const = default;
};

struct CatalogueAnswer {
    // Categories and feeds in document order.
    std::vector<CatalogueEntry> Entries;
    // "" for an answer that was read; else why not (and no entries).
    std::string Error;
};

CatalogueAnswer ReadCatalogueAnswer(std::string_view answer);

// "" for no filter, else "&flng=" and the code.
std::string CatalogueFilter(std::string_view languageCode);
std::string CatalogueLanguagesUrl(std::string_view base, std::string_view languageId);
std::string CatalogueCategoryUrl(std::string_view base, std::string_view languageId, std::string_view filter,
                                 std::string_view categoryId);
std::string CatalogueSearchUrl(std::string_view base, std::string_view languageId, std::string_view filter,
                               std::string_view keyword);
// The day's midnight as a stamp; raises EConvertError for a day that does not exist.
std::string CatalogueSinceUrl(std::string_view base, std::string_view languageId, std::string_view filter,
                              int year, int month, int day);

// The stored day of the last visit: a day number (1 January of the year 1 is day 1) as decimal
// text. 0 for text that is no number or names no day of the years 1 to 9999.
int32_t ReadVisitDay(std::string_view text);

} // namespace tidewell
