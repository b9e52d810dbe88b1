#include "reader/usuperxml.h"

#include "reader/LibxmlSupport.h"
#include "reader/Ports.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tidewell {

namespace {

using xml::Chars;

// ---------------------------------------------------------------------------------------------
// What a browser reads in a feed and XML does not. One such fault anywhere sends libxml2 into
// recovery mode, and libxml2's recovery drops every entity reference after it ("R&amp;D" comes
// out "RD", escaped markup shows as text). Before the parse the text is mended as a browser reads
// HTML, so that the rest of the feed reads as if it were well-formed:
// - a reference to a name of HTML that XML does not define and the document does not declare
//   becomes numeric references to its characters ("&nbsp;", "&eacute;");
// - so does one of HTML's legacy names written without ";" that no letter, digit or "=" follows,
//   as HTML reads them in attribute values: "&copy 2025" and "&nbsp" stand for their characters,
//   "&copy2025" and "?a=1&copy=2" stay as written;
// - a numeric reference without ";" gets one; one to a character that XML forbids is what HTML
//   reads: U+FFFD for 0, a surrogate or a number past Unicode, nothing for a control character;
// - any other "&" is an "&" ("Q&A", "?id=1&page=2", "&name;" of a name no one declares), unless
//   the document type may declare names that are never read (an external subset, a parameter
//   entity);
// - a control character that XML forbids is left out, wherever it stands.
// References stand only in content and attribute values: CDATA sections, comments, processing
// instructions and the document type declaration keep theirs as written.

bool IsXmlEntity(std::string_view name)
{
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// A control character that XML 1.0 does not allow in a document.
bool IsForbiddenControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// A character that XML 1.0 allows a reference to name.
bool IsXmlChar(int64_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Where a name of XML that begins at pos ends: letters, digits, ".", "-", "_", ":" and any
// character past ASCII, not beginning with a digit, "." or "-"; pos when none begins there.
size_t XmlNameEnd(std::string_view text, size_t pos)
{
    const auto inName = [](char c) {
        return IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    };
    if (pos >= text.size() || !inName(text[pos]) || (text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.' ||
        text[pos] == '-')
        return pos;
    while (pos < text.size() && inName(text[pos])) ++pos;
    return pos;
}

// What the document type declares, and whether it may declare names that are never read.
struct Declarations {
    std::vector<std::string_view> names;
    bool unseen = false;  // an external subset, or a parameter entity in the internal one
};

// Where a construct ends: after the first close at or past from, or at the end of the text.
size_t EndOf(std::string_view text, size_t from, std::string_view close)
{
    const size_t at = text.find(close, from);
    return at == std::string_view::npos ? text.size() : at + close.size();
}

// Where the internal subset that starts at pos (after its "[") ends, after its "]"; collects the
// general entities it declares.
size_t InternalSubsetEnd(std::string_view text, size_t pos, Declarations& declared)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ']') return pos + 1;
        if (c == '"' || c == '\'') {
            pos = EndOf(text, pos + 1, std::string_view(&text[pos], 1));
        } else if (text.substr(pos, 4) == "<!--") {
            pos = EndOf(text, pos + 4, "-->");
        } else if (text.substr(pos, 2) == "<?") {
            pos = EndOf(text, pos + 2, "?>");
        } else if (text.substr(pos, 8) == "<!ENTITY") {
            pos += 8;
            while (pos < text.size() && IsBlankByte(text[pos])) ++pos;
            const size_t name = pos;
            while (pos < text.size() && !IsBlankByte(text[pos]) && text[pos] != '%' && text[pos] != '"' &&
                   text[pos] != '\'' && text[pos] != '>')
                ++pos;
            if (pos > name) declared.names.push_back(text.substr(name, pos - name));
        } else {
            // "%" before a name refers to a parameter entity; "<!ENTITY % name" declares one.
            if (c == '%' && XmlNameEnd(text, pos + 1) > pos + 1) declared.unseen = true;
            ++pos;
        }
    }
    return pos;
}

// Where the markup that begins with the "<" at pos ends when it holds no reference to mend (a
// comment, a CDATA section, an instruction, the document type, whose declarations are noted);
// pos + 1 for any other.
size_t SkipMarkup(std::string_view text, size_t pos, Declarations& declared)
{
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) return EndOf(text, pos + 4, "-->");
    if (rest.starts_with("<![CDATA[")) return EndOf(text, pos + 9, "]]>");
    if (rest.starts_with("<?")) return EndOf(text, pos + 2, "?>");
    if (!rest.starts_with("<!DOCTYPE")) return pos + 1;
    for (pos += 9; pos < text.size();) {
        const char c = text[pos];
        if (c == '>') return pos + 1;
        if (c == '"' || c == '\'') {
            pos = EndOf(text, pos + 1, std::string_view(&text[pos], 1));
        } else if (c == '[') {
            pos = InternalSubsetEnd(text, pos + 1, declared);
        } else {
            if (text.substr(pos, 6) == "SYSTEM" || text.substr(pos, 6) == "PUBLIC") declared.unseen = true;
            ++pos;
        }
    }
    return pos;
}

// Numeric references to the characters of a text.
void AppendAsNumbers(std::string_view characters, std::string& out)
{
    for (size_t i = 0, length = 0; i < characters.size(); i += length)
        out += "&#" + std::to_string(DecodeUtf8(characters, i, length)) + ";";
}

// What the "&" at at and the reference it begins become, in with, and where the text goes on, in
// end; false when they stay as written.
bool MendedReference(std::string_view text, size_t at, const Declarations& declared, std::string& with, size_t& end)
{
    with.clear();
    if (at + 1 < text.size() && text[at + 1] == '#') {
        const NumericReferenceDigits read = ReadNumericReferenceDigits(text, at);
        if (read.end > read.begin) {
            const bool semicolon = read.end < text.size() && text[read.end] == ';';
            end = semicolon ? read.end + 1 : read.end;
            // XML writes the "x" in lower case only.
            if (semicolon && (!read.hex || text[at + 2] == 'x') && IsXmlChar(read.number)) return false;
            if (IsXmlChar(read.number))
                with = "&#" + std::to_string(read.number) + ";";
            else if (read.number == 0 || read.number >= 0x20)
                with = "&#65533;";
            return true;
        }
    } else {
        const size_t nameEnd = XmlNameEnd(text, at + 1);
        if (nameEnd > at + 1 && nameEnd < text.size() && text[nameEnd] == ';') {
            const std::string_view name = text.substr(at + 1, nameEnd - at - 1);
            end = nameEnd + 1;
            if (IsXmlEntity(name) || std::ranges::find(declared.names, name) != declared.names.end()) return false;
            if (auto characters = HtmlEntityText(text.substr(at + 1, nameEnd - at))) {
                AppendAsNumbers(*characters, with);
                return true;
            }
            if (declared.unseen) return false;
        }
        size_t legacyEnd = at + 1;
        while (legacyEnd < text.size() && IsAsciiAlnum(text[legacyEnd])) ++legacyEnd;
        if (legacyEnd > at + 1 && (legacyEnd == text.size() || text[legacyEnd] != '='))
            if (auto characters = HtmlEntityText(text.substr(at + 1, legacyEnd - at - 1))) {
                AppendAsNumbers(*characters, with);
                end = legacyEnd;
                return true;
            }
    }
    with = "&amp;";
    end = at + 1;
    return true;
}

