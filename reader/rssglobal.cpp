#include "reader/rssglobal.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "reader/cpconvert.h"
#include "reader/TextView.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <utility>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidewell {

namespace {

std::string WithSlash(std::string_view folder)
{
    std::string s(folder);
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part of a stamp at pos (0-based) of len bytes, shorter or empty where the stamp ends.
std::string_view Piece(std::string_view stamp, size_t pos, size_t len)
{
    return pos >= stamp.size() ? std::string_view() : stamp.substr(pos, len);
}

// Decimal digits only, at most nine of them (no sign, no blanks).
std::optional<int32_t> DigitsValue(std::string_view digits)
{
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '-') return std::nullopt;
    return value;
}

// A day or month number without its leading zero; a piece that is no number stays as it is.
std::string WithoutLeadingZero(std::string_view piece)
{
    auto value = DigitsValue(piece);
    return value ? std::to_string(*value) : std::string(piece);
}

// The month's name as it follows a day number.
std::string MonthNameAfterDay(const ReaderState& state, std::string_view piece)
{
    auto month = DigitsValue(piece);
    return month && *month >= 1 && *month <= 12 ? state.MonthNamesAfterDay[*month] : std::string();
}

std::string Trimmed(std::string_view text) { return std::string(TrimmedView(text)); }

// The character a numeric entity's number stands for: decimal, or hexadecimal after "x";
// a blank for a number that does not convert or names no character.
std::string NumericEntityText(std::string_view number)
{
    int base = 10;
    if (!number.empty() && (number[0] == 'x' || number[0] == 'X')) {
        base = 16;
        number.remove_prefix(1);
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, base);
    if (number.empty() || number[0] == '-' || ec != std::errc() || end != number.data() + number.size())
        return " ";
    std::string text = Utf8Of(value);
    return text.empty() ? " " : text;
}

// The numeric reference whose "&#" stands at amp as the earlier cleanings read it: the character
// it gives, and where the text goes on. Up to ten characters to the ";", a blank where that is no
// character; without a ";" "&#" and the character after it a blank.
std::pair<std::string, size_t> NumericReference(std::string_view text, size_t amp)
{
    const std::string_view window = text.substr(amp + 2, 10);
    const size_t semicolon = window.find(';');
    if (semicolon == std::string_view::npos)
        return {" ", amp + 2 < text.size() ? amp + 2 + SequenceLength(text, amp + 2) : amp + 2};
    return {NumericEntityText(window.substr(0, semicolon)), amp + 2 + semicolon + 1};
}

// The character HTML reads a reference's number as: 128 to 159 as in Windows-1252, whose
// characters most references with those numbers mean; U+FFFD for 0, a surrogate or a number
// beyond Unicode.
int64_t HtmlCodePoint(int64_t number)
{
    if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return 0xFFFD;
    if (number >= 0x80 && number <= 0x9F && Windows1252CodePoint(static_cast<uint8_t>(number)) != 0)
        return Windows1252CodePoint(static_cast<uint8_t>(number));
    return number;
}

// The numeric reference whose "&#" stands at amp, read as HTML reads one: decimal digits, or
// hexadecimal ones after "x" or "X", up to the first other character, then an optional ";". The
// character it gives, and where the text goes on; nothing without a digit (the text stays).
std::optional<std::pair<std::string, size_t>> HtmlNumericReference(std::string_view text, size_t amp)
{
    const NumericReferenceDigits read = ReadNumericReferenceDigits(text, amp);
    if (read.end == read.begin) return std::nullopt;
    const size_t pos = read.end < text.size() && text[read.end] == ';' ? read.end + 1 : read.end;
    return std::pair(Utf8Of(HtmlCodePoint(read.number)), pos);
}

// The earlier cleaning's numeric entities: decodes "&#...;" while the text holds "&#", as if
// searching the whole text again after each one: a decoded "&" or "#" may form a new entity with
// its neighbours. Runs in one pass over the text: out grows at the front of the buffer, read
// stays ahead of it, and a decoded character that may form an entity is put back before read to
// be read again.
void DecodeNumericEntitiesRepeatedly(std::string& s)
{
    size_t out = 0, read = 0;
    while (read < s.size()) {
        if (s[read] != '&' || read + 1 >= s.size() || s[read + 1] != '#') {
            s[out++] = s[read++];
            continue;
        }
        const auto [decoded, end] = NumericReference(s, read);
        // An entity is never shorter than its character: UTF-8 needs more bytes only for larger
        // numbers, which take more digits.
        if (decoded == "&" || decoded == "#") {
            read = end - 1;
            s[read] = decoded[0];
            if (decoded[0] == '#' && out > 0 && s[out - 1] == '&') s[--read] = s[--out];
        } else {
            s.replace(out, decoded.size(), decoded);
            out += decoded.size();
            read = end;
        }
    }
    s.resize(out);
}

void ControlsToBlanks(std::string& s)
{
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
}

// What a tag leaves in the text: a line break where a block starts or ends, a blank between
// table cells, nothing for inline markup, which may stand inside a word.
char TagBoundary(std::string_view name)
{
    if (IsHtmlBlock(name)) return '\n';
    return name == "td" || name == "th" ? ' ' : '\0';
}

// Whether the "<" at pos starts a tag as HTML reads one: a letter, "/", "!" or "?" follows it.
bool StartsTag(std::string_view s, size_t pos)
{
    if (pos + 1 >= s.size()) return false;
    const char c = LowerAscii(s[pos + 1]);
    return (c >= 'a' && c <= 'z') || c == '/' || c == '!' || c == '?';
}

// Whether a start tag opens a script or style element, whose content is no text to show.
bool OpensRawText(std::string_view tag, std::string_view name, bool closing)
{
    if (closing || (name != "script" && name != "style")) return false;
    return tag.size() == name.size() || tag[name.size()] == '/' || IsBlankByte(tag[name.size()]);
}

// Where the content of a script or style element that begins at pos ends: at its end tag ("</",
// the name in any case, then a blank, "/" or ">"), or at the end of the text.
size_t RawTextEnd(std::string_view s, size_t pos, std::string_view name)
{
    for (size_t at = s.find("</", pos); at != std::string_view::npos; at = s.find("</", at + 2)) {
        const size_t after = at + 2 + name.size();
        if (!StartsWithNoCase(s.substr(at + 2), name)) continue;
        if (after >= s.size() || s[after] == '/' || s[after] == '>' || IsBlankByte(s[after])) return at;
    }
    return s.size();
}

// How the cleaning reads markup: as HTML does, or as the cleaning before did, for which every
// "<" began a tag and numeric references took up to ten characters to a ";".
enum class Rules : uint8_t { Html, Previous };

// Where the comment whose "<!--" ends at from ends, as HTML reads one: the ">" of its "-->" or
// "--!>", or of "<!-->" and "<!--->", which are empty; npos when it is never closed.
size_t CommentClose(std::string_view s, size_t from)
{
    if (s.substr(from, 1) == ">") return from;
    if (s.substr(from, 2) == "->") return from + 1;
    for (size_t dashes = s.find("--", from); dashes != std::string_view::npos; dashes = s.find("--", dashes + 1)) {
        if (s.substr(dashes + 2, 1) == ">") return dashes + 2;
        if (s.substr(dashes + 2, 2) == "!>") return dashes + 3;
    }
    return std::string_view::npos;
}

// Removes the tags, leaving each one's boundary; a tag runs from its "<" to the next ">", and a
// "<" with no ">" after it stays. HTML's rules: a "<" that starts no tag is text, a comment ends
// as HTML ends one and one never closed hides the rest, and script and style go with their
// content.
void RemoveTags(std::string& s, Rules rules)
{
    const bool html = rules == Rules::Html;
    const std::string_view text(s);
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;   // what stands before it is done
    size_t from = 0;  // where the next "<" is looked for
    for (size_t open = text.find('<', from); open != std::string_view::npos; open = text.find('<', from)) {
        if (html && !StartsTag(text, open)) {
            from = open + 1;
            continue;
        }
        size_t close = std::string_view::npos;
        if (html && text.substr(open, 4) == "<!--") {
            close = CommentClose(text, open + 4);
            if (close == std::string_view::npos) {
                out.append(text, pos, open - pos);
                pos = text.size();
                break;
            }
        }
        if (close == std::string_view::npos) close = text.find('>', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text, pos, open - pos);
        const std::string_view tag = text.substr(open + 1, close - open - 1);
        bool closing = false;
        const std::string name = HtmlTagName(tag, closing);
        if (const char boundary = TagBoundary(name)) out += boundary;
        pos = from = close + 1;
        if (html && OpensRawText(tag, name, closing)) pos = from = RawTextEnd(text, pos, name);
    }
    out.append(text, pos);
    s = std::move(out);
}

// Runs of blanks become one blank; a line break takes the blanks beside it, and runs of line
// breaks become one.
void CollapseWhiteSpace(std::string& s)
{
    size_t out = 0;
    for (const char c : s) {
        if (c == ' ') {
            if (out > 0 && (s[out - 1] == ' ' || s[out - 1] == '\n')) continue;
        } else if (c == '\n') {
            while (out > 0 && s[out - 1] == ' ') --out;
            if (out > 0 && s[out - 1] == '\n') continue;
        }
        s[out++] = c;
    }
    s.resize(out);
}

// The named character references of HTML, sorted by name.
constexpr std::pair<std::string_view, std::string_view> NamedEntities[] = {
#include "reader/HtmlEntities.inc"
};
static_assert(std::ranges::is_sorted(NamedEntities, {}, [](const auto& entity) { return entity.first; }));

// The longest name in the table, and the longest of the legacy names that stand without ";".
constexpr size_t LongestEntityName(bool legacy)
{
    size_t longest = 0;
    for (const auto& entity : NamedEntities)
        if (!legacy || !entity.first.ends_with(';')) longest = std::max(longest, entity.first.size());
    return longest;
}

std::optional<std::string_view> NamedEntityText(std::string_view name)
{
    const auto hit = std::ranges::lower_bound(NamedEntities, name, {}, [](const auto& entity) { return entity.first; });
    if (hit == std::end(NamedEntities) || hit->first != name) return std::nullopt;
    return hit->second;
}

// The named reference at the start of rest (what follows an "&"), read as HTML reads one in
// text: the whole name with its ";", or else the longest legacy name that stands without one,
// so "&copy2024" is "©2024". Its length and text; nothing when no name of the table is there.
std::optional<std::pair<size_t, std::string_view>> ReadNamedEntity(std::string_view rest)
{
    static constexpr size_t longest = LongestEntityName(false), longestLegacy = LongestEntityName(true);
    size_t run = 0;
    while (run < rest.size() && run < longest && IsAsciiAlnum(rest[run])) ++run;
    if (run < rest.size() && rest[run] == ';')
        if (auto text = NamedEntityText(rest.substr(0, run + 1))) return std::pair(run + 1, *text);
    for (size_t length = std::min(run, longestLegacy); length > 0; --length)
        if (auto text = NamedEntityText(rest.substr(0, length))) return std::pair(length, *text);
    return std::nullopt;
}

// Decodes every character reference once, left to right: what one gives is not read again, so
// text a feed escaped twice ends as the reference it meant to show. A control character so given
// is a blank, as the text's own are, and so is a named non-breaking space.
void DecodeEntities(std::string& s, Rules rules)
{
    if (s.find('&') == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    const std::string_view text(s);
    size_t pos = 0;
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', pos)) {
        out.append(text, pos, amp - pos);
        std::string_view decoded;
        std::string number;
        if (amp + 1 < text.size() && text[amp + 1] == '#') {
            if (rules == Rules::Previous) {
                std::tie(number, pos) = NumericReference(text, amp);
            } else if (auto reference = HtmlNumericReference(text, amp)) {
                std::tie(number, pos) = std::move(*reference);
            } else {
                number = "&";
                pos = amp + 1;
            }
            decoded = number;
        } else if (auto named = ReadNamedEntity(text.substr(amp + 1))) {
            pos = amp + 1 + named->first;
            decoded = named->second == "\u00A0" ? " " : named->second;
        } else {
            pos = amp + 1;
            decoded = "&";
        }
        if (decoded.size() == 1 && static_cast<unsigned char>(decoded[0]) < 32) decoded = " ";
        out.append(decoded);
    }
    out.append(text, pos);
    s = std::move(out);
}

// Any value works; both directions use it.
constexpr uint8_t ScrambleMask = 0xA5;

int32_t RoundHalfEven(double value)
{
    if (!(value > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (!(value < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    double whole = std::floor(value);
    const double rest = value - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return static_cast<int32_t>(whole);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Per-feed and per-folder values

std::string TitleSlots::Get(int32_t number) const
{
    if (!HasSlot(number)) return {};
    std::lock_guard lock(mutex_);
    return titles_[number];
}

void TitleSlots::Set(int32_t number, std::string_view title)
{
    if (!HasSlot(number)) return;
    std::lock_guard lock(mutex_);
    titles_[number].assign(title);
}

void TitleSlots::Clear()
{
    std::lock_guard lock(mutex_);
    for (auto& t : titles_) t.clear();
}

// ---------------------------------------------------------------------------------------------
// Folders

bool MakePrivateFolder(const std::string& path, std::string* why)
{
    if (path.empty()) return false;
    const std::string folder = WithSlash(path);
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        struct stat st {};
        int err = 0;
        if (::stat(part.c_str(), &st) == 0)
            err = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        else if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            err = errno;
        if (err != 0) {
            if (why) *why = part + ": " + tw::SystemErrorText(err);
            return false;
        }
    }
    return IsFolder(folder);
}

std::string HomeFolder()
{
    const char* home = getenv("HOME");
    if (home && *home) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string UserDirFor(std::string_view xdgDataHome, std::string_view home)
{
    std::string base;
    if (!xdgDataHome.empty() && xdgDataHome[0] == '/')
        base = WithSlash(xdgDataHome);
    else if (!home.empty())
        base = WithSlash(home) + ".local/share/";
    else
        return {};
    return base + "Tidewell 2/";
}

std::string DefaultUserDir()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    return UserDirFor(xdg ? xdg : "", HomeFolder());
}

std::string AppDirFor(std::string_view exeDir)
{
    const std::string dir = WithSlash(exeDir);
    for (const char* folder : {"lng", "hlp", "home", "sys", "sets"})
        if (IsFolder(dir + folder)) return dir;
    const std::string installed = dir + "../share/tidewell/";
    return IsFolder(installed) ? installed : dir;
}

std::string DefaultAppDir()
{
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    std::string exe(path.data(), static_cast<size_t>(n));
    return AppDirFor(exe.substr(0, exe.rfind('/') + 1));
}

bool ReaderState::SetFolders(std::string_view appDir, std::string_view userDir, std::string* why)
{
    AppDir = WithSlash(appDir);
    DataDir = AppDir + "data/";
    LogDir = AppDir + "logs/";
    IconDir = AppDir + "icons/";
    UserDir = WithSlash(userDir);
    if (!MakePrivateFolder(UserDir, why)) return false;
    const std::array<std::string, 4> folders = UserFolders();
    DataDir = folders[1];
    LogDir = folders[2];
    IconDir = folders[3];
    bool all = true;
    for (const std::string* folder : {&DataDir, &LogDir, &IconDir}) all = MakePrivateFolder(*folder, all ? why : nullptr) && all;
    return all;
}

std::array<std::string, 4> ReaderState::UserFolders() const
{
    return {UserDir, UserDir + "data/", UserDir + "logs/", UserDir + "icons/"};
}

// ---------------------------------------------------------------------------------------------
// Language

void ReaderState::LoadLocalizedNames()
{
    for (int i = 1; i <= 12; ++i) {
        MonthNames[i] = Texts.Text("month" + std::to_string(i));
        MonthNamesAfterDay[i] = Texts.Text("monthof" + std::to_string(i));
    }
    for (int i = 0; i <= 5; ++i) LastResultTexts[i] = Texts.Text("lastmsg" + std::to_string(i));
    for (int i = 0; i <= 6; ++i) DayNames[i + 1] = Texts.Text("day" + std::to_string(i));
    for (int i = 0; i <= 6; ++i) ResultTexts[i] = Texts.Text("errco" + std::to_string(i));
}

// ---------------------------------------------------------------------------------------------
// Stamps and dates

std::string StampOf(tw::TDateTime when)
{
    uint16_t year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
    tw::DecodeDate(when, year, month, day);
    tw::DecodeTime(when, hour, min, sec, msec);
    std::string stamp = PadLeft(std::to_string(year), 4, "0");
    for (int v : {month, day, hour, min, sec}) {
        stamp += static_cast<char>('0' + v / 10);
        stamp += static_cast<char>('0' + v % 10);
    }
    return stamp;
}

std::string NowStamp(const IClock& clock)
{
    return NowStampPlusDays(clock, 0);
}

std::string NowStampPlusDays(const IClock& clock, double days)
{
    try {
        return StampOf(clock.Now() + days);
    } catch (const tw::EConvertError&) {
        return {};
    }
}

std::string FormatStamp(const ReaderState& state, const IClock& clock, std::string_view stamp,
                        bool withDayAndMonth, bool& isToday)
{
    if (stamp.empty()) return {};
    const std::string today = NowStamp(clock);
    isToday = stamp.size() >= 8 && today.size() >= 8 && stamp.substr(0, 8) == std::string_view(today).substr(0, 8);
    std::string text;
    if (withDayAndMonth) text = WithoutLeadingZero(Piece(stamp, 6, 2)) + ". " + MonthNameAfterDay(state, Piece(stamp, 4, 2));
    if (!text.empty()) text += ' ';
    return text + FormatStampTime(stamp);
}

std::string FormatStampDate(const ReaderState& state, std::string_view stamp)
{
    if (stamp.empty()) return {};
    return WithoutLeadingZero(Piece(stamp, 6, 2)) + ". " + MonthNameAfterDay(state, Piece(stamp, 4, 2)) + " " +
           std::string(Piece(stamp, 0, 4));
}

std::optional<std::string> FormatStampWeekday(const ReaderState& state, std::string_view stamp)
{
    if (stamp.empty()) return std::string();
    const auto year = DigitsValue(Piece(stamp, 0, 4));
    const auto month = DigitsValue(Piece(stamp, 4, 2));
    const auto day = DigitsValue(Piece(stamp, 6, 2));
    tw::TDateTime date = 0;
    if (!year || !month || !day || !tw::TryEncodeDate(*year, *month, *day, date)) return std::nullopt;
    return state.DayNames[tw::DayOfWeek(date)] + " " + std::to_string(*day) + "." + std::to_string(*month) + ". " +
           FormatStampTime(stamp);
}

std::string FormatStampTime(std::string_view stamp)
{
    if (stamp.empty()) return {};
    return std::string(Piece(stamp, 8, 2)) + ":" + std::string(Piece(stamp, 10, 2));
}

// ---------------------------------------------------------------------------------------------
// Flags

bool IsTrue(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "yes" || lower == "y" || lower == "t" || lower == "true";
}

std::string BoolToYN(bool flag)
{
    return flag ? "Y" : "N";
}

std::string BoolToYesNo(const ReaderState& state, bool flag)
{
    return state.Texts.Text(flag ? "yes" : "no");
}

int32_t BoolToInt(bool flag)
{
    return flag ? 1 : 0;
}

bool IntToBool(int64_t number)
{
    return number == 1;
}

// ---------------------------------------------------------------------------------------------
// Strings and lists

std::string PadLeft(std::string text, int32_t length, std::string_view pad)
{
    if (pad.empty()) return text;
    // The pads in front are all alike, so they can be appended to one another.
    std::string front;
    while (static_cast<int64_t>(front.size() + text.size()) < length) front += pad;
    return front + text;
}

std::string PadRight(std::string text, int32_t length, std::string_view pad)
{
    if (pad.empty()) return text;
    while (static_cast<int64_t>(text.size()) < length) text += pad;
    return text;
}

std::string SplitFirst(std::string& text, char separator)
{
    const size_t at = text.find(separator);
    std::string first;
    if (at == std::string::npos) {
        first.swap(text);
    } else {
        first = text.substr(0, at);
        text.erase(0, at + 1);
    }
    return first;
}

std::string FirstField(std::string_view text, char separator)
{
    std::string rest(text);
    return SplitFirst(rest, separator);
}

std::string SecondField(std::string_view text, char separator)
{
    std::string rest(text);
    SplitFirst(rest, separator);
    return SplitFirst(rest, separator);
}

void ReplaceFirst(std::string_view oldText, std::string_view newText, std::string& text)
{
    if (oldText.empty()) return;
    const size_t at = text.find(oldText);
    if (at != std::string::npos) text.replace(at, oldText.size(), newText);
}

// ---------------------------------------------------------------------------------------------
// URLs

std::string URLEncode(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            std::string_view("!$'()*-.@_").find(c) != std::string_view::npos) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += Hex[b >> 4];
            out += Hex[b & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> URLDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

std::optional<std::string> DecodedLink(std::string_view link)
{
    auto decoded = URLDecode(link);
    if (decoded) ReplaceEvery(*decoded, "&amp;", "&");
    return decoded;
}

bool IsOpenableScheme(std::string_view address)
{
    for (std::string_view scheme : {"http:", "https:", "ftp:", "mailto:"})
        if (StartsWithNoCase(address, scheme)) return true;
    return false;
}

URLParts SplitURL(std::string_view address)
{
    std::string a(address);
    for (char& c : a)
        if (c == '\\') c = '/';
    URLParts parts;
    std::string rest;
    const size_t scheme = a.find("://");
    if (scheme == std::string::npos) {
        rest = a;
    } else {
        parts.Protocol = a.substr(0, scheme);
        const std::string afterScheme = a.substr(scheme + 3);
        const size_t slash = afterScheme.find('/');
        const std::string hostPort = afterScheme.substr(0, slash);
        const size_t colon = hostPort.find(':');
        parts.Host = hostPort.substr(0, colon);
        if (colon != std::string::npos) parts.Port = hostPort.substr(colon + 1);
        if (slash != std::string::npos) rest = afterScheme.substr(slash + 1);
    }
    const size_t lastSlash = rest.rfind('/');
    if (lastSlash != std::string::npos) {
        parts.Path = rest.substr(0, lastSlash + 1);
        parts.Document = rest.substr(lastSlash + 1);
    } else {
        parts.Document = rest;
    }
    if (parts.Path.empty() || parts.Path[0] != '/') parts.Path.insert(0, "/");
    const size_t hash = parts.Document.find('#');
    if (hash != std::string::npos) {
        parts.Bookmark = parts.Document.substr(hash + 1);
        parts.Document.resize(hash);
    }
    return parts;
}

// ---------------------------------------------------------------------------------------------
// HTML

uint32_t Windows1252CodePoint(uint8_t byte)
{
    static constexpr uint16_t From0x80[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    return byte >= 0x80 && byte <= 0x9F ? From0x80[byte - 0x80] : byte;
}

std::string HtmlTagName(std::string_view tag, bool& closing)
{
    closing = tag.starts_with('/');
    if (closing) tag.remove_prefix(1);
    std::string name;
    for (const char c : tag) {
        const char lower = LowerAscii(c);
        if (!((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))) break;
        name += lower;
    }
    return name;
}

bool IsHtmlBlock(std::string_view name)
{
    static constexpr std::string_view Blocks[] = {"p",  "div", "br", "li", "h1", "h2", "h3",    "h4", "h5",
                                                  "h6", "tr",  "blockquote", "pre", "ul", "ol", "dl", "dt",
                                                  "dd", "table", "hr"};
    for (std::string_view block : Blocks)
        if (name == block) return true;
    return false;
}

namespace {

std::string CleanLines(std::string_view text, Rules rules)
{
    std::string s(text);
    // Line breaks of the source are white space; only the tags make lines.
    ControlsToBlanks(s);
    // Tags before entities: an escaped "<" is a character of the text, not the start of a tag.
    RemoveTags(s, rules);
    DecodeEntities(s, rules);
    CollapseWhiteSpace(s);
    return Trimmed(s);
}

std::string OnOneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

} // namespace

std::string CleanHtmlLines(std::string_view text)
{
    return CleanLines(text, Rules::Html);
}

std::string CleanHtmlText(std::string_view text)
{
    return OnOneLine(CleanLines(text, Rules::Html));
}

std::string CleanPlainLines(std::string_view text)
{
    std::string s(text);
    size_t out = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // CR LF and CR end a line as LF does.
        if (c == '\r') {
            c = '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (c != '\n' && static_cast<unsigned char>(c) < 32) {
            c = ' ';
        }
        s[out++] = c;
    }
    s.resize(out);
    CollapseWhiteSpace(s);
    return Trimmed(s);
}

std::string CleanPlainText(std::string_view text)
{
    return OnOneLine(CleanPlainLines(text));
}

std::optional<std::string_view> HtmlEntityText(std::string_view name)
{
    return NamedEntityText(name);
}

std::string PreviousCleanHtmlText(std::string_view text)
{
    // Step for step as titles were cleaned then: any change loses stored items' titles.
    return OnOneLine(CleanLines(text, Rules::Previous));
}

std::string EarlierCleanHtmlText(std::string_view text)
{
    // Step for step as titles were cleaned then: any change loses stored items' titles.
    std::string s(text);
    static constexpr std::string_view Replaced[][2] = {
        {"&lt;", "<"},       {"&gt;", ">"},      {"&amp;", "&"},    {"&quot;", "\""}, {"&nbsp;", " "},
        {"&trade;", "™"},    {"&euro;", "€"},    {"&sect;", "§"},   {"&copy;", "©"},  {"&para;", "¶"},
        {"<b>", ""},         {"<i>", ""},        {"<u>", ""},       {"<strong>", ""}, {"</strong>", ""},
        {"</b>", ""},        {"</i>", ""},       {"</u>", ""},
    };
    for (const auto& [from, to] : Replaced) ReplaceEvery(s, from, to);
    DecodeNumericEntitiesRepeatedly(s);
    ControlsToBlanks(s);
    RemoveTags(s, Rules::Previous);
    CollapseWhiteSpace(s);
    return OnOneLine(Trimmed(s));
}

std::string HtmlEncode(std::string_view text)
{
    std::string s(text);
    static constexpr std::string_view Entities[][2] = {
        {"&", "&amp;"},   {"<", "&lt;"},    {">", "&gt;"},   {"\"", "&quot;"}, {"™", "&trade;"},
        {"€", "&euro;"},  {"©", "&copy;"},  {"¶", "&para;"}, {"§", "&sect;"},
    };
    for (const auto& [from, to] : Entities) ReplaceEvery(s, from, to);
    return Trimmed(s);
}

// ---------------------------------------------------------------------------------------------
// Password scramble

std::string ScramblePassword(std::string_view text)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const int value = (static_cast<unsigned char>(text[i]) ^ ScrambleMask) + static_cast<int>(i + 1);
        digits += PadLeft(std::to_string(value), 3, "0");
    }
    return digits;
}

std::string UnscramblePassword(std::string_view digits)
{
    // Groups of three; a trailing pair still counts as a group, a trailing single digit does not.
    const size_t groups = (digits.size() + 1) / 3;
    std::string text;
    for (size_t p = 1; p <= groups; ++p) {
        const std::string_view group = digits.substr((p - 1) * 3, 3);
        int32_t value = 0;
        auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), value);
        if (ec != std::errc() || end != group.data() + group.size()) return {};
        const auto byte = static_cast<uint8_t>((static_cast<int64_t>(p) - 1 - value) & 0xFF);
        text += static_cast<char>(byte ^ static_cast<uint8_t>(~ScrambleMask));
    }
    return text;
}

bool ProfilePasswordFits(std::string_view password)
{
    return password.size() <= MaxProfilePasswordBytes;
}

// ---------------------------------------------------------------------------------------------
// Printing

namespace {

// One line of text word-wrapped to the width, appended to lines.
void WrapLine(std::string_view text, const ITextMeasure& canvas, int64_t width, std::vector<std::string>& lines)
{
    std::string line;
    size_t lineBreak = 0;  // where the line's last blank stands; 0 while it has none
    auto walk = [&](char c) {
        if (c == ' ') {
            if (canvas.TextWidth(line) > width && lineBreak > 0) {
                lines.push_back(line.substr(0, lineBreak));
                line.erase(0, lineBreak + 1);
            }
            lineBreak = line.size();
        }
        line += c;
    };
    for (char c : text) walk(c);
    walk(' ');  // measures the last word
    line.pop_back();
    if (!line.empty()) lines.push_back(line);
}

} // namespace

std::vector<std::string> WrapTextToLines(std::string_view text, const ITextMeasure& canvas, int32_t left,
                                         int32_t right)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        WrapLine(text.substr(start, end - start), canvas, static_cast<int64_t>(right) - left, lines);
        start = end + 1;
    }
    return lines;
}

int32_t MmToPixelsX(double millimetres, int32_t pixelsPerInchX)
{
    return RoundHalfEven(pixelsPerInchX * millimetres / 25.4);
}

int32_t MmToPixelsY(double millimetres, int32_t pixelsPerInchY)
{
    return RoundHalfEven(pixelsPerInchY * millimetres / 25.4);
}

} // namespace tidewell
