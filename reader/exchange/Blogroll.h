// The subscribed feeds as a blogroll for a web site or as a table: an HTML list or a CSV table,
// each feed linked to its web site or to its feed address. The export is a list of lines that
// the program shows for editing and then saves: UTF-8, every line ended by CR LF.
//
//   HTML: <!-- Tidewell powered list! -->        CSV: "Titulek";"URL"   (or "XMLURL")
//         <ul>                                        "title";"address"
//         <li><a href="address">title</a></li>        ...
//         <li>title</li>   (no address, or one that is not http, https, ftp or mailto)
//         </ul>
//
// Every value is escaped for its format: HTML entities in the list, doubled quotes in the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// The exports in the order the program lists them.
enum class BlogrollKind : int32_t {
    SiteHtml = 0,   // HTML, each title linked to the feed's web site
    SiteCsv = 1,    // CSV, title and web site
    FeedsHtml = 2,  // HTML, each title linked to the feed's address
    FeedsCsv = 3,   // CSV, title and feed address
};

// The columns of a feeds row an export reads.
struct BlogrollFeed {
    std::string Title;
    std::string Link;  // the web site
    std::string Url;   // the feed's address
};

// The lines before the feeds; titleCaption is the localised "title" text the CSV header names
// its first column with.
std::vector<std::string> BlogrollHeader(BlogrollKind kind, std::string_view titleCaption);
// A feed's line.
std::string BlogrollLine(BlogrollKind kind, const BlogrollFeed& feed);
// The lines after the feeds.
std::vector<std::string> BlogrollFooter(BlogrollKind kind);
// Header, the feeds' lines in their order, footer.
std::vector<std::string> BlogrollLines(BlogrollKind kind, std::string_view titleCaption,
                                       const std::vector<BlogrollFeed>& feeds);

// Writes text (the export as the user left it) to the file: its lines, split at CR LF, LF or
// CR, each ended by CR LF, through a new file beside it that is renamed over it. False with the
// system's reason when that fails; an earlier file of that name is then left as it was.
bool SaveExportText(const std::string& fileName, std::string_view text, std::string& reason);

} // namespace tidewell