// Whether a block at p may hold something to mend: an "&" or a control character.
bool BlockMayNeedMending(const unsigned char* p)
{
    return AnyByteIn(p, [](ByteBlock block) { return (block < 0x20) | (block == '&'); });
}

// Whether the text holds something to mend, a control character or an "&" that begins no
// reference XML reads as it stands; most feeds hold none.
bool NeedsMending(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const Declarations none;
    std::string with;
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
        if (text.size() - pos >= kByteBlock && !BlockMayNeedMending(bytes + pos)) {
            pos += kByteBlock;
            continue;
        }
        const char c = text[pos++];
        if (IsForbiddenControl(c) || (c == '&' && MendedReference(text, pos - 1, none, with, end))) return true;
    }
    return false;
}

// The text mended for XML as above; nothing when it needs no mending.
std::optional<std::string> MendedForXml(std::string_view text)
{
    std::optional<std::string> out;
    if (!NeedsMending(text)) return out;
    Declarations declared;
    std::string with;
    size_t end = 0;
    size_t copied = 0;  // what stands before it is in out
    const auto replace = [&](size_t at, size_t after, std::string_view by) {
        if (!out) out.emplace().reserve(text.size() + 64);
        out->append(text, copied, at - copied);
        out->append(by);
        copied = after;
    };
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (c == '<') {
            for (const size_t markupEnd = SkipMarkup(text, pos, declared); pos < markupEnd; ++pos)
                if (IsForbiddenControl(text[pos])) replace(pos, pos + 1, "");
        } else if (c == '&') {
            if (MendedReference(text, pos, declared, with, end)) replace(pos, end, with);
            pos = end;
        } else {
            if (IsForbiddenControl(c)) replace(pos, pos + 1, "");
            ++pos;
        }
    }
    if (out) out->append(text, copied);
    return out;
}

// A character U+0080 to U+009F as its character of Windows-1252: a feed in Windows-1252 read by
// a mistaken charset, or a "&#150;" that meant Windows-1252's number, gives these, and none is
// text. The five that Windows-1252 leaves undefined stay. true when the text changed.
bool C1AsWindows1252(std::string& text)
{
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find('\xC2'); at != std::string::npos && at + 1 < text.size(); at = text.find('\xC2', at + 1)) {
        const auto next = static_cast<uint8_t>(text[at + 1]);
        if (next < 0x80 || next > 0x9F || Windows1252CodePoint(next) == 0) continue;
        out.append(text, copied, at - copied);
        out += Utf8Of(Windows1252CodePoint(next));
        copied = at + 2;
    }
    if (copied == 0) return false;
    out.append(text, copied);
    text = std::move(out);
    return true;
}

// ---------------------------------------------------------------------------------------------
// libxml2's messages, sorted.

struct ParseErrors {
    std::string first;       // "Line n: message" of the first error
    std::string last;        // of the last one: where libxml2 stops reading, the fault it stopped at
    bool encoding = false;   // the bytes do not decode in the charset in use
};

void CollectError(void* user, xmlErrorPtr error)
{
    auto* errors = static_cast<ParseErrors*>(user);
    if (!error || error->level < XML_ERR_ERROR) return;
    if (error->domain == XML_FROM_I18N || error->domain == XML_FROM_IO || error->code == XML_ERR_UNSUPPORTED_ENCODING ||
        error->code == XML_ERR_UNKNOWN_ENCODING || error->code == XML_ERR_INVALID_ENCODING ||
        (error->message && std::string_view(error->message).find("not proper UTF-8") != std::string_view::npos))
        errors->encoding = true;
    // Namespace slips keep the document well-formed; they are not what made a parse fail.
    if (error->domain == XML_FROM_NAMESPACE) return;
    errors->last = xml::ErrorLine(*error);
    if (errors->first.empty()) errors->first = errors->last;
}

// No network, no entity substitution, no DTD loading or default attributes.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

// stopped: libxml2 stopped reading at a fault before the end of the text, which even recovery
// does not read past (nesting too deep, an entity loop).
xml::DocPtr ReadDocument(std::string_view text, const char* encoding, int options, bool& wellFormed,
                         bool* stopped = nullptr)
{
    xml::CtxtPtr ctxt(xmlNewParserCtxt());
    wellFormed = false;
    if (!ctxt) return nullptr;
    xml::DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, encoding, options));
    wellFormed = doc && ctxt->wellFormed;
    // Recovery turns the reading of events off only where libxml2 halts.
    if (stopped) *stopped = (options & XML_PARSE_RECOVER) && ctxt->disableSAX != 0;
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Node helpers. An element is known by the vocabulary of its namespace, whatever prefix the feed
// writes it with, and by its local name lower-cased.

enum class Vocabulary : uint8_t {
    None,     // no namespace, as RSS 0.9x and 2.0 write theirs
    Rss,      // RSS 1.0's and 0.90's, and RSS 2.0's where it has one
    Rdf,
    Atom03,   // also the prefix "atom:" of no known namespace: a text without a type is HTML
    Atom10,
    Dc,       // Dublin Core
    // Written without a prefix in a namespace that is not the format's, as servers write Atom's on
    // RSS or an address of their own on a channel or an item: the feed's, as feeds were read before
    // their namespaces were, unless one of the format's own elements of the same name stands beside.
    Stray,
    Foreign,  // no feed's, whatever its local name
};

struct KnownNamespace {
    std::string_view Uri;
    Vocabulary Of;
};
constexpr KnownNamespace KnownNamespaces[] = {
    {"http://purl.org/rss/1.0/", Vocabulary::Rss},
    {"http://my.netscape.com/rdf/simple/0.9/", Vocabulary::Rss},
    // RSS 2.0 under the namespaces proposed for it, and under the address of its documentation.
    {"http://backend.userland.com/rss2", Vocabulary::Rss},
    {"http://backend.userland.com/rss", Vocabulary::Rss},
    {"http://blogs.law.harvard.edu/tech/rss", Vocabulary::Rss},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", Vocabulary::Rdf},
    {"http://www.w3.org/2005/Atom", Vocabulary::Atom10},
    {"http://purl.org/atom/ns#", Vocabulary::Atom03},
    {"http://purl.org/dc/elements/1.1/", Vocabulary::Dc},
};

std::optional<Vocabulary> KnownVocabulary(std::string_view uri)
{
    for (const KnownNamespace& known : KnownNamespaces)
        if (uri == known.Uri) return known.Of;
    return std::nullopt;
}

// The prefixes "dc:", "atom:" and "rdf:" are read where the feed left them undeclared or gave them
// an address of its own (Dublin Core's without its last "/"); any other prefix of no known
// namespace is foreign.
Vocabulary VocabularyOfPrefix(std::string_view prefix)
{
    if (EqualsNoCase(prefix, "dc")) return Vocabulary::Dc;
    if (EqualsNoCase(prefix, "atom")) return Vocabulary::Atom03;
    if (EqualsNoCase(prefix, "rdf")) return Vocabulary::Rdf;
    return Vocabulary::Foreign;
}

struct ElementName {
    Vocabulary of = Vocabulary::None;
    std::string_view local;  // lower-cased

    // Elements in no namespace are any format's.
    bool InRss() const { return of == Vocabulary::None || of == Vocabulary::Rss || of == Vocabulary::Stray; }
    bool InAtom() const
    {
        return of == Vocabulary::None || of == Vocabulary::Atom03 || of == Vocabulary::Atom10 || of == Vocabulary::Stray;
    }
    bool InDc() const { return of == Vocabulary::Dc; }
};

