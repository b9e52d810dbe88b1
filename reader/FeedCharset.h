// The charset a feed's bytes are read in, and the bytes made ready for libxml2. Charsets are named
// as browsers name them: a declared or answered label goes by the label table of the WHATWG
// Encoding Standard, so "Shift_JIS" reads as windows-31J, "euc-kr" as windows-949, "gb2312" as
// gb18030 and "iso-8859-1" as windows-1252. The first of these rules that speaks decides:
//   1. a byte-order mark: UTF-8, UTF-16 or UTF-32, whatever the declaration says. Text in UTF-16
//      without a mark, or in EBCDIC, shows by its first bytes, and libxml2 reads it by them;
//   2. the XML declaration's encoding. Feeds that declare US-ASCII hold other bytes all the same:
//      they are read as UTF-8 is. A declaration of UTF-16, UTF-32, UCS-2 or UCS-4 over bytes of
//      eight bits names nothing: the first bytes decide, as a mark does;
//   3. text of ASCII alone reads alike in any charset that keeps ASCII: it is read as UTF-8, or in
//      the answer's or the stored charset where that shifts by escapes and holds them;
//   4. the charset of the HTTP answer's Content-Type, when it names one other than UTF-8 or
//      US-ASCII (servers add those to every answer), iconv knows it and it keeps ASCII, unless the
//      text is UTF-8 whose characters read as written text (a letter beside letters of its own
//      script, punctuation, a symbol; a letter standing alone tells nothing): such bytes are almost
//      never another charset's by chance, where GBK's "通知" forms UTF-8 of no text;
//   5. text that is UTF-8 and reads as text, or UTF-8 with stray bytes: UTF-8 when its characters
//      that stand as text has them are no fewer than the bytes that belong to no character and the
//      characters that stand where no text has them (a Cyrillic letter inside a Latin word);
//   6. the charset stored for the feed at its last reading, when the text's bytes bear it out: it
//      converts to no character of C1 and few bytes left out, and reads as text. A feed that has
//      been read keeps its reading until what it sends names another. windows-1250 is passed over:
//      the old guess stored it for every text that was not UTF-8;
//   7. other UTF-8 is UTF-8; for other text, the charset detector's finding, when the bytes bear it
//      out;
//   8. the program's old code page, windows-1250, whose accented capitals make UTF-8 by chance.
// The charset read in is reported by the label stored for the feed where that names the same
// reading, so that the feed keeps it.
// In a text read as UTF-8, a byte that belongs to no character is read as Windows-1252's. Text in
// another charset that keeps ASCII, those that shift by escapes included, is converted here, as
// browsers read it: a byte a single-byte charset leaves undefined is left out, and a byte that
// begins no character of a multi-byte charset reads as U+FFFD, where libxml2 would refuse the
// whole feed; the text around either reads whole.
//
// Earlier builds read some texts otherwise: by the label itself rather than the table (the
// declared, the answered and the stored one: iconv's SHIFT_JIS reads "〜" where windows-31J reads
// "～", its GB2312 "―" where gb18030 reads "—"), without the mark's or the answer's say, by the
// answer where its text was UTF-8, near the line between the old guesses either way, in the charset
// stored for the feed at its last reading, and in the one the detector finds. Where such a reading
// can differ, it is named, so that items stored under it are still known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// How a feed's bytes are read.
struct FeedReading {
    // "UTF-8" (stray bytes as Windows-1252), another charset by iconv's name, or "" for the charset
    // the declaration (as iconv reads its label) or the first bytes name.
    std::string Charset;
    // The charset holds whatever the declaration says.
    bool OverDeclaration = false;
};

// A feed's text made ready for libxml2.
struct FeedBytes {
    FeedReading Reading;
    // The text to parse when it is not the feed's own: converted to UTF-8, stray bytes read as
    // Windows-1252, undefined bytes left out.
    std::optional<std::string> Changed;
    // The charset to hand libxml2 ("" to let it find the charset), and whether it is to ignore the
    // declaration.
    std::string Encoding;
    bool IgnoreDeclaration = false;
    // libxml2 reads the text as UTF-8.
    bool Utf8 = false;
    // "&", "<" and the control characters are those bytes of ASCII (not in UTF-16 or EBCDIC, nor in a
    // charset that shifts by escapes and is left to libxml2).
    bool MarkupIsAscii = true;
    // The declaration's encoding and version.
    std::string Declared;
    std::string XmlVersion;
    // The charset the text is read in: the declared label where the declaration decides, the
    // charset's name otherwise ("UTF-8", "windows-1250", "Shift_JIS"); libxml2's name for text in
    // UTF-16 it read by itself (EncodingFromDocument). At most 12 bytes where it is not declared.
    std::string Reported;
    bool EncodingFromDocument = false;
    // "Line n: byte 0xNN" of the first byte read as Windows-1252; "Line n: byte 0xNN of charset" of
    // the first byte left out, and of the first read as U+FFFD; "" when there is none.
    std::string Windows1252Bytes;
    std::string LeftOut;
    std::string Replaced;
    // Readings of earlier builds that may give this text other titles.
    std::vector<FeedReading> EarlierReadings;
    // The detector's reading is one more, still to be found (DetectedReading): finding it costs a
    // pass over the text, and most feeds need no earlier reading.
    bool DetectedReadingPending = false;

    std::string_view Text(std::string_view feed) const { return Changed ? std::string_view(*Changed) : feed; }
};

// The feed's bytes by the rules above; httpCharset is the answer's ("" for a local file or an
// answer that names none), lastCharset the one stored for the feed at its last reading ("" when
// none is), earlierCharsets those its items were read in before that, separated by blanks. Each
// of these is an earlier reading.
FeedBytes ReadFeedBytes(std::string_view feed, std::string_view httpCharset = {}, std::string_view lastCharset = {},
                        std::string_view earlierCharsets = {});
// The feed's bytes read as reading says.
FeedBytes ReadFeedBytesAs(std::string_view feed, const FeedReading& reading);
// The reading the charset detector finds for a feed's bytes; nothing when it finds no charset a
// feed can be read in, or only UTF-8.
std::optional<FeedReading> DetectedReading(std::string_view feed);

// The charset parameter of a Content-Type ("text/xml; charset=\"koi8-r\"" gives "koi8-r"); "" when
// it has none.
std::string CharsetOfContentType(std::string_view contentType);

// A charset label as browsers read it: the encoding's name and iconv's name for the converter that
// decodes it so; nothing for a label the table does not hold.
struct LabelledEncoding {
    std::string_view Name;
    std::string_view Iconv;
};
std::optional<LabelledEncoding> EncodingOfLabel(std::string_view label);

} // namespace tidewell
