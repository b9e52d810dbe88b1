// Preview pages: a reduced copy of an item's web page (its body's text, line breaks, emphasis
// and links, under a header with the item's title and address, styled by the user's sheet, the
// title's first occurrence highlighted), stored as DataDir/previewdata/<id div 1024>/<id>.html.
//
// The page keeps its own bytes and charset; only a meta tag naming the charset reaches the
// head. Every value that comes from the feed is escaped, and links keep only the schemes http,
// https, ftp and mailto.
//
// PageScanner is the tokenizer the preview and the feed-link search share.
#pragma once

#include "reader/rssglobal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

// Splits a page into tags (the text between "<" and ">", without them) and the text between
// them. In script mode everything up to the next "</script" (any case) is text.
class PageScanner {
public:
    virtual ~PageScanner() = default;
    void Scan(std::string_view page);

protected:
    virtual void OnText(std::string_view text) = 0;
    virtual void OnTag(std::string_view tag) = 0;

    bool InScript = false;  // the handlers switch it
};

// The tag text trimmed and in lower case (ASCII letters).
std::string TagKey(std::string_view tag);
// The address of a link tag as written ("a href='x'"): the text after its first "href" (or
// after its third character), past "=", blanks and a quote, up to the next quote (' counts as
// "), URL-decoded, "&amp;" as "&", resolved against base, "/./" as "/". Nothing when the tag
// has no closing quote or a broken escape.
std::optional<std::string> LinkAddress(std::string_view tag, const std::string& base);

// The preview page of an item: page is the downloaded text, link and title the item's (title in
// UTF-8), contentType the answer's Content-Type, styleSheet the user's preview sheet.
std::string BuildPreview(const std::string& link, std::string_view page, const std::string& title,
                         std::string_view contentType, std::string_view styleSheet);

// DataDir + "previewdata/" + (id div 1024) + "/".
std::string PreviewFolder(const ReaderState& state, int32_t itemId);
std::string PreviewFile(const ReaderState& state, int32_t itemId);
bool PreviewExists(const ReaderState& state, int32_t itemId);
// Makes the item's folder and its missing parents (mode 0700); true when it exists afterwards.
bool EnsurePreviewFolder(const ReaderState& state, int32_t itemId);
// Replaces the item's preview file with text and a line break (mode 0600); false on any file
// error, which leaves the previous file.
bool WritePreview(const ReaderState& state, int32_t itemId, std::string_view text);

} // namespace tidewell
