// TXMLp turns the text of a feed (RSS 0.9x and 2.0, RDF, Atom 0.3 and 1.0) into channel fields
// and at most 200 items, with dates as 14-character local stamps "yyyymmddhhnnss". libxml2 reads
// the XML without network, external entities or DTDs. Before it does:
// - the feed's bytes are fitted to their charset, found by a byte-order mark, the declaration, the
//   HTTP answer or a guess (reader/FeedCharset.h);
// - what a browser reads in HTML text and XML does not is mended, as a browser reads it: HTML's
//   named entities that the feed does not declare, a bare "&", a reference without ";", a control
//   character.
// libxml2's recovery mode, which drops every entity reference after a fault, reads a feed that is
// still not well-formed (a stray "<", an unclosed element), kept when it gives a feed's root
// element. Where libxml2 stops reading at a fault (nesting deeper than 256 levels, an entity
// loop), the feed is read only in part: the items closed before the fault are kept.
//
// Texts read as U+0080 to U+009F are Windows-1252's characters. Titles and texts are cleaned of
// HTML (CleanHtmlText); Atom's text constructs by their type: "text" (and no type, in Atom 1.0)
// as plain text, "xhtml" by the text of its XHTML.
//
// Elements are known by their namespaces, whatever prefix the feed writes them with; elements in
// no namespace, as RSS 0.9x and 2.0 write theirs, are any format's. So is an element written without
// a prefix in a namespace that is not the format's, as servers write Atom's on RSS or an address of
// their own on a channel or an item, unless the format's own element of the same name stands beside
// it: a media or podcast title or summary never takes an item's.
//
// A parser belongs to one thread and is reused for every fetch: the item fields are fixed arrays.
#pragma once

#include "reader/FeedCharset.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

class ILog;

class TXMLp {
public:
    static constexpr int kMaxItems = 200;
    // ItemExists marks written by the duplicate check of the workers.
    static constexpr int32_t kItemDeleted = 999999;

    // log, when given, gets the first error of a feed that was read only in recovery mode, the
    // first byte read as Windows-1252, the first byte left out and the first read as U+FFFD, at the
    // debug level, from the thread that parses.
    explicit TXMLp(ILog* log = nullptr);

    // 0 none; 1 not XML (or no document element); 2 the document element is empty; 3 an RSS or
    // RDF document without a channel; 4 an error while walking.
    int ErrorCode = 0;
    // The document element's name, lower-cased: a feed's by its format ("rss", "rdf:rdf", "feed")
    // whatever prefix it is written with; another's with the prefix it is written with.
    std::string RootName;
    std::string Version;     // its version attribute
    // The charset the text was read in: the declared one where the declaration decides, otherwise
    // the one the mark, the HTTP answer or the guess gave ("UTF-8", "windows-1250").
    std::string Encoding;
    std::string XmlVersion;  // named by the XML declaration
    // The charsets the feed's items may have been read in before this parse (FeedBytes).
    std::vector<std::string> ReadBefore;
    std::string FeedType;    // "RSS 2.0", "RDF", "ATOM 0.3"; empty for other documents
    std::string Title;
    std::string Link;
    std::string Description;
    std::string Language;
    std::string Copyright;
    std::string ManagingEditor;
    std::string WebMaster;
    std::string LastBuildDate;  // a stamp
    std::string Docs;
    std::string ImageTitle;
    std::string ImageLink;
    std::string ImageUrl;
    std::string ImageDescription;
    std::string ImageHeight;
    std::string ImageWidth;
    int ItemCount = 0;
    // Item i of the arrays (0-based) is the i-th item in document order.
    std::array<int32_t, kMaxItems> ItemExists{};
    std::array<int32_t, kMaxItems> ItemChecksum{};
    std::array<std::string, kMaxItems> ItemTitle;
    // The titles earlier builds give the item, where they differ from ItemTitle and from each
    // other: by their cleanings, and, once KnowEarlierReadings is called, by their readings of the
    // feed's charset. An item stored then keeps that title.
    std::array<std::vector<std::string>, kMaxItems> ItemEarlierTitles;
    std::array<std::string, kMaxItems> ItemLink;
    std::array<std::string, kMaxItems> ItemAuthor;
    std::array<std::string, kMaxItems> ItemPubDate;  // a stamp
    std::array<std::string, kMaxItems> ItemDescription;
    std::array<std::string, kMaxItems> ItemCategory;
    bool ParsedOk = false;
    std::string XMLText;    // what Parse reads
    std::string ErrorText;  // "Line n: ..." for code 1, "No content" for 2, "Not found feed info" for 3
    // The first error of a document that was read only in recovery mode; "" otherwise.
    std::string RecoveryError;
    // The fault libxml2 stopped reading at, "Line n: message", when it read the feed only in part;
    // "" when it read the whole text.
    std::string InPartError;
    // The first byte of a document read as UTF-8 that is not, "Line n: byte 0xNN": such bytes
    // were read as Windows-1252; "" otherwise.
    std::string Windows1252Bytes;
    // The first byte that the document's single-byte charset leaves undefined, with the charset,
    // "Line n: byte 0xNN of windows-1250": such bytes were left out; "" otherwise.
    std::string UndefinedBytesLeftOut;
    // The first byte that begins no character of the document's multi-byte charset, with the
    // charset, "Line n: byte 0x81 of Shift_JIS": such bytes were read as U+FFFD; "" otherwise.
    std::string BytesReadAsReplacement;
    bool HasAuthor = false;
    bool HasPubDate = false;
    bool HasCategory = false;

