// Reads a feed list of another program, or of this one, into rows of title, address, folder
// path and description, in document order. Four formats:
//
//   1 OPML: the first child named "body" of the document element; every element below it, at
//     any depth, is an outline. An outline with xmlUrl is a feed (its text, when it has only
//     text, stands in for a missing description); one without xmlUrl and type but with a title
//     (or text) is a folder, whose name extends the path of everything below it. Other
//     outlines, feeds included, pass their parent's path down.
//   2 a list whose document element holds an element "feeds" of items, and
//   3 a list whose items are the children of the document element's first child element: an
//     item's children title, description, link and group (any case) give its fields; an item
//     without a link is left out, and so is one whose title holds markup.
//   4 RDF: children rdf:description (any case) of the document element's first child element,
//     the address in the attribute about, dc:title and dc:description as children; no path.
//
// A folder path names a folder by the chain of folder names from the top, each preceded by "\";
// "\" alone is the top level. It is the text the list shows; the import makes the folders of a
// row's names, as an OPML folder whose title holds "\" is one folder of that name. In formats 2
// and 3 the group is a path, and its names are its parts. Titles, paths, names and descriptions
// pass through CleanHtmlText; addresses stay as written.
//
// The XML is read by libxml2 without network, entity substitution, DTD loading or DTD default
// attributes; attributes match by exact name and only without a namespace (about is not
// rdf:about), element names with their prefix as written; text nodes of blanks alone are not
// children. Files and texts above MaxFeedListBytes are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

inline constexpr uint8_t FeedListOpml = 1;
inline constexpr uint8_t FeedListFeedsElement = 2;
inline constexpr uint8_t FeedListFirstChild = 3;
inline constexpr uint8_t FeedListRdf = 4;

inline constexpr size_t MaxFeedListBytes = 32 * 1024 * 1024;

struct FeedListRow {
    std::string Title;
    std::string Url;
    std::string FolderPath;
    std::string Description;
    // The folders from the top; a name is never empty.
    std::vector<std::string> Folders;

    bool operator==(const FeedListRow&) const = default;
};

class FeedListReader {
public:
    // format: FeedListOpml to FeedListRdf; any other lists nothing.
    explicit FeedListReader(uint8_t format) : format_(format) {}

    // Each read starts afresh. false when the source cannot be read (Error() says why); the
    // rows found before a failure stay.
    bool ReadFile(const std::string& fileName);
    bool ReadText(std::string_view text);

    const std::vector<FeedListRow>& Rows() const { return rows_; }
    // "" after a read that succeeded; otherwise a line such as "Line 3: ..." for text that is no
    // well-formed XML, or the file's name and the system's text.
    const std::string& Error() const { return error_; }

private:
    uint8_t format_;
    std::vector<FeedListRow> rows_;
    std::string error_;
};

} // namespace tidewell
