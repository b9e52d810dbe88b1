// The charset a feed's bytes are read in, and the bytes changed so that libxml2 reads them in it.
// The first of these rules that speaks decides:
//   1. a byte-order mark: UTF-8, UTF-16 or UTF-32, whatever the declaration says. Text in UTF-16
//      without a mark, or in EBCDIC, shows by its first bytes, and libxml2 reads it by them;
//   2. the XML declaration's encoding. Feeds that declare US-ASCII hold other bytes all the same:
//      they are read as UTF-8 is;
//   3. the charset of the HTTP answer's Content-Type, when iconv knows it and it keeps ASCII (a
//      text whose bytes do not decode in it is then read as if the answer named none);
//   4. the guess: UTF-8 when the bytes are UTF-8, or when its characters that stand as written
//      text has them (a letter beside letters of its own script, punctuation, a symbol) are no
//      fewer than the bytes that belong to no character and the characters that stand where no
//      text has them (a Cyrillic letter inside a Latin word); otherwise the program's old code
//      page, windows-1250, whose accented capitals make such characters by chance.
// In a text read as UTF-8, a byte that belongs to no character is read as Windows-1252's; in a
// single-byte charset, the bytes it leaves undefined, which libxml2 refuses with the whole feed,
// are left out.
//
// Earlier builds read some texts otherwise: without the mark's or the answer's say, US-ASCII with
// its other bytes left out, and near the line between the guesses either way. Where that reading
// can differ, it is named, so that items stored under it are still known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// How a feed's bytes are read.
struct FeedReading {
    // "UTF-8" (stray bytes as Windows-1252), another charset iconv knows, or "" for the charset the
    // declaration or the first bytes name.
    std::string Charset;
    // The charset holds whatever the declaration says.
    bool OverDeclaration = false;
    bool operator==(const FeedReading&) const = default;
};

// A feed's text made ready for libxml2.
struct FeedBytes {
    FeedReading Reading;
    // The charset is the HTTP answer's.
    bool ByAnswer = false;
    // The text to parse when it is not the feed's own: converted from UTF-32, stray bytes read as
    // Windows-1252, undefined bytes left out.
    std::optional<std::string> Changed;
    // The charset to hand libxml2 ("" to let it find the charset), and whether it is to ignore the
    // declaration.
    std::string Encoding;
    bool IgnoreDeclaration = false;
    // "&", "<" and the control characters are those bytes of ASCII (not in UTF-16, EBCDIC, UTF-7 or
    // the charsets that shift by escapes).
    bool MarkupIsAscii = true;
    // The declaration's encoding and version.
    std::string Declared;
    std::string XmlVersion;
    // The charset the parser reports: the declared one; "UTF-32" for such text that declares none;
    // libxml2's name for text in UTF-16 it read by itself (EncodingFromDocument).
    std::string Reported;
    bool EncodingFromDocument = false;
    // "Line n: byte 0xNN" of the first byte read as Windows-1252, and "Line n: byte 0xNN of
    // charset" of the first byte left out; "" when there is none.
    std::string Windows1252Bytes;
    std::string LeftOut;
    // Readings of earlier builds that may give this text other titles.
    std::vector<FeedReading> EarlierReadings;

    std::string_view Text(std::string_view feed) const { return Changed ? std::string_view(*Changed) : feed; }
};

// The feed's bytes by the rules above; httpCharset is the answer's ("" for a local file or an
// answer that names none).
FeedBytes ReadFeedBytes(std::string_view feed, std::string_view httpCharset = {});
// The feed's bytes read as reading says.
FeedBytes ReadFeedBytesAs(std::string_view feed, const FeedReading& reading);

// The charset parameter of a Content-Type ("text/xml; charset=\"koi8-r\"" gives "koi8-r"); "" when
// it has none.
std::string CharsetOfContentType(std::string_view contentType);

} // namespace tidewell