// The name as the document writes it, as its undeclared prefix ("" for none), which libxml2 keeps
// in the name, and its local name.
struct WrittenParts {
    std::string_view undeclaredPrefix;
    std::string_view local;
};
WrittenParts PartsOf(const xmlNode* node)
{
    const std::string_view written = node->name ? Chars(node->name) : "";
    const size_t colon = node->ns ? std::string_view::npos : written.find(':');
    if (colon == std::string_view::npos) return {{}, written};
    return {written.substr(0, colon), written.substr(colon + 1)};
}

// The names of what the walk reads once: a stray element of one of them gives way to the format's
// own beside it. Items and entries are many, and each is read.
constexpr std::string_view kReadOnce[] = {
    "title",   "link",   "description", "language", "copyright", "managingeditor", "webmaster", "lastbuilddate",
    "docs",    "image",  "channel",     "author",   "pubdate",   "category",       "info",      "modified",
    "issued",  "summary", "content",    "name",     "url",       "width",          "height",
};
static_assert(std::size(kReadOnce) <= 32);

// The bit of a name read once; 0 for another.
uint32_t ReadOnceBit(std::string_view local)
{
    for (size_t k = 0; k < std::size(kReadOnce); ++k)
        if (EqualsNoCase(local, kReadOnce[k])) return 1u << k;
    return 0;
}

// The name as the document writes it, with its prefix, lower-cased.
std::string WrittenName(const xmlNode* node)
{
    std::string name;
    if (node->ns && node->ns->prefix) name.append(Chars(node->ns->prefix)).append(":");
    if (node->name) name += Chars(node->name);
    for (char& c : name) c = LowerAscii(c);
    return name;
}

bool IsBlankText(const xmlNode* node)
{
    if (node->type != XML_TEXT_NODE || !node->content) return false;
    for (const xmlChar* p = node->content; *p; ++p)
        if (!IsBlankByte(static_cast<char>(*p))) return false;
    return true;
}

bool HasContent(const xmlNode* element)
{
    for (const xmlNode* c = element->children; c; c = c->next)
        if (!IsBlankText(c)) return true;
    return false;
}

void AppendTextContent(const xmlNode* node, std::string& out)
{
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) out += Chars(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            AppendTextContent(c, out);
        }
    }
}

constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

bool InNamespace(const xmlNode* node, std::string_view uri)
{
    return node->ns && node->ns->href && Chars(node->ns->href) == uri;
}

// Elements written out as HTML for the cleaner: by their local names, without their attributes;
// comments, instructions and entity references leave nothing. Text is escaped, so that what it
// escaped is unescaped once: the parse has read its references already. A CDATA section beside
// elements of an RSS text or of Atom's "html" holds HTML, and stays as written; in XHTML it is
// text.
void AppendMarkup(const xmlNode* parent, std::string& out, bool xhtml)
{
    for (const xmlNode* c = parent->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            if (c->type == XML_CDATA_SECTION_NODE && !xhtml) {
                out += Chars(c->content);
                continue;
            }
            for (const char ch : std::string_view(Chars(c->content))) {
                if (ch == '&') out += "&amp;";
                else if (ch == '<') out += "&lt;";
                else if (ch == '>') out += "&gt;";
                else out += ch;
            }
        } else if (c->type == XML_ELEMENT_NODE) {
            // A name that begins with no letter would not read as a tag: its content stays.
            const std::string_view name = c->name ? Chars(c->name) : "";
            const bool tag = !name.empty() && LowerAscii(name[0]) >= 'a' && LowerAscii(name[0]) <= 'z';
            if (tag) out.append("<").append(name).append(">");
            AppendMarkup(c, out, xhtml);
            if (tag) out.append("</").append(name).append(">");
        }
    }
}

// How a text is cleaned: as HTML (RSS, Atom's "html", Atom 0.3), as plain text (Atom's "text"),
// or as HTML that the XHTML of an Atom construct was written out as.
enum class TextKind : uint8_t { Html, Plain, Xhtml };

} // namespace

// One walk over a loaded document: keeps a name buffer and a value buffer for every element.
struct TXMLp::Walker {
    Walker(TXMLp& parser, const xmlNode* root) : p(parser), format(FormatOf(root))
    {
        for (const xmlNs* ns = root->nsDef; ns; ns = ns->next)
            if (!ns->prefix && ns->href) feedsOwn = Chars(ns->href);
    }

    TXMLp& p;
    const Format format;
    std::string name;
    std::string value;
    // How each text read is to be cleaned.
    TextKind titleKind = TextKind::Html;
    std::array<TextKind, kMaxItems> itemTitleKind{};
    std::array<TextKind, kMaxItems> itemDescriptionKind{};
    // Of an item whose title holds elements and reads as HTML: the text of its elements, by which
    // earlier builds read it.
    std::array<std::optional<std::string>, kMaxItems> itemTitleAsText;

    // The default namespace the document element declares: elements in it are the feed's own even
    // where it is not the format's, as where a feed mistypes RSS 1.0's address or writes Atom's on
    // RSS. Another one that is not the format's is stray.
    std::string_view feedsOwn;
    // The vocabularies of the namespace declarations met: a feed has a few, and its elements take
    // turns among them.
    std::array<std::pair<const xmlNs*, Vocabulary>, 8> seen{};
    size_t seenNext = 0;
    // Of the elements that hold a stray child: the names read once (ReadOnceBit) that children of
    // the format's own carry.
    std::unordered_map<const xmlNode*, uint32_t> ownNames;

    // A document element is the format's by its local name where its namespace is the format's or
    // none, or where it is written without a prefix, in whatever namespace.
    static Format FormatOf(const xmlNode* root)
    {
        const auto [undeclaredPrefix, local] = PartsOf(root);
        const bool bare = root->ns && !root->ns->prefix;
        ElementName n{undeclaredPrefix.empty() ? Vocabulary::None : VocabularyOfPrefix(undeclaredPrefix), local};
        if (root->ns) {
            const std::optional<Vocabulary> known = KnownVocabulary(root->ns->href ? Chars(root->ns->href) : "");
            n.of = known ? *known : bare ? Vocabulary::Stray : VocabularyOfPrefix(Chars(root->ns->prefix));
        }
        if (EqualsNoCase(local, "rdf") && n.of == Vocabulary::Rdf) return Format::Rdf;
        if (EqualsNoCase(local, "rss") && (bare || n.InRss())) return Format::Rss;
        if (EqualsNoCase(local, "feed") && (bare || n.InAtom())) return Format::Atom;
        return Format::None;
    }

    // Whether the format reads elements of a known vocabulary written without a prefix as they are.
    bool FormatsOwn(Vocabulary of) const
    {
        if (format == Format::Atom) return of == Vocabulary::Atom03 || of == Vocabulary::Atom10;
        return format == Format::None || of == Vocabulary::Rss;
    }

    Vocabulary VocabularyOf(const xmlNs* ns)
    {
        for (const auto& [declaration, of] : seen)
            if (declaration == ns) return of;
        const Vocabulary of = LookUp(ns);
        seen[seenNext++ % seen.size()] = {ns, of};
        return of;
    }

