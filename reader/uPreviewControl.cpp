/*
 * Turns an item's downloaded web page into a small HTML preview and keeps it in a file.
 * PageScanner::Scan cuts the page into tags and text and hands them to OnTag and OnText;
 * PreviewScanner, the handler here, gathers the body's text, line breaks, emphasis and links into
 * Body and the page's charset into Charset. BuildPreview runs that scan, tidies the result,
 * settles the charset, brings the title into the page's bytes, highlights it and wraps everything
 * in a head and a header. The file functions at the end derive the path from the item's id and
 * write the text as given.
 */
#include "reader/uPreviewControl.h"

#include "platform/Files.h"
#include "reader/TextView.h"
#include "reader/cpconvert.h"
#include "reader/uhttplib.h"


namespace tidewell {

namespace {

constexpr std::string_view ScriptEnd = "</script";

bool AtScriptEnd(std::string_view page, size_t pos)
{
    return StartsWithNoCase(page.substr(pos), ScriptEnd);
}

// Replaces from by to until from no longer occurs.
void ReplaceUntilGone(std::string& text, std::string_view from, std::string_view to)
{
    while (text.find(from) != std::string::npos) ReplaceEvery(text, from, to);
}

// The charset a tag or a Content-Type names after "charset": letters, digits, "-", "_", "."
// and ":" only; "" when it names none.
std::string CharsetName(std::string_view lowerText)
{
    // The search is for lower case, so callers pass text that went through TagKey. "text/html;
    // charset=utf-8" has "charset" at 11; the rest is "=utf-8", and the name comes out as "utf-8".
    // BuildPreview puts the name unescaped into a quoted attribute, so the characters let through
    // below must not come to include a quote or an angle bracket.
    const size_t at = lowerText.find("charset");
    if (at == std::string_view::npos) return {};
    std::string_view rest = lowerText.substr(at + 7);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '=' || rest.front() == '"' || rest.front() == '\''))
        rest.remove_prefix(1);
    std::string name;
    for (char c : rest) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':')) break;
        name += c;
    }
    return name;
}

// The page's text between tags: line ends and tabs as blanks, "&nbsp;" as a blank, runs of
// blanks as one. Other entities stay entities, which mean the same in every charset.
std::string BodyText(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    ReplaceEvery(s, "&nbsp;", " ");
    size_t out = 0;
    // Compacts in place: out never runs ahead of i, so no unread character is overwritten. "a",
    // three blanks, "b" becomes "a b". One leading blank is kept, because it may part this text
    // from a word before the tag.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != ' ' || out == 0 || s[out - 1] != ' ') s[out++] = s[i];
    s.resize(out);
    return s;
}

bool IsOneOf(std::string_view t, std::initializer_list<std::string_view> tags)
{
    for (std::string_view tag : tags)
        if (t == tag) return true;
    return false;
}

// Whether a tag breaks the preview's line: the start and the end of every block (IsHtmlBlock),
// "br" in any form, and the end of a table cell.
bool BreaksLine(std::string_view tag)
{
    bool closing = false;
    const std::string name = HtmlTagName(tag, closing);
    return IsHtmlBlock(name) || (name == "td" && closing);
}

class PreviewScanner final : public PageScanner {
public:
    // Only a reference to base is kept, so the string must outlive the scanner.
    explicit PreviewScanner(const std::string& base) : base_(base) {}

    std::string Body;
    std::string Charset;

protected:
    void OnText(std::string_view text) override
    {
        if (inBody_ && !InScript) Body += BodyText(text);
    }

