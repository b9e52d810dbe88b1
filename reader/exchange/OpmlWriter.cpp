/*
 * Builds an OPML backup in memory and writes it to a file. The OpmlWriter constructor writes
 * everything up to the opened body, FolderStart, Feed and FolderEnd append to it, and Finish
 * closes what is open; after that the adding calls do nothing. The titles, descriptions and
 * addresses come in as UTF-8 and go through AppendOpmlText, which escapes them and converts them
 * to the windows-1250 that the first line declares. SaveOpmlFile is separate and writes whatever
 * document it is given.
 */
#include "reader/exchange/OpmlWriter.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <unordered_map>

namespace tidewell {

namespace {

// Code points of windows-1250's upper half, from iconv, so the table cannot drift from the
// charset libxml2 reads the file with. Without iconv the tables stay empty and every character
// above ASCII is written as a reference, which still reads back right.
struct Windows1250Table {
    // Zero can mean "none" because the stored bytes are 0x80 and above.
    std::array<char, 0x180> latin{};  // by code point below U+0180; 0 where the charset has none
    // The characters from U+0180 up, such as the euro sign U+20AC, which is byte 80.
    std::unordered_map<uint32_t, char> others;

    Windows1250Table()
    {
        iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1250");
        if (cd == reinterpret_cast<iconv_t>(-1)) return;
        for (int b = 0x80; b <= 0xFF; ++b) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 1, outLeft = sizeof out;
            // The call without buffers puts the converter back into its initial state, so that a
            // byte that failed leaves nothing behind for the next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Bytes the charset leaves undefined fail here and get no entry. A character must fill
            // all four bytes of UTF-32.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) continue;
            const uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
            if (cp < 0x80) continue;
            if (cp < latin.size()) latin[cp] = static_cast<char>(b);
            else others.emplace(cp, static_cast<char>(b));
        }
        iconv_close(cd);
    }

    // The byte of the code point (0x80 and above); 0 when the charset has none.
    char Byte(uint32_t cp) const
    {
        if (cp < latin.size()) return latin[cp];
        auto it = others.find(cp);
        return it == others.end() ? 0 : it->second;
    }
};

const Windows1250Table& Windows1250()
{
    // Built on the first call and shared from then on, so iconv runs once; C++ makes this
    // initialisation safe between threads.
    static const Windows1250Table table;
    return table;
}

bool XmlAllows(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string TwoDigits(int value)
{
    // Only the last two digits are kept: 7 gives "07".
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// The abbreviated names of the user's LC_TIME locale; the C locale's when it has none usable.
std::string LocaleName(const char* format, const std::tm& tm)
{
    char buffer[64];
    size_t length = 0;
    // A locale object of its own leaves the locale of the process alone. The empty name takes the
    // user's settings from the environment.
    if (locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {
        length = strftime_l(buffer, sizeof buffer, format, &tm, user);
        freelocale(user);
    }
    std::string name(buffer, length);
    bool utf8 = length > 0;
    // A locale in another charset can give bytes that are no UTF-8, and OpmlText expects UTF-8.
    // Such a name, like an empty one, is replaced by the English one.
    for (size_t pos = 0, len = 0; utf8 && pos < name.size(); pos += len)
        utf8 = DecodeUtf8(name, pos, len) != 0xFFFFFFFF;
    if (utf8) return name;
    static constexpr std::string_view Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only "%a" and "%b" are told apart: any format but "%a" falls back to a month name.
    return std::string(format[1] == 'a' ? Days[tm.tm_wday % 7] : Months[tm.tm_mon % 12]);
}

} // namespace

void AppendOpmlText(std::string& out, std::string_view text)
{
    const Windows1250Table& charset = Windows1250();
    // Each round sets length to the bytes it used up, either the run or the one character decoded.
    // A continue inside the switch goes on to the loop's step, so it still advances.
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        // Plain ASCII goes over in runs.
        size_t run = pos;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"') break;
            ++run;
        }
        if (run > pos) {
            out.append(text, pos, run - pos);
            length = run - pos;
            continue;
        }
        const uint32_t cp = DecodeUtf8(text, pos, length);
        switch (cp) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        // Raw, these would become blanks when read back (and break the one-line-per-element form).
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        // Bytes that are no valid UTF-8 leave a visible mark instead of breaking the document.
        case 0xFFFFFFFF: out += '?'; continue;
        default: break;
        }
        // Dropped, as XML 1.0 allows these not even as a numeric reference; one of them would make
        // the whole file unreadable.
        if (!XmlAllows(cp)) continue;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (const char b = charset.Byte(cp)) {
            // U+0161 has a place in the charset and becomes the single byte 9A. U+65E5 has none
            // and becomes "&#26085;" in the branch below.
            out += b;
        } else {
            out += "&#";
            out += std::to_string(cp);
            out += ';';
        }
    }
}