    Vocabulary LookUp(const xmlNs* ns) const
    {
        const std::string_view uri = ns->href ? Chars(ns->href) : "";
        const std::optional<Vocabulary> known = KnownVocabulary(uri);
        // A prefix names its namespace's vocabulary.
        if (ns->prefix) return known ? *known : VocabularyOfPrefix(Chars(ns->prefix));
        if (known && (FormatsOwn(*known) || *known == Vocabulary::Dc || *known == Vocabulary::Rdf)) return *known;
        if (!feedsOwn.empty() && uri == feedsOwn) return Vocabulary::None;
        return Vocabulary::Stray;
    }

    Vocabulary VocabularyOfNode(const xmlNode* node)
    {
        if (node->ns) return VocabularyOf(node->ns);
        const std::string_view undeclaredPrefix = PartsOf(node).undeclaredPrefix;
        return undeclaredPrefix.empty() ? Vocabulary::None : VocabularyOfPrefix(undeclaredPrefix);
    }

    // Whether a stray element gives way to one of the format's own of the same name beside it,
    // wherever that stands; the names beside are read once for all the stray children of an element.
    bool GivesWay(const xmlNode* node, const ElementName& n)
    {
        if (n.of != Vocabulary::Stray || !node->parent) return false;
        const uint32_t bit = ReadOnceBit(n.local);
        if (bit == 0) return false;
        const auto [at, added] = ownNames.try_emplace(node->parent, 0u);
        if (added)
            for (const xmlNode* c = node->parent->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                const ElementName own{VocabularyOfNode(c), {}};
                if (own.of != Vocabulary::Stray && (format == Format::Atom ? own.InAtom() : own.InRss()))
                    at->second |= ReadOnceBit(PartsOf(c).local);
            }
        return (at->second & bit) != 0;
    }

    // The local name is valid until the next call.
    ElementName Name(const xmlNode* node)
    {
        std::string_view written = node->name ? Chars(node->name) : "";
        // Most names are written in lower case and without a prefix, and are read as they stand.
        const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
        if (std::ranges::none_of(written, [&](char c) { return upper(c) || c == ':'; }))
            return {node->ns ? VocabularyOf(node->ns) : Vocabulary::None, written};
        if (std::ranges::any_of(written, upper)) {
            name.assign(written);
            for (char& c : name) c = LowerAscii(c);
            written = name;
        }
        if (node->ns) return {VocabularyOf(node->ns), written};
        // libxml2 keeps an undeclared prefix in the name.
        const size_t colon = written.find(':');
        if (colon == std::string_view::npos) return {Vocabulary::None, written};
        return {VocabularyOfPrefix(written.substr(0, colon)), written.substr(colon + 1)};
    }

    bool IsRss(const xmlNode* node, std::string_view local)
    {
        const ElementName n = Name(node);
        return n.InRss() && n.local == local && !GivesWay(node, n);
    }

    // The element's text and CDATA, trimmed; nothing when it has a child element.
    std::optional<std::string_view> Value(const xmlNode* node)
    {
        value.clear();
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) return std::nullopt;
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
                value += Chars(c->content);
        }
        return TrimmedView(value);
    }

    void Set(std::string& field, const xmlNode* node) { field.assign(Value(node).value_or(std::string_view())); }

    // A title, an author or a text that holds elements, as feeds send unescaped HTML: an author by
    // the text of its elements too; a title or a text with its elements written out as HTML or,
    // where it is plain text, by their text.
    std::string_view PlainText(const xmlNode* node)
    {
        if (const auto text = Value(node)) return *text;
        value.clear();
        AppendTextContent(node, value);
        return TrimmedView(value);
    }

    // A title of an item (item below 0 for the channel's) read as kind, HTML or plain text.
    std::string_view Title(const xmlNode* node, TextKind kind, int item)
    {
        std::optional<std::string> none;
        std::optional<std::string>& asText = item >= 0 ? itemTitleAsText[static_cast<size_t>(item)] : none;
        asText.reset();
        if (const auto text = Value(node)) return *text;
        if (kind != TextKind::Plain) asText = std::string(PlainText(node));
        return Text(node, kind);
    }

    std::string_view Text(const xmlNode* node, TextKind kind)
    {
        if (kind != TextKind::Xhtml)
            if (const auto text = Value(node)) return *text;
        value.clear();
        if (kind == TextKind::Plain) AppendTextContent(node, value);
        else AppendMarkup(node, value, kind == TextKind::Xhtml);
        return TrimmedView(value);
    }

    // An Atom text construct of a vocabulary by its type: "text" plain text, "html" HTML, "xhtml"
    // the content of its XHTML div; without a type plain text in Atom 1.0, and HTML in Atom 0.3,
    // whose types are media types.
    TextKind ConstructKind(const xmlNode* node, Vocabulary of)
    {
        const std::optional<std::string> type = Attribute(node, "type");
        if (!type) return of == Vocabulary::Atom10 ? TextKind::Plain : TextKind::Html;
        if (*type == "text") return TextKind::Plain;
        return *type == "xhtml" ? TextKind::Xhtml : TextKind::Html;
    }

    // The construct's text, trimmed: XHTML's div written out as HTML.
    std::string_view ConstructText(const xmlNode* node, TextKind kind)
    {
        if (kind == TextKind::Xhtml)
            for (const xmlNode* c = node->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                if (c->name && Chars(c->name) == std::string_view("div") && InNamespace(c, kXhtmlNamespace))
                    node = c;
                break;
            }
        return Text(node, kind);
    }

    // A title construct of an item (item below 0 for the feed's): XHTML and HTML written out as
    // HTML, text by its text.
    void SetTitleConstruct(std::string& field, TextKind& kind, const xmlNode* node, Vocabulary of, int item)
    {
        kind = ConstructKind(node, of);
        if (kind == TextKind::Xhtml) {
            if (item >= 0) itemTitleAsText[static_cast<size_t>(item)].reset();
            field.assign(ConstructText(node, kind));
        } else {
            field.assign(Title(node, kind, item));
        }
    }

    void SetDate(std::string& field, const xmlNode* node)
    {
        if (!NormalizeDate(Value(node).value_or(std::string_view()), field)) field.clear();
    }

    // An attribute without a namespace, or with the prefix given.
    static std::optional<std::string> Attribute(const xmlNode* node, std::string_view attrName,
                                                std::string_view prefix = {})
    {
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            if (!a->name || attrName != Chars(a->name)) continue;
            std::string_view nsPrefix = a->ns && a->ns->prefix ? Chars(a->ns->prefix) : "";
            if (nsPrefix != prefix) continue;
            std::string text;
            for (const xmlNode* c = a->children; c; c = c->next)
                if (c->type == XML_TEXT_NODE && c->content) text += Chars(c->content);
            return text;
        }
        return std::nullopt;
    }

    // Whether libxml2 stopped reading inside the element: the read stopped, and the element and
    // every one around it are the last of their parents. Such an item lacks its end and is left
    // out, to be stored whole once the feed reads whole.
    bool Unfinished(const xmlNode* node) const
    {
        if (p.InPartError.empty()) return false;
        for (; node && node->type == XML_ELEMENT_NODE; node = node->parent)
            if (node->next) return false;
        return true;
    }

    void Channel(const xmlNode* node)
    {
        const ElementName n = Name(node);
        const std::string_view l = n.local;
        if (GivesWay(node, n)) return;
        if (n.InRss()) {
            if (l == "title") p.Title.assign(Title(node, TextKind::Html, -1));
            else if (l == "link") Set(p.Link, node);
            else if (l == "description") p.Description.assign(Text(node, TextKind::Html));
            else if (l == "language") Set(p.Language, node);
            else if (l == "copyright") Set(p.Copyright, node);
            else if (l == "managingeditor") Set(p.ManagingEditor, node);
            else if (l == "webmaster") Set(p.WebMaster, node);
            else if (l == "lastbuilddate") SetDate(p.LastBuildDate, node);
            else if (l == "docs") Set(p.Docs, node);
            else if (l == "image") Image(node);
            else if (l == "item" && p.ItemCount < kMaxItems && !Unfinished(node)) Item(node, p.ItemCount++);
        } else if (n.InDc()) {
            if (l == "language") Set(p.Language, node);
            else if (l == "date") SetDate(p.LastBuildDate, node);
        }
    }

    void Image(const xmlNode* image)
    {
        for (const xmlNode* c = image->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            const ElementName n = Name(c);
            if (!n.InRss() || GivesWay(c, n)) continue;
            const std::string_view l = n.local;
            if (l == "title") Set(p.ImageTitle, c);
            else if (l == "url") Set(p.ImageUrl, c);
            else if (l == "link") Set(p.ImageLink, c);
            else if (l == "description") Set(p.ImageDescription, c);
            else if (l == "width") Set(p.ImageWidth, c);
            else if (l == "height") Set(p.ImageHeight, c);
        }
    }

    void Item(const xmlNode* item, int i)
    {
        for (const xmlNode* c = item->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            const ElementName n = Name(c);
            const std::string_view l = n.local;
            if (GivesWay(c, n)) continue;
            if (n.InRss()) {
                if (l == "title") p.ItemTitle[i].assign(Title(c, TextKind::Html, i));
                else if (l == "link") Set(p.ItemLink[i], c);
                else if (l == "author") p.ItemAuthor[i].assign(PlainText(c));
                else if (l == "pubdate") SetDate(p.ItemPubDate[i], c);
                else if (l == "description") p.ItemDescription[i].assign(Text(c, TextKind::Html));
                else if (l == "category") Set(p.ItemCategory[i], c);
            } else if (n.InDc()) {
                // The item's own author and date win over Dublin Core's, whatever their order.
                if (l == "creator") {
                    if (p.ItemAuthor[i].empty()) p.ItemAuthor[i].assign(PlainText(c));
                } else if (l == "date") {
                    if (p.ItemPubDate[i].empty()) SetDate(p.ItemPubDate[i], c);
                } else if (l == "subject") Set(p.ItemCategory[i], c);
            }
        }
    }

    void AtomRoot(const xmlNode* node)
    {
        const ElementName n = Name(node);
        if (!n.InAtom() || GivesWay(node, n)) return;
        const std::string_view l = n.local;
        if (l == "title") SetTitleConstruct(p.Title, titleKind, node, n.of, -1);
        else if (l == "link") {
            if (auto href = Attribute(node, "href")) p.Link = *href;
        } else if (l == "info") {
            p.Description.clear();
            AppendTextContent(node, p.Description);
        } else if (l == "modified") SetDate(p.LastBuildDate, node);
        else if (l == "copyright") Set(p.Copyright, node);
        else if (l == "entry" && p.ItemCount < kMaxItems && !Unfinished(node)) Entry(node, p.ItemCount++);
    }

    void Entry(const xmlNode* entry, int i)
    {
        for (const xmlNode* c = entry->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            const ElementName n = Name(c);
            const std::string_view l = n.local;
            if (GivesWay(c, n)) continue;
            if (n.InAtom()) {
                if (l == "title") SetTitleConstruct(p.ItemTitle[i], itemTitleKind[i], c, n.of, i);
                else if (l == "link") {
                    if (auto href = Attribute(c, "href")) {
                        std::string_view h = TrimmedView(*href);
                        if (!h.empty()) p.ItemLink[i].assign(h);
                    }
                } else if (l == "author") {
                    p.ItemAuthor[i].clear();
                    for (const xmlNode* a = c->children; a; a = a->next) {
                        if (a->type != XML_ELEMENT_NODE) continue;
                        const ElementName an = Name(a);
                        if (an.InAtom() && an.local == "name" && !GivesWay(a, an)) Set(p.ItemAuthor[i], a);
                    }
                } else if (l == "issued") SetDate(p.ItemPubDate[i], c);
                else if (l == "summary" || l == "content") {
                    const TextKind kind = ConstructKind(c, n.of);
                    const std::string_view v = ConstructText(c, kind);
                    if (!v.empty()) {
                        p.ItemDescription[i].assign(v);
                        itemDescriptionKind[i] = kind;
                    }
                    if (p.Language.empty())
                        if (auto lang = Attribute(c, "lang", "xml")) p.Language = *lang;
                } else if (l == "category") Set(p.ItemCategory[i], c);
            } else if (n.InDc() && l == "subject") {
                Set(p.ItemCategory[i], c);
            }
        }
    }
};

