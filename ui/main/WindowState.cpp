/*
 * Holds the main window's decisions as functions from plain values to plain results: which feeds
 * are due and the SQL that selects them, where the window opens, which actions are enabled and
 * what the log and status texts say. They show nothing and run no query themselves; the caller
 * gathers the input and applies the result. FeedQueue alone keeps state, a list of "id;title"
 * lines. PlacementBytes() and ReadPlacement() are a pair and have to change together.
 */
#include "ui/main/WindowState.h"

#include "reader/LocalizedTexts.h"

#include <QDataStream>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <charconv>

namespace tidewell {

// Class 0 is added right after the default class, so it is due exactly when that one is. At minute
// 60 with default class 3 the divisors 15, 30 and 60 match, which gives 1, 2, 3, 0, 4. Minute 0
// makes every class due, and a default outside 1 to 9 never brings in class 0.
std::vector<int32_t> DueClasses(int64_t minute, int32_t defaultClass)
{
    // Minutes between two fetches of classes 2 to 9; class 1 is due at every tick.
    static constexpr int32_t Divisors[] = {15, 30, 60, 120, 240, 360, 720, 1440};
    std::vector<int32_t> classes{1};
    if (defaultClass == 1) classes.push_back(0);
    for (int32_t c = 2; c <= 9; ++c) {
        if (minute % Divisors[c - 2] != 0) continue;
        classes.push_back(c);
        if (defaultClass == c) classes.push_back(0);
    }
    return classes;
}

namespace {

// An empty list gives an empty text, which the SQL below has to replace.
std::string JoinNumbers(const std::vector<int32_t>& numbers)
{
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + std::to_string(numbers[i]);
    return text;
}

} // namespace

// The first character tells the kinds apart: feed 7 is "R7", feeds 3 and 5 are "L3,5", and classes
// 1 and 2 are "1,2" with no letter.
std::string RequestText(const RefreshRequest& request)
{
    if (auto* one = std::get_if<RefreshFeed>(&request)) return "R" + std::to_string(one->Id);
    if (auto* some = std::get_if<RefreshFeeds>(&request)) return "L" + JoinNumbers(some->Ids);
    return JoinNumbers(std::get<RefreshClasses>(request).Classes);
}

// Only integers are put into the text, so nothing needs quoting. Feeds asked for by id are
// selected whether active or not; a request by class takes active feeds alone.
std::string RequestSql(const RefreshRequest& request)
{
    if (auto* one = std::get_if<RefreshFeed>(&request))
        return "SELECT id, title FROM feeds WHERE id=" + std::to_string(one->Id);
    // An empty list selects nothing; "IN ()" is no SQL.
    if (auto* some = std::get_if<RefreshFeeds>(&request))
        return "SELECT id, title FROM feeds WHERE id IN (" + (some->Ids.empty() ? "-1" : JoinNumbers(some->Ids)) +
               ")";
    const auto& classes = std::get<RefreshClasses>(request).Classes;
    return "SELECT id, title FROM feeds WHERE active='Y' AND dperiod IN (" +
           (classes.empty() ? "-1" : JoinNumbers(classes)) + ") ORDER BY id DESC";
}

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    // The lengths are compared too, so a text never equals its own beginning. The bytes are taken
    // as unsigned because std::tolower is undefined for negative values other than EOF.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

} // namespace

// Compares id and title together: with "12;News" waiting, "12;NEWS" is refused, while feed 12
// under another title is queued as a line of its own.
bool FeedQueue::Add(int32_t feedId, const std::string& title)
{
    std::string line = std::to_string(feedId) + ";" + title;
    for (const std::string& waiting : lines_)
        if (SameIgnoringCase(waiting, line)) return false;
    lines_.push_back(std::move(line));
    return true;
}

