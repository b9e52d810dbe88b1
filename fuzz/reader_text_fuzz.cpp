// The reader's text helpers on text from feeds, web pages and requests: the HTML cleaner (on one
// line and in lines, and the earlier ones that stored titles are compared by), the plain-text
// cleaner and the encoder, URL decoding and splitting, stamps, the password scramble and
// word-wrapping. None may crash; valid UTF-8 stays valid, and the encoders' round trips give the
// input back.
#include "fuzz/FuzzSupport.h"
#include "reader/rssglobal.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

namespace {

bool IsValidUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

class CountingMeasure : public ITextMeasure {
public:
    int32_t TextWidth(const std::string& text) const override { return static_cast<int32_t>(text.size()); }
};

class Clock : public IClock {
public:
    tw::TDateTime Now() const override { return 38419.5; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static ReaderState* state = [] {
        auto* s = new ReaderState;
        s->LoadLocalizedNames();
        return s;
    }();

    const bool valid = IsValidUtf8(text);
    const std::string clean = CleanHtmlText(text);
    const std::string encoded = HtmlEncode(text);
    Check(!valid || (IsValidUtf8(clean) && IsValidUtf8(encoded) && IsValidUtf8(EarlierCleanHtmlText(text)) &&
                     IsValidUtf8(PreviousCleanHtmlText(text))));
    // Plain text keeps every character that is no control; in lines it has no empty line.
    const std::string plain = CleanPlainLines(text);
    Check(plain.find("\n\n") == std::string::npos && plain.find(" \n") == std::string::npos &&
          plain.find("\n ") == std::string::npos && (!valid || IsValidUtf8(plain)));
    std::string plainLine = plain;
    for (char& c : plainLine)
        if (c == '\n') c = ' ';
    Check(plainLine == CleanPlainText(text));
    // Without markup or references HTML is plain text.
    if (text.find_first_of("<&") == std::string_view::npos) Check(clean == plainLine);
    // The text in lines is the one-line text with some blanks made line breaks, and has no empty
    // line and no blank beside a line break.
    std::string lines = CleanHtmlLines(text);
    Check(lines.find("\n\n") == std::string::npos && lines.find(" \n") == std::string::npos &&
          lines.find("\n ") == std::string::npos);
    for (char& c : lines)
        if (c == '\n') c = ' ';
    Check(lines == clean);

    Check(URLDecode(URLEncode(text)) == text);
    (void)URLDecode(text);
    (void)SplitURL(text);

    if (size <= 744) Check(UnscramblePassword(ScramblePassword(text)) == text);
    (void)UnscramblePassword(text);

    bool today = false;
    (void)FormatStamp(*state, Clock(), text, true, today);
    (void)FormatStampDate(*state, text);
    (void)FormatStampWeekday(*state, text);

    const int32_t width = size > 0 ? data[0] % 40 : 10;
    for (const std::string& line : WrapTextToLines(text, CountingMeasure(), 0, width)) Check(!line.empty());
    return 0;
}