namespace {

// Whether CleanHtmlText could change the text: it needs an entity or a tag, a control
// character, two blanks in a row, or a blank at an end. Most titles and many descriptions of
// real feeds need none, and the parse of a feed must stay close to libxml2's own time.
bool NeedsCleaning(std::string_view s)
{
    if (s.empty()) return false;
    if (IsBlankByte(s.front()) || IsBlankByte(s.back())) return true;
    // Eight bytes at a time: a zero byte in x shows in ZeroBytes(x) (exactly, per byte).
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull, kLow7 = ~kHigh;
    auto zeroBytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
    auto below32 = [](uint64_t x) { return (x - 0x20 * kOnes) & ~x & kHigh; };
    uint64_t previousBlank = 0;  // the last byte of the previous word was a blank
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (below32(w) || zeroBytes(w ^ ('&' * kOnes)) || zeroBytes(w ^ ('<' * kOnes))) return true;
        uint64_t blanks = zeroBytes(w ^ (' ' * kOnes));
        // Byte k of the word holds text byte i + k (little-endian): adjacent blanks overlap when
        // shifted by one byte.
        if ((blanks & (blanks << 8)) || (previousBlank && (blanks & 0x80))) return true;
        previousBlank = blanks >> 63;
    }
    char previous = previousBlank ? ' ' : 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '&' || c == '<' || static_cast<unsigned char>(c) < ' ' || (c == ' ' && previous == ' ')) return true;
        previous = c;
    }
    return false;
}

void Clean(std::string& field, TextKind kind)
{
    if (NeedsCleaning(field)) field = kind == TextKind::Plain ? CleanPlainText(field) : CleanHtmlText(field);
}

// An item's title, and the titles earlier builds' cleanings gave it where they differ: items
// stored then keep those, and the duplicate check must still know them. Those builds read every
// title as HTML, and an XHTML one as no text.
void CleanTitle(std::string& title, TextKind kind, std::vector<std::string>& earlier)
{
    // U+0080 to U+009F begin with the byte 0xC2.
    if (title.find('\xC2') == std::string::npos && !NeedsCleaning(title)) return;
    std::string read = title;
    const bool c1 = C1AsWindows1252(title);
    if (!c1 && !NeedsCleaning(title)) return;
    Clean(title, kind);
    const auto keep = [&](std::string before) {
        if (before != title && std::ranges::find(earlier, before) == earlier.end()) earlier.push_back(std::move(before));
    };
    if (kind != TextKind::Xhtml) {
        keep(EarlierCleanHtmlText(read));
        keep(PreviousCleanHtmlText(read));
    }
    // Until C1 characters were read as Windows-1252 they stayed.
    if (c1) {
        Clean(read, kind);
        keep(std::move(read));
    }
}