    // A charset is looked for before the test for the body, since the tag naming it usually stands
    // in the head; the first one found wins. Outside the body a tag adds nothing to the preview.
    // inLink_ lets one link be open at a time: a link tag inside an open link is passed over, and
    // "/a" is copied only when its start was.
    void OnTag(std::string_view tag) override
    {
        const std::string t = TagKey(tag);
        if (t.starts_with("body"))
            inBody_ = true;
        else if (t.starts_with("/body"))
            inBody_ = false;
        if (Charset.empty() && t.find("charset") != std::string::npos) Charset = CharsetName(t);
        if (!inBody_) return;
        if (t.starts_with("a ") && !inLink_ && t.find("javascript") == std::string::npos) {
            // The address is taken from the tag as written, not from t, whose lower case would
            // change paths that depend on case.
            const auto address = LinkAddress(tag, base_);
            if (address && IsOpenableScheme(*address)) {
                Body += "<a href=\"" + HtmlEncode(*address) + "\">";
                inLink_ = true;
            }
        } else if (t == "/a" && inLink_) {
            Body += "</a>";
            inLink_ = false;
        }
        if (t.find("script ") != std::string::npos) InScript = true;
        if (t.find("/script") != std::string::npos) InScript = false;
        if (BreaksLine(t))
            Body += "<br>";
        else if (IsOneOf(t, {"b", "/b", "strong", "/strong", "i", "/i", "em", "/em"}))
            Body += "<" + t + ">";
    }

private:
    const std::string& base_;
    bool inBody_ = false;
    bool inLink_ = false;
};

void TidyBody(std::string& body)
{
    // Blanks around breaks go first, so that breaks parted only by blanks become neighbours and
    // can be joined. "<br> <br>x" turns into "<br><br>x", then "<br>x", and the loop at the start
    // of the body leaves "x". Every replacement is shorter than its pattern, which is why the
    // repeated passes end.
    ReplaceUntilGone(body, "br> ", "br>");
    ReplaceUntilGone(body, "br>\xA0", "br>");
    ReplaceUntilGone(body, " <br", "<br");
    ReplaceUntilGone(body, " </", "</");
    ReplaceUntilGone(body, "<br><br>", "<br>");
    while (body.starts_with("<br>")) body.erase(0, 4);
    body.erase(0, body.find_first_not_of(' ') == std::string::npos ? body.size() : body.find_first_not_of(' '));
    ReplaceUntilGone(body, "br><b> ", "br><b>");
}

// The first occurrence of the title in the body's text (never inside a tag), highlighted and
// anchored.
void HighlightTitle(std::string& body, const std::string& title)
{
    if (title.empty() || title.find('<') != std::string::npos) return;
    for (size_t at = body.find(title); at != std::string::npos; at = body.find(title, at + 1)) {
        // A match lies inside a tag when the nearest "<" before it has no ">" before the match. In
        // <a href="x">x the title "x" is first found at 9, but the tag closes at 11, so the search
        // goes on to the match at 12, which is highlighted.
        const size_t open = body.rfind('<', at);
        if (open != std::string::npos && body.find('>', open) >= at) continue;  // inside a tag
        body.replace(at, title.size(), "<a name=\"focus\"><span class=\"spot\">" + title + "</span>");
        return;
    }
}