// The text before the first semicolon has to be a number as a whole, otherwise the result is 0.
// The index is not checked here or in TitleAt(), so it must be below the queue's size.
int32_t FeedQueue::FeedIdAt(size_t index) const
{
    const std::string& line = lines_[index];
    const size_t end = std::min(line.find(';'), line.size());
    int32_t id = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + end, id);
    return ec == std::errc() && ptr == line.data() + end ? id : 0;
}

std::string FeedQueue::TitleAt(size_t index) const
{
    const std::string& line = lines_[index];
    const size_t semicolon = line.find(';');
    // Cuts at the first semicolon, so a title that has one stays whole: "12;a;b" gives "a;b".
    return semicolon == std::string::npos ? std::string() : line.substr(semicolon + 1);
}

void FeedQueue::Remove(size_t index)
{
    if (index < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

int32_t ProgressPosition(int32_t maximum, int32_t queued, int32_t busy)
{
    // What is neither queued nor busy is done: 10 - 3 - 2 gives 5. The upper bound is raised to 0
    // for a negative maximum, since std::clamp needs its bounds in order.
    return std::clamp(maximum - queued - busy, 0, std::max(maximum, 0));
}

bool CloseAllowed(int32_t closeAction, bool exitAction, bool sessionEnding)
{
    return closeAction == 1 || exitAction || sessionEnding;
}

// The order of the tests decides: English replaces an index of -1 or answers "en", "cz" then takes
// index 0 whatever was stored, and an index past the last language falls back to 0.
int32_t StartLanguageIndex(int32_t storedIndex, const std::string& argument, int32_t englishIndex,
                           int32_t languageCount)
{
    int32_t index = storedIndex;
    if ((argument == "en" || index == -1) && englishIndex >= 0) index = englishIndex;
    if (argument == "cz") index = 0;
    if (index >= languageCount) index = 0;
    return index;
}

namespace {

constexpr quint32 PlacementMagic = 0x1D9D0CB;
constexpr quint16 PlacementVersion = 3;

} // namespace

QByteArray PlacementBytes(const WindowPlacement& placement)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixes how the rectangles are encoded whatever Qt the program runs on; ReadPlacement() has to
    // set the same version.
    out.setVersion(QDataStream::Qt_4_0);
    // The borders are not stored as such: the rectangle with the frame goes first, and
    // ReadPlacement() gets them back by comparing it with the geometry at the end.
    out << PlacementMagic << PlacementVersion << quint16(0) << placement.Normal.marginsAdded(placement.Frame)
        << placement.Normal << qint32(placement.Screen)
        << quint8(placement.Maximised ? Qt::WindowMaximized : 0) << quint8(0) << qint32(placement.ScreenWidth)
        << placement.Normal;
    return bytes;
}

std::optional<WindowPlacement> ReadPlacement(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    qint32 screen = 0;
    quint8 maximised = 0;
    quint8 fullScreen = 0;
    WindowPlacement placement;
    in >> magic >> major >> minor >> frame >> placement.Normal >> screen >> maximised >> fullScreen;
    // These fields are required. A short, foreign or newer record is refused as a whole, while the
    // later fields may be missing and then leave their defaults.
    if (in.status() != QDataStream::Ok || magic != PlacementMagic || major > PlacementVersion ||
        !placement.Normal.isValid())
        return std::nullopt;
    // The screen's width came with version 2, the geometry with 3.
    qint32 screenWidth = 0;
    QRect geometry;
    if (major >= 2) in >> screenWidth;
    // A stream that has failed once stays failed, so a record cut off here also skips the borders
    // below.
    placement.ScreenWidth = in.status() == QDataStream::Ok ? screenWidth : 0;
    if (major >= 3) in >> geometry;
    placement.Screen = screen;
    placement.Maximised = maximised != 0;
    // The frame around the geometry it was stored with, which is the maximised one when Qt wrote
    // the bytes of a maximised window. Borders wider than the window are no frame's.
    if (in.status() == QDataStream::Ok && geometry.isValid() && frame.contains(geometry)) {
        const QMargins borders = BordersBetween(geometry, frame);
        if (borders.left() + borders.right() <= geometry.width() &&
            borders.top() + borders.bottom() <= geometry.height())
            placement.Frame = borders;
    }
    return placement;
}

// An inner rectangle at (100, 130) of 800 x 600 in an outer one at (92, 100) of 816 x 638 gives
// left 8, top 30, right 8 and bottom 8. QRect's right() and bottom() are one less than the true
// edge, which cancels out here.
QMargins BordersBetween(const QRect& inner, const QRect& outer)
{
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// Works on the window with its frame and takes the frame off at the end. On an area of 1000 x 700
// at (0, 0), a 400 x 300 window at (900, 50) with borders 8, 30, 8, 8 is 416 wide outside; its
// left edge moves from 892 to 1000 - 416 = 584, so the window lands at (592, 50).
QRect FitOnScreen(const QRect& normal, const QMargins& frame, const std::vector<QRect>& available)
{
    if (available.empty()) return normal;
    const QRect outer = normal.marginsAdded(frame);
    const auto overlap = [&](const QRect& area) {
        const QRect common = area & outer;
        return qint64(common.width()) * common.height();
    };
    // The screen that shows most of the window wins; with equal overlaps, or none at all, it is
    // the first in the list.
    const QRect area = *std::max_element(available.begin(), available.end(), [&](const QRect& a, const QRect& b) {
        return overlap(a) < overlap(b);
    });
    const QSize borders(frame.left() + frame.right(), frame.top() + frame.bottom());
    // Shrinks the window only when it is too large, and leaves it at least one pixel each way when
    // the borders use up the area.
    const QSize inner = normal.size().boundedTo((area.size() - borders).expandedTo(QSize(1, 1)));
    QRect fitted(outer.topLeft(), inner + borders);
    // Borders larger than the area (a bad record) keep the frame's corner on it.
    fitted.moveLeft(std::max(area.left(), std::min(fitted.left(), area.right() + 1 - fitted.width())));
    fitted.moveTop(std::max(area.top(), std::min(fitted.top(), area.bottom() + 1 - fitted.height())));
    return fitted.marginsRemoved(frame);
}

// Line breaks become blanks before the ends are trimmed, so "Not\nfound\n" gives "Not found" and a
// text of breaks and blanks alone gives an empty one.
std::string ErrorTextLine(const std::string& errorText)
{
    std::string line = errorText;
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::vector<std::pair<uint8_t, std::string>> FeedDoneLines(const WorkerResult& result,
                                                           const std::array<std::string, 7>& resultTexts)
{
    const int32_t stored = result.StoredCount;
    const int32_t code = result.ResultCode;
    std::vector<std::pair<uint8_t, std::string>> lines;
    // The number is 1 only for a feed that stored nothing and had no error.
    lines.emplace_back(stored > 0 || code > 0 ? 0 : 1, result.Title + " [" + std::to_string(stored) + "]");
    if (code > 0) {
        // A code beyond the known texts keeps its line, with the two numbers but no words.
        const std::string text = code < static_cast<int32_t>(resultTexts.size()) ? resultTexts[code] : "";
        lines.emplace_back(0, "  " + text + " [" + std::to_string(result.ErrorDetail) + "/" +
                                  std::to_string(result.HttpStatus) + "]");
        lines.emplace_back(0, "  " + result.Url);
        if (const std::string error = ErrorTextLine(result.ErrorText); !error.empty())
            lines.emplace_back(0, "  " + error);
    }
    return lines;
}

// The order matters: several actions copy the state of another, so a_open, a_forward, a_back and
// a_props have to be final before the lines that copy them.
ActionStates UpdateActionStates(const ActionInput& in)
{
    ActionStates out;
    auto& on = out.Enabled;
    const bool feed = !in.Key.empty() && in.Key[0] == 'R';
    const bool folder = !in.Key.empty() && in.Key[0] == 'F';

    if (in.Rows == 0) {
        for (const char* name : {"a_forward", "a_back", "a_open", "a_copy", "a_sellall", "a_locatefeed", "a_locatefolder"})
            on[name] = false;
    } else {
        if (in.Row < 0) {
            // With rows but no current one, going forward is possible, as it can enter the list,
            // while there is nothing to go back from or to open.
            on["a_forward"] = true;
            on["a_back"] = false;
            on["a_open"] = false;
        } else {
            on["a_back"] = !in.AtFirstRow;
            on["a_forward"] = in.Row < in.Rows - 1;
            on["a_open"] = true;
        }
        on["a_copy"] = true;
        on["a_sellall"] = true;
        // Locating is offered only when the selected key is not already the row's own feed or
        // folder.
        on["a_locatefeed"] = "R" + in.RowFeedId != in.Key;
        on["a_locatefolder"] = in.RowTreeId != in.Key;
    }
    // Copy and Select All act on a text that has the focus, whatever the list holds.
    if (in.Focus == InputFocus::Text) on["a_copy"] = on["a_sellall"] = true;
    for (const char* name : {"a_emailit", "a_openprev", "a_downloadprev"}) on[name] = on["a_open"];
    for (const char* name : {"a_forwardun", "a_listdn"}) on[name] = on["a_forward"];
    for (const char* name : {"a_backun", "a_listup", "a_listupun"}) on[name] = on["a_back"];

    on["a_addfav"] = feed;
    on["a_checkfolder"] = folder;
    out.Visible["a_checkfolderco"] = folder;
    on["a_gprops"] = folder;
    out.Visible["a_gprops"] = folder;
    on["a_gcols"] = folder || feed;
    out.Visible["a_gcols"] = folder || feed;
    out.GcolsTag = feed ? 1 : 0;

    switch (in.Focus) {
    case InputFocus::List:
        on["a_props"] = in.Rows > 0;
        on["a_actdeact"] = false;
        on["a_refrone"] = feed;
        break;
    case InputFocus::Tree:
        // The length test leaves out the folders root, whose key is "F" alone and which has no
        // properties to show.
        on["a_props"] = (folder || feed) && in.Key.size() > 1;
        on["a_actdeact"] = feed;
        on["a_refrone"] = feed;
        break;
    case InputFocus::None:
    case InputFocus::Text:
        on["a_props"] = on["a_actdeact"] = on["a_refrone"] = false;
        break;
    }
    // Deleting follows the properties, so it too depends on the focus: the list needs rows, the
    // tree a feed or a single folder.
    on["a_delete"] = on["a_props"];
    on["a_readunread"] = on["a_markunmark"] = in.Rows > 0;
    on["a_action"] = feed || (in.Rows > 0 && in.Row >= 0);
    on["a_action2"] = on["a_action"];
    on["a_stop"] = in.QueueHolds;
    return out;
}

std::string CountsText(const LocalizedTexts& texts, int32_t maxLines, int32_t total, int32_t unread)
{
    // Lowercased through QString, because the texts are UTF-8 and a change byte by byte would miss
    // accented letters.
    const auto word = [&](const char* key) { return QString::fromStdString(texts.Text(key)).toLower().toStdString(); };
    std::string text;
    // A total equal to the limit may be a list cut off there, so the text starts with the word for
    // "firstx".
    if (total == maxLines) text += word("firstx") + " ";
    text += std::to_string(total) + " ";
    if (total == 0) text += word("item0");
    else if (total == 1) text += word("item1");
    else if (total >= 2 && total <= 4) text += word("item234");
    else if (total >= 5) text += word("item5");
    // Unread items have word forms of their own: 12 items with 3 unread use item5 and unr234, and
    // with none unread this part is left out.
    if (unread > 0)
        text += ", " + std::to_string(unread) + " " + word(unread == 1 ? "unr1" : unread <= 4 ? "unr234" : "unr5");
    return text;
}

} // namespace tidewell