// An item's title that holds elements, written out as HTML, and the titles earlier builds gave it by
// the text of its elements alone, with their own earlier cleanings.
void CleanTitle(std::string& title, TextKind kind, std::vector<std::string>& earlier,
                std::optional<std::string>& asText)
{
    if (!asText) {
        CleanTitle(title, kind, earlier);
        return;
    }
    std::vector<std::string> before;
    CleanTitle(*asText, kind, before);
    C1AsWindows1252(title);
    Clean(title, kind);
    before.insert(before.begin(), std::move(*asText));
    for (std::string& other : before)
        if (other != title && std::ranges::find(earlier, other) == earlier.end()) earlier.push_back(std::move(other));
}

// An item's text keeps its paragraphs and list items as lines.
void CleanLines(std::string& field, TextKind kind)
{
    if (NeedsCleaning(field)) field = kind == TextKind::Plain ? CleanPlainLines(field) : CleanHtmlLines(field);
}

} // namespace

TXMLp::TXMLp(ILog* log) : log_(log)
{
    xml::InitLibxmlOnce();
    Reset();
}

void TXMLp::Reset()
{
    ErrorCode = 0;
    ErrorText.clear();
    Version.clear();
    FeedType.clear();
    for (std::string* f : {&Title, &Link, &Description, &Language, &Copyright, &ManagingEditor, &WebMaster,
                           &LastBuildDate, &Docs, &ImageTitle, &ImageLink, &ImageUrl, &ImageDescription,
                           &ImageHeight, &ImageWidth})
        f->clear();
    // Items past the count are empty already.
    for (int i = 0; i < ItemCount; ++i) {
        ItemExists[i] = 0;
        ItemChecksum[i] = 0;
        ItemTitle[i].clear();
        ItemEarlierTitles[i].clear();
        ItemLink[i].clear();
        ItemAuthor[i].clear();
        ItemPubDate[i].clear();
        ItemDescription[i].clear();
        ItemCategory[i].clear();
    }
    ItemCount = 0;
    HasAuthor = HasPubDate = HasCategory = false;
    earlierBytes_ = {};
}

void TXMLp::Parse() { ParseString(XMLText); }

void TXMLp::KnowAddress(std::string_view address, std::string_view languageId)
{
    Fallback = FallbackCharset(address, languageId);
    FallbackOfCountry = !CountryCharset(address).empty();
    CountryLanguages = tidewell::CountryLanguages(address);
}

void TXMLp::ParseString(std::string_view text, std::string_view contentType, std::string_view lastCharset,
                        std::string_view earlierCharsets)
{
    ParsedOk = true;
    RecoveryError.clear();
    InPartError.clear();
    Windows1252Bytes.clear();
    UndefinedBytesLeftOut.clear();
    BytesReadAsReplacement.clear();
    earlierBytes_ = {};
    ReadBefore.clear();
    if (TooLarge(text)) return;
    const std::string answered = CharsetOfContentType(contentType);
    FeedBytes bytes =
        ReadFeedBytes(text, {answered, lastCharset, earlierCharsets, Fallback, FallbackOfCountry, CountryLanguages});
    ReadBefore = std::move(bytes.ReadBefore);
    ParseBytes(text, bytes);
    if (ParsedOk && ItemCount > 0 && !bytes.EarlierReadings.empty()) {
        // The text read is known by its hash: a reading that gives the very same text needs no
        // parse, and a feed's text is kept nowhere twice.
        earlierFeedSize_ = text.size();
        earlierTextHash_ = std::hash<std::string_view>()(bytes.Text(text));
        bytes.Changed.reset();
        earlierBytes_ = std::move(bytes);
    }
    if (log_)
        for (const std::string& note : DebugNotes()) log_->AddLog(1, note);
}

// libxml2 counts a text's bytes in an int; mending may lengthen it.
bool TXMLp::TooLarge(std::string_view text)
{
    if (text.size() <= static_cast<size_t>(INT32_MAX)) return false;
    ErrorCode = 1;
    ErrorText = "Line 1: Document larger than 2 GiB";
    ParsedOk = false;
    return true;
}

void TXMLp::ParseBytes(std::string_view feed, const FeedBytes& bytes)
{
    InPartError.clear();
    Windows1252Bytes = bytes.Windows1252Bytes;
    UndefinedBytesLeftOut = bytes.LeftOut;
    BytesReadAsReplacement = bytes.Replaced;
    std::string_view text = bytes.Text(feed);
    std::optional<std::string> mended;
    if (bytes.MarkupIsAscii && (mended = MendedForXml(text))) text = *mended;
    if (TooLarge(text)) return;
    const char* encoding = bytes.Encoding.empty() ? nullptr : bytes.Encoding.c_str();
    const int options = bytes.IgnoreDeclaration ? kParseOptions | XML_PARSE_IGNORE_ENC : kParseOptions;

    ParseErrors errors;
    xml::DocPtr doc;
    {
        xml::ErrorCapture capture(&errors, &CollectError);
        bool wellFormed = false;
        doc = ReadDocument(text, encoding, options, wellFormed);
        if (!wellFormed) {
            doc.reset();
            // Feeds in the wild are often not well-formed; recovery is tried unless the bytes
            // themselves do not decode.
            if (!errors.encoding) {
                ParseErrors recoveryErrors;
                xmlSetStructuredErrorFunc(&recoveryErrors, &CollectError);
                bool stopped = false;
                xml::DocPtr recovered =
                    ReadDocument(text, encoding, options | XML_PARSE_RECOVER, wellFormed, &stopped);
                xmlNode* root = recovered ? xmlDocGetRootElement(recovered.get()) : nullptr;
                if (root && !recoveryErrors.encoding && Walker::FormatOf(root) != Format::None) {
                    doc = std::move(recovered);
                    if (stopped) InPartError = recoveryErrors.last.empty() ? std::string("stopped") : recoveryErrors.last;
                }
            }
            if (doc) RecoveryError = errors.first.empty() ? std::string("not well-formed") : errors.first;
        }
    }
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        ErrorText = errors.first.empty() ? std::string("Line 1: Document is empty") : errors.first;
        ErrorCode = 1;
        ParsedOk = false;
        return;
    }
    Encoding = bytes.EncodingFromDocument && doc->encoding ? std::string(Chars(doc->encoding)) : bytes.Reported;
    XmlVersion = bytes.XmlVersion;
    Walk(doc.get());
    if (ErrorCode > 0) ParsedOk = false;
}

bool TXMLp::EarlierReadingsPending() const { return !earlierBytes_.EarlierReadings.empty(); }

bool TXMLp::IsFeed() const { return ParsedOk && format_ != Format::None; }

