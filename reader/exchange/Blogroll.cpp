/*
 * Turns feeds into the lines of an HTML list or a semicolon-separated table, and writes edited
 * text to disk. BlogrollLines joins header, feed lines and footer; each of them branches on
 * IsHtml, and LinkedColumn picks the address, so a new kind has to be fitted into both. The lines
 * carry no line ends: SaveExportText makes them uniform in memory first, then replaces the file in
 * one step.
 */
#include "reader/exchange/Blogroll.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "reader/rssglobal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace tidewell {

namespace {

bool IsHtml(BlogrollKind kind) { return kind == BlogrollKind::SiteHtml || kind == BlogrollKind::FeedsHtml; }

const std::string& LinkedColumn(BlogrollKind kind, const BlogrollFeed& feed)
{
    return kind == BlogrollKind::SiteHtml || kind == BlogrollKind::SiteCsv ? feed.Link : feed.Url;
}

// A CSV value in double quotes, its own quotes doubled.
std::string Quoted(std::string_view value)
{
    // The value a"b comes out as "a""b", and an empty value as a bare pair of quotes.
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The mode of the file it replaces, else what the process's umask leaves of rw-rw-rw-.
mode_t ExportFileMode(const std::string& fileName)
{
    struct stat existing {};
    if (::stat(fileName.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    // Stands when the status file has no Umask line or can't be opened: 0666 & ~022 gives 0644.
    // The umask() call can't stand in for this reading, as it tells the mask only by setting
    // another, which the process's other threads would share.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:")) continue;
        // The 6 skips "Umask:"; strtoul passes over the blank after it and reads the digits as
        // octal.
        mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
    }
    return 0666 & ~mask;
}

} // namespace

std::vector<std::string> BlogrollHeader(BlogrollKind kind, std::string_view titleCaption)
{
    if (IsHtml(kind)) return {"<!-- " + std::string(AppName) + " powered list! -->", "<ul>"};
    return {Quoted(titleCaption) + (kind == BlogrollKind::SiteCsv ? ";\"URL\"" : ";\"XMLURL\"")};
}

std::string BlogrollLine(BlogrollKind kind, const BlogrollFeed& feed)
{
    const std::string& address = LinkedColumn(kind, feed);
    if (!IsHtml(kind)) return Quoted(feed.Title) + ";" + Quoted(address);
    const std::string title = HtmlEncode(feed.Title);
    // A link from a feed becomes an anchor only for a scheme that is safe to follow.
    if (address.empty() || !IsOpenableScheme(address)) return "<li>" + title + "</li>";
    return "<li><a href=\"" + HtmlEncode(address) + "\">" + title + "</a></li>";
}

std::vector<std::string> BlogrollFooter(BlogrollKind kind)
{
    if (IsHtml(kind)) return {"</ul>"};
    return {};
}

std::vector<std::string> BlogrollLines(BlogrollKind kind, std::string_view titleCaption,
                                       const std::vector<BlogrollFeed>& feeds)
{
    std::vector<std::string> lines = BlogrollHeader(kind, titleCaption);
    for (const BlogrollFeed& feed : feeds) lines.push_back(BlogrollLine(kind, feed));
    for (std::string& line : BlogrollFooter(kind)) lines.push_back(std::move(line));
    return lines;
}

bool SaveExportText(const std::string& fileName, std::string_view text, std::string& reason)
{
    std::string content;
    content.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            content += c;
            continue;
        }
        // A CR LF pair is one line end, so its LF is stepped over here; without that every such
        // line would be followed by an empty one.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        content += "\r\n";
    }
    // The last line is ended too, as every line of the list.
    if (!content.empty() && !content.ends_with("\r\n")) content += "\r\n";
    try {
        const mode_t mode = ExportFileMode(fileName);
        tw::ReplaceFileAtomically(fileName, [&](int handle) {
            // The new file starts private; a list for other programs gets the usual mode.
            if (::fchmod(handle, mode) != 0) tw::RaiseLastOSError("Cannot set the mode of " + fileName, errno);
            for (size_t done = 0; done < content.size();) {
                // The count is an int32_t, so a longer text goes out in pieces of at most 1 GiB.
                const auto chunk = static_cast<int32_t>(std::min<size_t>(content.size() - done, 1 << 30));
                // Cleared so that a short write that sets no errno is reported as EIO, not with an
                // earlier call's code.
                errno = 0;
                if (tw::FileWrite(handle, content.data() + done, chunk) != chunk)
                    tw::RaiseLastOSError("Cannot write file " + fileName, errno != 0 ? errno : EIO);
                done += static_cast<size_t>(chunk);
            }
        });
    } catch (const tw::Exception& e) {
        reason = e.Message;
        return false;
    }
    reason.clear();
    return true;
}

} // namespace tidewell
