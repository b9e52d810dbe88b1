// The reading of feeds that name no charset: the weight of a reading, and the choice among the
// readings with what is stored for the feed. The input is the text of a feed, after first lines
// "Answered: ", "Stored: ", "Stored-Before: ", "Fallback: " and "Address: " (the feed's, whose
// country names its fallback and its languages) where it has them. Nothing may crash; a weight is
// finite; text of ASCII alone has no sample; a text handed to libxml2 as UTF-8 is UTF-8; a charset
// reported where no declaration names one fits the feed's column.
#include "fuzz/FuzzSupport.h"
#include "reader/CharsetDetect.h"
#include "reader/FeedCharset.h"
#include "reader/ReadingWeight.h"
#include "reader/TextView.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

using namespace tidewell;
using vellum::fuzz::Check;
using vellum::fuzz::TakeHeader;

namespace {

bool IsUtf8(std::string_view text)
{
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length)
        if (DecodeUtf8(text, pos, length) == 0xFFFFFFFF) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    FeedCharsetHints hints;
    hints.HttpCharset = TakeHeader(text, "Answered: ");
    hints.Stored = TakeHeader(text, "Stored: ");
    hints.StoredBefore = TakeHeader(text, "Stored-Before: ");
    hints.Fallback = TakeHeader(text, "Fallback: ");
    const std::string_view address = TakeHeader(text, "Address: ");
    const std::string languages = CountryLanguages(address);
    hints.FallbackOfCountry = !CountryCharset(address).empty();
    hints.CountryLanguages = languages;

    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) Check(CharsetSample(text).empty());

    const std::vector<std::string_view> likelier = BlankSeparatedWords(languages);
    const TextWeight weight = WeighText(text, likelier);
    Check(weight.Broken >= 0 && std::isfinite(weight.Score));

    const FeedBytes read = ReadFeedBytes(text, hints);
    if (read.Utf8 && read.MarkupIsAscii) Check(IsUtf8(read.Text(text)));
    if (read.Declared.empty() && !read.EncodingFromDocument) Check(read.Reported.size() <= CharsetLabelBytes);
    return 0;
}