std::string OpmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendOpmlText(out, text);
    return out;
}

std::string OpmlCreationTime(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    const long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
    // Division and remainder of a negative number would both be negative and spoil the digits, so
    // the sign is kept apart: an offset of -210 minutes gives "GMT-03:30".
    const long magnitude = offset < 0 ? -offset : offset;
    return LocaleName("%a", tm) + ", " + TwoDigits(tm.tm_mday) + " " + LocaleName("%b", tm) + " " +
           std::to_string(tm.tm_year + 1900) + " " + TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min) + ":" +
           TwoDigits(tm.tm_sec) + " GMT" + (offset < 0 ? "-" : "+") + TwoDigits(static_cast<int>(magnitude / 60)) +
           ":" + TwoDigits(static_cast<int>(magnitude % 60));
}

OpmlWriter::OpmlWriter() : OpmlWriter(OpmlCreationTime(std::time(nullptr))) {}

OpmlWriter::OpmlWriter(std::string_view creationTime)
{
    Line("<?xml version=\"1.0\" encoding=\"windows-1250\"?>");
    // The product's home page when this build has one.
    const std::string_view home = BuildServices::Home;
    // The name and address pass through OpmlText, so they also come out in the declared charset.
    Line("<!-- OPML generated by " + OpmlText(AppName) + (home.empty() ? "" : " (" + OpmlText(home) + ")") + " -->");
    Line("<opml version=\"1.1\">");
    Line("<head>");
    Line("<title>" + OpmlText(AppName) + " (global backup)</title>");
    Line("<dateCreated>" + OpmlText(creationTime) + "</dateCreated>");
    Line("</head>");
    Line("<body>");
}

void OpmlWriter::Line(std::string_view line)
{
    text_ += line;
    text_ += "\r\n";
}

void OpmlWriter::FolderStart(std::string_view title)
{
    // Once Finish has written the closing tags, more text would land behind the end of the
    // document.
    if (finished_) return;
    // Neither type nor xmlUrl is written, which is how FeedListReader knows a folder from a feed.
    text_ += "<outline title=\"";
    AppendOpmlText(text_, TrimmedView(title));
    text_ += "\">\r\n";
    ++openFolders_;
}

void OpmlWriter::FolderEnd()
{
    // An end without an open folder is ignored; its tag would have no outline to close and the XML
    // would be broken.
    if (finished_ || openFolders_ == 0) return;
    Line("</outline>");
    --openFolders_;
}

void OpmlWriter::Feed(std::string_view title, std::string_view description, std::string_view url)
{
    if (finished_) return;
    text_ += "<outline title=\"";
    AppendOpmlText(text_, TrimmedView(title));
    text_ += "\" description=\"";
    AppendOpmlText(text_, TrimmedView(description));
    text_ += "\" type=\"rss\" xmlUrl=\"";
    // Escaped but not trimmed, unlike the title and the description, so the address reads back as
    // it was given.
    AppendOpmlText(text_, url);
    text_ += "\" />\r\n";
}

const std::string& OpmlWriter::Finish()
{
    // A second call returns the same text without closing twice. The reference leads into the
    // writer and ends with it.
    if (finished_) return text_;
    while (openFolders_ > 0) FolderEnd();
    Line("</body>");
    Line("</opml>");
    finished_ = true;
    return text_;
}

// Gives "" on success, otherwise a line with the file's name and the reason; failures that are
// standard exceptions are turned into this text and do not reach the caller.
std::string SaveOpmlFile(const std::string& fileName, std::string_view document)
{
    try {
        tw::ReplaceFileAtomically(fileName, document);
        return {};
    } catch (const tw::EOSError& e) {
        char buffer[256];
        // GNU strerror_r may return a static text instead of filling the buffer.
        return fileName + ": " + strerror_r(e.ErrorCode, buffer, sizeof buffer);
    } catch (const std::exception& e) {
        return fileName + ": " + e.what();
    }
}

} // namespace tidewell