// An item stored while an earlier build read the feed otherwise keeps the title that reading gave
// it, and is known by that one too. The items are the same ones in the same order whatever the
// reading, as their markup is ASCII; a reading that gives other items, or none, names nothing. A
// reading that gives the very text read already is not parsed again. A reading whose text differs
// only where the walk reads it alike still has titles of its own: the earlier builds' cleanings of
// its text, such as its C1 characters as they stood.
namespace {

// Where the elements of a local name (of any prefix) stand in a text whose markup is ASCII, from
// "<" to past ">", in document order; comments, CDATA sections, declarations and processing
// instructions are passed over. A text this scan misreads is caught by its caller.
std::vector<std::pair<size_t, size_t>> ElementRanges(std::string_view text, std::string_view local)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    std::string_view open;  // the name of the element open
    size_t start = 0;
    int depth = 0;
    const auto skip = [&](size_t from, std::string_view end) {
        const size_t at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    for (size_t pos = text.find('<'); pos < text.size(); pos = text.find('<', pos)) {
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            pos = skip(pos + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            pos = skip(pos + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            pos = skip(pos + 2, "?>");
        } else if (rest.starts_with("<!")) {
            pos += 2;
        } else {
            const bool closing = rest.starts_with("</");
            size_t end = pos + (closing ? 2 : 1);
            const size_t nameStart = end;
            while (end < text.size() && !IsBlankByte(text[end]) && text[end] != '>' && text[end] != '/') ++end;
            const std::string_view name = text.substr(nameStart, end - nameStart);
            const size_t colon = name.rfind(':');
            const std::string_view nameLocal = colon == std::string_view::npos ? name : name.substr(colon + 1);
            const size_t gt = text.find('>', end);
            if (gt == std::string_view::npos) break;
            if (EqualsNoCase(nameLocal, local)) {
                const bool empty = !closing && text[gt - 1] == '/';
                if (closing) {
                    if (depth > 0 && name == open && --depth == 0) ranges.emplace_back(start, gt + 1);
                } else if (depth == 0 && empty) {
                    ranges.emplace_back(pos, gt + 1);
                } else if (depth == 0) {
                    open = name, start = pos, depth = 1;
                } else if (name == open && !empty) {
                    ++depth;
                }
            }
            pos = gt + 1;
        }
    }
    return ranges;
}

} // namespace

// The text of the feed cut down to the items given (indices in document order, ascending), its
// head and its tail kept: an earlier reading of a few items' titles costs their parse alone.
// Nothing where the cut cannot be trusted: a text read in recovery mode or only in part, whose
// markup is not ASCII, or whose items the scan does not find as the parse did.
std::optional<std::string> TXMLp::ItemsOnly(std::string_view feed, const FeedBytes& read,
                                            const std::vector<int32_t>& items, TXMLp& other) const
{
    if (items.empty() || static_cast<int>(items.size()) >= ItemCount || !read.MarkupIsAscii ||
        !RecoveryError.empty() || !InPartError.empty())
        return std::nullopt;
    const auto ranges = ElementRanges(feed, format_ == Format::Atom ? "entry" : "item");
    if (ranges.size() < static_cast<size_t>(ItemCount)) return std::nullopt;
    std::string cut(feed.substr(0, ranges.front().first));
    for (const int32_t i : items) cut.append(feed.substr(ranges[i].first, ranges[i].second - ranges[i].first));
    cut.append(feed.substr(ranges[ItemCount - 1].second));
    // The cut read as the feed was must give those items and their titles.
    other.ParsedOk = true;
    other.Reset();
    other.ParseBytes(cut, ReadFeedBytesAs(cut, read.Reading));
    if (!other.ParsedOk || other.ItemCount != static_cast<int>(items.size()) || !other.RecoveryError.empty())
        return std::nullopt;
    for (size_t k = 0; k < items.size(); ++k)
        if (other.ItemTitle[k] != ItemTitle[items[k]]) return std::nullopt;
    return cut;
}

void TXMLp::KnowEarlierReadings(std::string_view feed, std::vector<int32_t> items)
{
    if (!EarlierReadingsPending()) return;
    const FeedBytes read = std::move(earlierBytes_);
    earlierBytes_ = {};
    if (feed.size() != earlierFeedSize_) return;
    std::ranges::sort(items);
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::erase_if(items, [&](int32_t i) { return i < 0 || i >= ItemCount; });
    auto other = std::make_unique<TXMLp>();
    const std::optional<std::string> cut = ItemsOnly(feed, read, items, *other);
    const std::string_view text = cut ? std::string_view(*cut) : feed;
    // The reading already made, by the hash of its text: another that gives the same text needs
    // no parse.
    const size_t readHash =
        cut ? std::hash<std::string_view>()(ReadFeedBytesAs(text, read.Reading).Text(text)) : earlierTextHash_;
    for (const FeedReading& reading : read.EarlierReadings) {
        const FeedBytes bytes = ReadFeedBytesAs(text, reading);
        if (bytes.Utf8 && read.Utf8 && std::hash<std::string_view>()(bytes.Text(text)) == readHash) continue;
        other->ParsedOk = true;
        other->Reset();
        other->ParseBytes(text, bytes);
        const int count = cut ? static_cast<int>(items.size()) : ItemCount;
        if (!other->ParsedOk || other->ItemCount != count) continue;
        for (int k = 0; k < count; ++k) {
            const int i = cut ? items[k] : k;
            std::vector<std::string>& earlier = ItemEarlierTitles[i];
            const auto keep = [&](const std::string& title) {
                if (title != ItemTitle[i] && std::ranges::find(earlier, title) == earlier.end()) earlier.push_back(title);
            };
            keep(other->ItemTitle[k]);
            for (const std::string& title : other->ItemEarlierTitles[k]) keep(title);
        }
    }
}

std::vector<std::string> TXMLp::DebugNotes() const
{
    std::vector<std::string> notes;
    if (!Windows1252Bytes.empty()) notes.push_back("Feed not proper UTF-8, bytes read as Windows-1252: " + Windows1252Bytes);
    if (!UndefinedBytesLeftOut.empty())
        notes.push_back("Feed bytes its charset leaves undefined were left out: " + UndefinedBytesLeftOut);
    if (!BytesReadAsReplacement.empty())
        notes.push_back("Feed bytes that begin no character of its charset were read as U+FFFD: " +
                        BytesReadAsReplacement);
    if (!RecoveryError.empty()) notes.push_back("Feed not well-formed, read in recovery mode: " + RecoveryError);
    return notes;
}

void TXMLp::Walk(void* document)
{
    auto* doc = static_cast<xmlDoc*>(document);
    xmlNode* root = xmlDocGetRootElement(doc);
    Walker w(*this, root);
    format_ = w.format;
    if (format_ == Format::Rss) RootName = "rss";
    else if (format_ == Format::Rdf) RootName = "rdf:rdf";
    else if (format_ == Format::Atom) RootName = "feed";
    else RootName = WrittenName(root);
    Reset();
    try {
        if (!HasContent(root)) {
            ErrorCode = 2;
            ErrorText = "No content";
            return;
        }
        if (auto version = Walker::Attribute(root, "version")) Version = *version;
        if (format_ == Format::Rss || format_ == Format::Rdf) {
            FeedType = (format_ == Format::Rss ? "RSS " : "RDF ") + Version;
            const xmlNode* channel = nullptr;
            for (const xmlNode* c = root->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && w.IsRss(c, "channel")) channel = c;
            if (!channel) {
                ErrorCode = 3;
                ErrorText = "Not found feed info";
            } else {
                for (const xmlNode* c = channel->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE) w.Channel(c);
                // RDF keeps its items and image beside the channel; some RSS its items.
                for (const xmlNode* c = channel->next; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && (format_ == Format::Rdf || w.IsRss(c, "item"))) w.Channel(c);
            }
        } else if (format_ == Format::Atom) {
            FeedType = "ATOM " + Version;
            if (auto lang = Walker::Attribute(root, "lang", "xml")) Language = *lang;
            for (const xmlNode* c = root->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) w.AtomRoot(c);
        }

        for (std::string* f : {&Title, &Link, &Description, &Language, &Copyright, &ManagingEditor, &WebMaster, &Docs,
                               &ImageTitle, &ImageLink, &ImageUrl, &ImageDescription, &ImageHeight, &ImageWidth})
            C1AsWindows1252(*f);
        Clean(Title, w.titleKind);
        for (std::string* f : {&Description, &ImageTitle, &ImageDescription}) Clean(*f, TextKind::Html);
        for (int i = 0; i < ItemCount; ++i) {
            for (std::string* f : {&ItemLink[i], &ItemAuthor[i], &ItemDescription[i], &ItemCategory[i]})
                C1AsWindows1252(*f);
            CleanTitle(ItemTitle[i], w.itemTitleKind[i], ItemEarlierTitles[i],
                       w.itemTitleAsText[static_cast<size_t>(i)]);
            CleanLines(ItemDescription[i], w.itemDescriptionKind[i]);
            HasAuthor = HasAuthor || !ItemAuthor[i].empty();
            HasPubDate = HasPubDate || !ItemPubDate[i].empty();
            HasCategory = HasCategory || !ItemCategory[i].empty();
        }
    } catch (const std::exception& e) {
        ErrorCode = 4;
        ErrorText = e.what();
    }
    FeedType = std::string(TrimmedView(FeedType));
}

// ---------------------------------------------------------------------------------------------
// Dates

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysIn(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cursor over the date text for the RFC 822 reader.
struct DateReader {
    std::string_view s;
    size_t pos = 0;

    void SkipBlanks()
    {
        while (pos < s.size() && IsBlankByte(s[pos])) ++pos;
    }
    bool AtEnd() const { return pos >= s.size(); }
    bool Accept(char c)
    {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    std::string_view Word()
    {
        size_t start = pos;
        while (pos < s.size() && ((s[pos] >= 'A' && s[pos] <= 'Z') || (s[pos] >= 'a' && s[pos] <= 'z'))) ++pos;
        return s.substr(start, pos - start);
    }
    // 1 to maxDigits digits, not followed by another; -1 otherwise.
    int Number(int maxDigits, int* digits = nullptr)
    {
        int count = 0;
        int n = Digits(maxDigits, &count);
        if (digits) *digits = count;
        if (count == 0 || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return -1;
        return n;
    }
    // Up to maxDigits digits, whatever follows.
    int Digits(int maxDigits, int* count)
    {
        int n = 0;
        *count = 0;
        while (pos < s.size() && *count < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
            n = n * 10 + (s[pos++] - '0');
            ++*count;
        }
        return n;
    }
};

constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
constexpr std::string_view kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// A word of at least three letters that begins one of the names, in any case.
int NameIndex(std::string_view word, const std::string_view* names, int count)
{
    if (word.size() < 3) return -1;
    for (int i = 0; i < count; ++i)
        if (word.size() <= names[i].size() && EqualsNoCase(word, names[i].substr(0, word.size()))) return i;
    return -1;
}

// The zone's offset from UTC in minutes.
std::optional<int> ZoneOffset(DateReader& r)
{
    r.SkipBlanks();
    if (r.AtEnd() || r.s[r.pos] == '(') return 0;
    if (r.s[r.pos] == '+' || r.s[r.pos] == '-') {
        int sign = r.s[r.pos++] == '-' ? -1 : 1;
        int digits = 0;
        int hours = r.Digits(2, &digits);
        if (digits != 2) return std::nullopt;
        r.Accept(':');
        int minutes = r.Number(2, &digits);
        if (minutes < 0 || digits != 2 || hours > 23 || minutes > 59) return std::nullopt;
        return sign * (hours * 60 + minutes);
    }
    static const struct {
        std::string_view name;
        int hours;
    } kZones[] = {{"gmt", 0},  {"ut", 0},   {"utc", 0},  {"z", 0},   {"est", -5}, {"edt", -4}, {"cst", -6},
                  {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    std::string_view word = r.Word();
    for (const auto& z : kZones)
        if (EqualsNoCase(word, z.name)) return z.hours * 60;
    return std::nullopt;
}

// [day name[,]] day month year hh:mm[:ss] [zone] [(comment)]
std::optional<int64_t> ReadRfc822(std::string_view text)
{
    DateReader r{text};
    r.SkipBlanks();
    size_t save = r.pos;
    std::string_view word = r.Word();
    if (!word.empty()) {
        if (NameIndex(word, kDays, 7) < 0) return std::nullopt;
        r.SkipBlanks();
        r.Accept(',');
    } else {
        r.pos = save;
    }
    r.SkipBlanks();
    int day = r.Number(2);
    if (day < 1) return std::nullopt;
    r.SkipBlanks();
    r.Accept('-');
    r.SkipBlanks();
    int month = NameIndex(r.Word(), kMonths, 12) + 1;
    if (month < 1) return std::nullopt;
    r.SkipBlanks();
    r.Accept('-');
    r.SkipBlanks();
    int digits = 0;
    int year = r.Number(4, &digits);
    if (year < 0 || (digits != 2 && digits != 4)) return std::nullopt;
    if (digits == 2) year += year < 50 ? 2000 : 1900;
    if (year < 1 || day > DaysIn(year, month)) return std::nullopt;
    r.SkipBlanks();
    int hour = r.Number(2);
    if (hour < 0 || !r.Accept(':')) return std::nullopt;
    int minute = r.Number(2);
    if (minute < 0) return std::nullopt;
    int second = 0;
    if (r.Accept(':')) {
        second = r.Number(2);
        if (second < 0) return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (second == 60) second = 59;  // a leap second
    std::optional<int> zone = ZoneOffset(r);
    if (!zone) return std::nullopt;
    r.SkipBlanks();
    if (r.Accept('(')) {
        if (text.find(')', r.pos) == std::string_view::npos) return std::nullopt;
        r.pos = text.find(')', r.pos) + 1;
        r.SkipBlanks();
    }
    if (!r.AtEnd()) return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second - static_cast<int64_t>(*zone) * 60;
}

} // namespace

bool TXMLp::NormalizeDate(std::string_view text, std::string& stamp)
{
    std::string_view t = TrimmedView(text);
    stamp.clear();
    if (t.empty()) {
        stamp = "18991230000000";
        return true;
    }
    // ISO 8601: the digits are taken as they stand, the zone is ignored.
    if (t.size() > 10 && t[10] == 'T' && t[4] == '-') {
        for (auto [from, length] : {std::pair{0u, 4u}, {5u, 2u}, {8u, 2u}, {11u, 2u}, {14u, 2u}, {17u, 2u}})
            if (from < t.size()) stamp.append(t.substr(from, length));
        return true;
    }
    std::optional<int64_t> utc = ReadRfc822(t);
    if (!utc) return false;
    time_t seconds = static_cast<time_t>(*utc);
    std::tm local{};
    if (!localtime_r(&seconds, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999) return false;
    stamp.resize(14);
    auto put = [&](size_t at, int value, int digits) {
        for (int k = digits - 1; k >= 0; --k, value /= 10) stamp[at + static_cast<size_t>(k)] = static_cast<char>('0' + value % 10);
    };
    put(0, local.tm_year + 1900, 4);
    put(4, local.tm_mon + 1, 2);
    put(6, local.tm_mday, 2);
    put(8, local.tm_hour, 2);
    put(10, local.tm_min, 2);
    put(12, local.tm_sec, 2);
    return true;
}

} // namespace tidewell
