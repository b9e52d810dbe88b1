// The reading of feeds that name no charset: uchardet on their sample, the weight of a reading,
// and the rules with what is stored for the feed. The input is the text of a feed, after first
// lines "Answered: ", "Stored: ", "Stored-Before: ", "Fallback: " and "Address: " (the feed's, whose
// country names its fallback and its languages) where it has them. Nothing may crash; a detector's
// verdict is one the reader can read by; a text handed to libxml2 as UTF-8 is UTF-8; a charset
// reported where no declaration names one fits the feed's column.
#include "fuzz/FuzzSupport.h"
#include "reader/CharsetDetect.h"
#include "reader/FeedCharset.h"
#include "reader/ReadingWeight.h"
#include "reader/TextView.h"

#include <iconv.h>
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

    const std::string charset = DetectedCharset(CharsetSample(text));
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) Check(charset.empty());
    if (!charset.empty() && charset != "UTF-8") {
        const auto encoding = EncodingOfLabel(charset);
        const iconv_t cd = iconv_open("UTF-8", encoding ? std::string(encoding->Iconv).c_str() : charset.c_str());
        Check(cd != reinterpret_cast<iconv_t>(-1));
        iconv_close(cd);
    }

    const std::vector<std::string_view> likelier = BlankSeparatedWords(languages);
    const ReadingWeight weight = WeighReading(text, likelier);
    Check(weight.Letters >= 0 && weight.Broken >= 0 && weight.Against >= weight.Broken);
    Check(weight.OddWords <= weight.Words && weight.Misshapen <= weight.OddWords);

    const FeedBytes read = ReadFeedBytes(text, hints);
    if (read.Utf8 && read.MarkupIsAscii) Check(IsUtf8(read.Text(text)));
    if (read.Declared.empty() && !read.EncodingFromDocument) Check(read.Reported.size() <= CharsetLabelBytes);
    return 0;
}
