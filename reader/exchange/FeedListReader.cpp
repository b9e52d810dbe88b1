/*
 * Turns a feed list into rows in document order. ReadFile loads the bytes and hands them to
 * ReadText, which parses them, picks a start element by the format and lets a Walker append to the
 * reader's rows. The Walker spends one byte budget over the whole walk and gives up with
 * ListTooLarge when it runs out, which ReadText turns into an error text. A document without the
 * expected start element counts as read and gives no rows.
 */
#include "reader/exchange/FeedListReader.h"

#include "reader/LibxmlSupport.h"
#include "reader/exchange/BatchImport.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace tidewell {

namespace {

using xml::Chars;
using xml::ElementText;
using xml::FirstElement;
using xml::NextElement;

// The element's name as written, prefix included.
std::string NodeName(const xmlNode* node)
{
    std::string name;
    // libxml2 keeps the prefix apart from the name, so it is joined again here. Names are compared
    // by the prefix as written: a document that binds the same namespace to another prefix than
    // "dc" does not match "dc:title".
    if (node->ns && node->ns->prefix) name = std::string(Chars(node->ns->prefix)) + ":";
    if (node->name) name += Chars(node->name);
    return name;
}

bool NameIs(const xmlNode* node, std::string_view name, bool ignoreCase)
{
    const std::string actual = NodeName(node);
    return ignoreCase ? EqualsNoCase(actual, name) : actual == name;
}

// The attribute of exactly this name without a namespace, as written in the element: neither
// DTD defaults nor entity references count. "" when there is none.
std::optional<std::string> Attribute(const xmlNode* element, const char* name)
{
    // An attribute that is present but empty gives an empty string, not nothing; Outlines needs
    // the difference to choose between title and text.
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        if (a->ns || !a->name || std::strcmp(Chars(a->name), name) != 0) continue;
        std::string value;
        for (const xmlNode* c = a->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && c->content) value += Chars(c->content);
        return value;
    }
    return std::nullopt;
}

std::string AttributeOrEmpty(const xmlNode* element, const char* name)
{
    return Attribute(element, name).value_or(std::string());
}

// Raised when the rows and paths would outgrow the budget: a small file of deeply nested
// folders with long names would otherwise repeat those names in every row below them.
struct ListTooLarge {};

// Walks one list and appends to the rows of the reader, which must outlive it. The budget only
// shrinks, and folders_ is the stack of folder names that Outlines is inside of.
class Walker {
public:
    Walker(std::vector<FeedListRow>& rows, size_t budget) : rows_(rows), budget_(budget) {}

    void Opml(const xmlNode* body) { Outlines(body, "\\", "\\"); }

    void Items(const xmlNode* list)
    {
        for (const xmlNode* item = FirstElement(list); item; item = NextElement(item)) {
            std::string title, description, link, group;
            bool dropped = false;
            for (const xmlNode* f = FirstElement(item); f; f = NextElement(f)) {
                std::string* field = nullptr;
                if (NameIs(f, "title", true)) field = &title;
                else if (NameIs(f, "description", true)) field = &description;
                else if (NameIs(f, "link", true)) field = &link;
                else if (NameIs(f, "group", true)) field = &group;
                // Unknown children are skipped. When a field appears twice, the later one wins.
                if (!field) continue;
                std::optional<std::string> text = ElementText(f);
                // ElementText gives nothing for content it cannot take as plain text. In a title
                // that drops the item, and a later good title does not bring it back; in a link it
                // leaves the link empty, which drops the item too; elsewhere the field is just
                // empty.
                if (!text && field == &title) dropped = true;
                *field = text ? CleanHtmlText(*text) : std::string();
            }
            if (dropped || link.empty()) continue;
            // The names are taken before the call, because the call moves group away and the order
            // in which arguments are evaluated is not fixed.
            std::vector<std::string> folders = FolderPathNames(group);
            Add(std::move(title), std::move(link), std::move(group), std::move(description), std::move(folders));
        }
    }