    // Whether the last parse read a feed: its document element is RSS's, RDF's or Atom's by its
    // namespace, or "rss" or "feed" written without a prefix in whatever namespace, and it parsed
    // without error. Other XML, such as a web page in XHTML, parses with
    // no items and is no feed.
    bool IsFeed() const;
    // Whether libxml2 read the feed only in part (InPartError names the fault).
    bool ReadInPart() const { return !InPartError.empty(); }

    // Clears the error, the version and feed type, the channel and image fields, the items and
    // the Has flags; leaves RootName, Encoding and XmlVersion.
    void Reset();
    // What the last parse read of a feed that is not as it should be: lines for the debug log.
    std::vector<std::string> DebugNotes() const;
    // Gives text back unchanged in copy.
    static void SetXMLText(const std::string& text, std::string& copy) { copy = text; }
    // What the feed's address and the program's language tell of a text that names no charset
    // (FallbackCharset, CountryLanguages): the charset such text is read in where its letters
    // cannot decide ("" for windows-1252), whether the country the address names gave it, and that
    // country's languages.
    std::string Fallback;
    bool FallbackOfCountry = false;
    std::string CountryLanguages;
    void KnowAddress(std::string_view address, std::string_view languageId);

    // Parses XMLText; ParseString parses the text given. contentType is the HTTP answer's, whose
    // charset may read a text that names none ("" for a local file); lastCharset is the charset
    // the feed was read in last time, as stored, and earlierCharsets the others its items were
    // read in before (blank-separated): their titles stay known.
    void Parse();
    void ParseString(std::string_view text, std::string_view contentType = {}, std::string_view lastCharset = {},
                     std::string_view earlierCharsets = {});

    // Whether the last feed parsed may read otherwise in a charset an earlier build read it in.
    // Each such reading is a parse of its own, and most passes find every item by its title: the
    // titles are read only when KnowEarlierReadings asks for them.
    bool EarlierReadingsPending() const;
    // Adds to ItemEarlierTitles the titles of the readings pending, of the items given (indices),
    // or of every item when none is; feed is the text the last parse read, which the parser does
    // not keep.
    void KnowEarlierReadings(std::string_view feed, std::vector<int32_t> items = {});

    // An ISO 8601 or RFC 822 date as a local stamp; "" gives "18991230000000". false (and an
    // empty stamp) for a date that cannot be read.
    static bool NormalizeDate(std::string_view text, std::string& stamp);

private:
    struct Walker;
    enum class Format : uint8_t { None, Rss, Rdf, Atom };

    bool TooLarge(std::string_view text);
    // Parses the feed's bytes as fitted to their charset.
    void ParseBytes(std::string_view feed, const FeedBytes& bytes);

    // Walks a loaded document (doc is an xmlDoc*).
    void Walk(void* doc);
    // The feed cut down to some of its items, for their earlier readings; other parses it.
    std::optional<std::string> ItemsOnly(std::string_view feed, const FeedBytes& read,
                                         const std::vector<int32_t>& items, TXMLp& other) const;

    ILog* log_ = nullptr;
    // Of the last document element walked, as RootName.
    Format format_ = Format::None;
    // How the last feed was read, while its earlier readings are pending, without its text: its
    // size, and the hash of the text it was read as.
    FeedBytes earlierBytes_;
    size_t earlierFeedSize_ = 0;
    size_t earlierTextHash_ = 0;
};

} // namespace tidewell
