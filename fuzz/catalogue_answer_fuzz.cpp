// The online catalogue's answers: the same bytes read as a data answer and as a language list.
// A refused answer brings no entries; a language always has a code; nothing read carries a line
// break into a request or a list entry.
#include "fuzz/FuzzSupport.h"
#include "reader/exchange/Catalogue.h"

#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const CatalogueAnswer read = ReadCatalogueAnswer(input);
    Check(read.Error.empty() || read.Entries.empty());
    for (const CatalogueEntry& entry : read.Entries) {
        if (entry.Type == CatalogueEntry::Kind::Category) {
            Check(entry.Group.empty());
            // The id goes into the next request encoded: it cannot add a parameter.
            const std::string url = CatalogueCategoryUrl("https://c/", "cz", "", entry.Data);
            Check(url.find_first_of("&#?", url.find("&catid=") + 7) == std::string::npos);
        }
    }

    if (const auto languages = ReadCatalogueLanguages(input)) {
        Check(!languages->empty());
        for (const CatalogueLanguage& language : *languages) {
            Check(!language.Code.empty());
            Check(language.Code.find_first_of("\r\n") == std::string::npos);
            Check(language.Name.find_first_of("\r\n") == std::string::npos);
            const std::string filter = CatalogueFilter(language.Code);
            Check(filter.find_first_of("&#?", 1) == std::string::npos);
        }
    }
    return 0;
}