    void Rdf(const xmlNode* list)
    {
        for (const xmlNode* entry = FirstElement(list); entry; entry = NextElement(entry)) {
            if (!NameIs(entry, "rdf:description", true)) continue;
            std::string link = AttributeOrEmpty(entry, "about");
            std::string title, description;
            for (const xmlNode* f = FirstElement(entry); f; f = NextElement(f)) {
                std::string* field = NameIs(f, "dc:title", true)         ? &title
                                     : NameIs(f, "dc:description", true) ? &description
                                                                          : nullptr;
                if (!field) continue;
                std::optional<std::string> text = ElementText(f);
                *field = text ? CleanHtmlText(*text) : std::string();
            }
            // The format has no folders, so the path is empty here, not the "\" of an OPML feed at
            // the top level.
            if (!link.empty()) Add(std::move(title), std::move(link), {}, std::move(description), {});
        }
    }

private:
    // rawPath is the chain of names as written; cleanPath the same through CleanHtmlText, made
    // once per folder for all its rows; folders_ the cleaned names.
    void Outlines(const xmlNode* parent, const std::string& rawPath, const std::string& cleanPath)
    {
        // The element's own name is not checked: whatever stands below the body is treated as an
        // outline.
        for (const xmlNode* outline = FirstElement(parent); outline; outline = NextElement(outline)) {
            const std::string type = AttributeOrEmpty(outline, "type");
            std::string url = AttributeOrEmpty(outline, "xmlUrl");
            std::optional<std::string> title = Attribute(outline, "title");
            // The text attribute stands in only when title is absent; title="" stays empty, and
            // such an outline is no folder.
            if (!title) title = AttributeOrEmpty(outline, "text");
            std::string description = AttributeOrEmpty(outline, "description");
            const bool folder = type.empty() && !title->empty() && url.empty();
            if (!url.empty()) {
                if (description.empty()) description = std::string(TrimmedView(ElementText(outline).value_or("")));
                Add(CleanHtmlText(*title), std::move(url), cleanPath, CleanHtmlText(description), folders_);
            }
            if (folder) {
                // The top level is already "\", so no second one is added: "News" gives "\News",
                // and "EU" below it gives "\News\EU".
                std::string folderRaw = (rawPath == "\\" ? rawPath : rawPath + "\\") + *title;
                // Paths are charged even when no feed follows, since deep nesting alone makes them
                // grow with each level.
                Charge(folderRaw.size());
                // Cleaned from the raw chain and not from the parent's clean path, so that no name
                // passes through CleanHtmlText twice.
                std::string folderClean = CleanHtmlText(folderRaw);
                Charge(folderClean.size());
                std::string name = CleanHtmlText(*title);
                const bool named = !name.empty();
                // A title that cleans to nothing adds no name, which keeps the names in Folders
                // from being empty. The pop below must stay tied to the same condition, or the
                // stack would lose a parent's name.
                if (named) folders_.push_back(std::move(name));
                Outlines(outline, folderRaw, folderClean);
                if (named) folders_.pop_back();
            } else {
                // A feed or other outline may have children too; they belong to the folder around
                // it.
                Outlines(outline, rawPath, cleanPath);
            }
        }
    }

    void Add(std::string title, std::string url, std::string path, std::string description,
             std::vector<std::string> folders)
    {
        // Charged before the row is stored, so a row over the budget is not added. Each folder
        // name also counts its string object, as many short names cost more than their letters.
        size_t bytes = title.size() + url.size() + path.size() + description.size();
        for (const std::string& name : folders) bytes += sizeof name + name.size();
        Charge(bytes);
        rows_.push_back(
            {std::move(title), std::move(url), std::move(path), std::move(description), std::move(folders)});
    }

    void Charge(size_t bytes)
    {
        // Compared before subtracting: budget_ is unsigned and would wrap around to a huge value.
        if (bytes > budget_) throw ListTooLarge{};
        budget_ -= bytes;
    }

    std::vector<FeedListRow>& rows_;
    size_t budget_;
    std::vector<std::string> folders_;
};

} // namespace

bool FeedListReader::ReadText(std::string_view text)
{
    rows_.clear();
    error_.clear();
    if (text.size() > MaxFeedListBytes) {
        error_ = "The list is larger than " + std::to_string(MaxFeedListBytes / (1024 * 1024)) + " MiB";
        return false;
    }
    const xml::DocPtr doc = xml::ReadStrict(text, error_);
    if (!doc) return false;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    // No root or no start element is an empty list, not an error.
    if (!root) return true;
    const xmlNode* start = nullptr;
    if (format_ == FeedListOpml || format_ == FeedListFeedsElement) {
        const char* name = format_ == FeedListOpml ? "body" : "feeds";
        // The case must match here, unlike in the item fields: "Body" is not taken. The first
        // match ends the loop.
        for (const xmlNode* c = FirstElement(root); c && !start; c = NextElement(c))
            if (NameIs(c, name, false)) start = c;
    } else if (format_ == FeedListFirstChild || format_ == FeedListRdf) {
        start = FirstElement(root);
    }
    if (!start) return true;
    // The texts of real lists' rows take fewer bytes than their file; this leaves room to spare.
    Walker walker(rows_, 4 * text.size() + (1u << 20));
    try {
        if (format_ == FeedListOpml) walker.Opml(start);
        else if (format_ == FeedListRdf) walker.Rdf(start);
        else walker.Items(start);
    } catch (const ListTooLarge&) {
        // The rows stored before the budget ran out stay in rows_.
        error_ = "The list holds more than can be shown";
        return false;
    }
    return true;
}

bool FeedListReader::ReadFile(const std::string& fileName)
{
    rows_.clear();
    error_.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        char buffer[256];
        error_ = fileName + ": " + strerror_r(errno, buffer, sizeof buffer);
        return false;
    }
    // Read in pieces up to one byte past the limit, which tells a file that is too large (also
    // one whose size the system does not know, such as a pipe).
    std::string text;
    size_t size = 0;
    for (;;) {
        // Keeps at least 64 KiB free and grows by half to limit the copying: 65536 bytes, then
        // 163840 once those are full, and so on up to the limit plus one.
        if (text.size() - size < 65536) text.resize(std::min(MaxFeedListBytes + 1, text.size() + (text.size() / 2) + 65536));
        // After the resize the buffer can be full only at its cap. Without this test read would be
        // asked for zero bytes, and its 0 would look like the end of the file.
        if (size == text.size()) break;
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        // A signal interrupted the call before any byte came; nothing is lost by asking again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            char buffer[256];
            error_ = fileName + ": " + strerror_r(errno, buffer, sizeof buffer);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    ::close(fd);
    if (size > MaxFeedListBytes) {
        error_ = fileName + ": larger than " + std::to_string(MaxFeedListBytes / (1024 * 1024)) + " MiB";
        return false;
    }
    // Cuts off the zero bytes that resize put behind the data; the parser would otherwise take
    // them as part of the document.
    text.resize(size);
    return ReadText(text);
}

} // namespace tidewell