// The code page of the charset a preview is written in.
uint8_t PageCodePage(std::string_view charset)
{
    uint8_t codePage = CodePageWindows1250;
    if (charset.find("8859-2") != std::string_view::npos || charset.find("8859_2") != std::string_view::npos)
        codePage = CodePageLatin2;
    if (charset.find("8859-1") != std::string_view::npos || charset.find("8859_1") != std::string_view::npos)
        codePage = CodePageLatin1;
    return codePage;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tokenizer and links

void PageScanner::Scan(std::string_view page)
{
    std::string token;
    bool inTag = false;
    for (size_t i = 0; i < page.size(); ++i) {
        const char c = page[i];
        if (InScript && !AtScriptEnd(page, i)) {
            token += c;
        } else if (c == '<') {
            if (inTag) continue;
            // The text is handed over before InScript is cleared: at "</script" the handler still
            // sees script mode and can drop the script's text. Clearing it first would put the
            // code of the script into the preview.
            OnText(token);
            token.clear();
            inTag = true;
            if (AtScriptEnd(page, i)) InScript = false;
        } else if (c == '>' && inTag) {
            OnTag(token);
            token.clear();
            inTag = false;
        } else {
            token += c;
        }
    }
    if (inTag)
        OnTag(token);
    else
        OnText(token);
}

std::string TagKey(std::string_view tag)
{
    std::string t(TrimmedView(tag));
    for (char& c : t) c = LowerAscii(c);
    return t;
}

std::optional<std::string> LinkAddress(std::string_view tag, const std::string& base)
{
    std::string text(tag);
    for (char& c : text)
        if (c == '\'') c = '"';
    const size_t href = FindNoCase(text, "href");
    std::string_view rest = text;
    // Without "href" three characters are skipped, and the min keeps that within a shorter tag
    // such as "a". For a HREF = 'x' the rest starts after "HREF"; the loops then drop the blank,
    // "=", the next blank and the quote, leaving x and its closing quote.
    rest.remove_prefix(std::min(rest.size(), href == std::string::npos ? size_t{3} : href + 4));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    const size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    auto address = URLDecode(rest.substr(0, quote));
    if (!address) return std::nullopt;
    ReplaceEvery(*address, "&amp;", "&");
    std::string resolved = ResolveURL(base, *address);
    ReplaceUntilGone(resolved, "/./", "/");
    return resolved;
}

// ---------------------------------------------------------------------------------------------
// The preview page

std::string BuildPreview(const std::string& link, std::string_view page, const std::string& title,
                         std::string_view contentType, std::string_view styleSheet)
{
    const std::string base = link.substr(0, link.find('#'));
    PreviewScanner scanner(base);
    scanner.Scan(page);
    std::string body = std::move(scanner.Body);
    TidyBody(body);

    std::string charset = scanner.Charset;
    // The page's own charset goes before the one in the Content-Type, which counts only when no
    // tag named any.
    if (charset.empty() && !TrimmedView(contentType).empty()) charset = CharsetName(TagKey(contentType));
    const std::string charsetTag =
        charset.empty() ? std::string() : "<meta http-equiv=\"content-type\" content=\"text/html; charset=" + charset + "\">";
    const bool utf8 = charset == "utf-8" || charset == "utf8";
    // The body keeps the page's bytes, so the title is converted to the same charset; otherwise a
    // title with accented letters would not be found in the body and the page would mix two
    // encodings.
    const std::string pageTitle =
        utf8 ? title : ConvertCodePage(Utf8ToWindows1250(title), CodePageWindows1250, PageCodePage(charset));

    HighlightTitle(body, pageTitle);

    std::string style;
    if (!TrimmedView(styleSheet).empty())
        style = "<style type=\"text/css\">\r\n" + std::string(styleSheet) + "\r\n</style>\r\n";

    const std::string shownTitle = HtmlEncode(pageTitle);
    const std::string shownLink = HtmlEncode(base);
    std::string header;
    if (IsOpenableScheme(base))
        header = "<a href=\"" + shownLink + "\"><strong>" + shownTitle + "</strong></a><br><a href=\"" + shownLink +
                 "\">" + shownLink + "</a>";
    else
        header = "<strong>" + shownTitle + "</strong><br>" + shownLink;

    return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><head>" + charsetTag +
           "\r\n<title>" + std::string(AppName) + ": " + shownTitle + "</title>\r\n" + style + "</head>\r\n<body>" +
           "<div class=\"msgheader\">" + header + "</div><div class=\"msgbody\">\r\n" + body +
           "\r\n</div></body></html>";
}

// ---------------------------------------------------------------------------------------------
// Preview files

std::string PreviewFolder(const ReaderState& state, int32_t itemId)
{
    // Item 5000 goes to previewdata/4/, as 5000 / 1024 is 4, so one folder holds at most 1024
    // items. DataDir is joined without a separator and has to end in one.
    return state.DataDir + "previewdata/" + std::to_string(itemId / 1024) + "/";
}

std::string PreviewFile(const ReaderState& state, int32_t itemId)
{
    return PreviewFolder(state, itemId) + std::to_string(itemId) + ".html";
}

bool PreviewExists(const ReaderState& state, int32_t itemId)
{
    return tw::FileExists(PreviewFile(state, itemId));
}

bool EnsurePreviewFolder(const ReaderState& state, int32_t itemId)
{
    // With an empty DataDir the path would be relative to the current folder, so nothing is made
    // then.
    return !state.DataDir.empty() && MakePrivateFolder(PreviewFolder(state, itemId));
}

bool WritePreview(const ReaderState& state, int32_t itemId, std::string_view text)
{
    return tw::ReplaceFileContent(PreviewFile(state, itemId), std::string(text) + "\r\n");
}

} // namespace tidewell
