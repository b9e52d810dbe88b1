// The main window's state as plain functions of plain values, so that a table of cases can test
// each rule without a window: which refresh classes a scheduler tick lists, how far the progress
// bar stands, whether the close button closes, which language a start chooses, where the window
// comes back, and the typed refresh requests with the feed queue they fill.
#pragma once

#include "reader/uthreads.h"

#include <QByteArray>
#include <QMargins>
#include <QRect>

#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tidewell {

// The refresh classes due at schedule minute m, as the scheduler's request lists them: "1",
// then each class 2 to 9 whose period divides m, with class 0 right after the class that
// defaultClass names (none when defaultClass is outside 1 to 9).
std::vector<int32_t> DueClasses(int64_t minute, int32_t defaultClass);

// A request to refresh: one feed (active or not), a list of feeds (active or not), or the active
// feeds of a list of refresh classes. Ids and classes reach SQL only as integers.
struct RefreshFeed {
    int32_t Id = 0;
};
struct RefreshFeeds {
    std::vector<int32_t> Ids;
};
struct RefreshClasses {
    std::vector<int32_t> Classes;
};
using RefreshRequest = std::variant<RefreshFeed, RefreshFeeds, RefreshClasses>;

// The request as text: "R12", "L3,4", "0,1,2".
std::string RequestText(const RefreshRequest& request);
// The query that selects the request's feeds (id and title).
std::string RequestSql(const RefreshRequest& request);

// The feed queue: lines "id;title" in the order added, each at most once (letter case ignored).
class FeedQueue {
public:
    // False when the same line waits already.
    bool Add(int32_t feedId, const std::string& title);
    size_t Count() const { return lines_.size(); }
    bool Empty() const { return lines_.empty(); }
    const std::string& Line(size_t index) const { return lines_[index]; }
    // The feed id of a line: its text before the first ";"; 0 when that is no number.
    int32_t FeedIdAt(size_t index) const;
    // The title of a line: its text after the first ";".
    std::string TitleAt(size_t index) const;
    void Remove(size_t index);
    void Clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};

// Progress of a round: the feeds finished, maximum - queued - busy, kept within 0..maximum
// (requests during a round add lines without raising the maximum).
int32_t ProgressPosition(int32_t maximum, int32_t queued, int32_t busy);

// Whether the window's close button ends the program: closeaction 1, the exit action, or the end
// of the desktop session; otherwise it minimises.
bool CloseAllowed(int32_t closeAction, bool exitAction, bool sessionEnding);

// The language a start chooses: the stored index; English for the argument "en" or a stored -1
// (when an English file exists, englishIndex >= 0); the built-in one for "cz"; an index beyond
// the languages the built-in one too. -1 stays -1 when there is no English file (the built-in
// language then applies).
int32_t StartLanguageIndex(int32_t storedIndex, const std::string& argument, int32_t englishIndex,
                           int32_t languageCount);

// The window's placement as the layout store keeps it, in the stored form of
// QWidget::saveGeometry (major version 3), which earlier builds restore with restoreGeometry: the
// frame, the normal geometry (place and size of the window when it is neither maximised nor
// minimised), the screen's number and width, whether it is maximised, and the geometry. The frame
// and the geometry written are those of the normal geometry, so that a maximised window that
// reaches past the screen by its borders is not taken for one too large.
struct WindowPlacement {
    QRect Normal;
    // The frame's borders around the window (the title bar among them) as the window manager drew
    // them: a new start knows them before its window is shown. Read from the frame and the
    // geometry stored; none when the bytes hold no geometry or borders no frame has.
    QMargins Frame;
    int32_t Screen = 0;
    int32_t ScreenWidth = 0;
    bool Maximised = false;
};

QByteArray PlacementBytes(const WindowPlacement& placement);
// Nothing when the bytes are no placement: another magic number, a later major version, too few
// bytes, or no normal geometry.
std::optional<WindowPlacement> ReadPlacement(const QByteArray& bytes);

// The borders of a frame around the window's geometry.
QMargins BordersBetween(const QRect& inner, const QRect& outer);

// The normal geometry where the window can be seen whole with its frame, as a window manager
// places a new window: the frame on the available area it overlaps most (the first when it
// overlaps none), made no larger than that area and moved into it.
QRect FitOnScreen(const QRect& normal, const QMargins& frame, const std::vector<QRect>& available);

// The line a failed fetch adds under its title: CR and LF become blanks, and the text is trimmed;
// "" when nothing is left.
std::string ErrorTextLine(const std::string& errorText);

// The log lines of a finished fetch, with their levels: the title and the items stored (debug
// level when nothing was stored and nothing failed); after a failure the result's text with the
// detail and the HTTP status, the address, and the error text when it has one.
std::vector<std::pair<uint8_t, std::string>> FeedDoneLines(const WorkerResult& result,
                                                           const std::array<std::string, 7>& resultTexts);

// What the commands' enabled states depend on: the focused tree node's key (empty: none focused),
// the news list's rows and current row, which of the two or a text has the input focus, and the
// queues.
enum class InputFocus : uint8_t { None, Tree, List, Text };

struct ActionInput {
    std::string Key;
    int32_t Rows = 0;         // N
    int32_t Row = -1;         // R, negative: no current row
    bool AtFirstRow = false;  // the list stands at its beginning
    std::string RowFeedId;    // the current row's feedid
    std::string RowTreeId;    // the current row's treeid
    InputFocus Focus = InputFocus::None;
    bool QueueHolds = false;  // the feed queue or the preview queue holds an entry
};

// The states the window applies: enabled by action name, visibility by action or menu item name
// (only those the rule decides), and the tag of a_gcols.
struct ActionStates {
    std::map<std::string, bool, std::less<>> Enabled;
    std::map<std::string, bool, std::less<>> Visible;
    int32_t GcolsTag = 0;
};

ActionStates UpdateActionStates(const ActionInput& in);

class LocalizedTexts;

// The counts text of the status bar and the tree's hints: "3 položky, 1 nepřečtena"; a list cut
// at maxLines rows begins with "zobrazeno prvních".
std::string CountsText(const LocalizedTexts& texts, int32_t maxLines, int32_t total, int32_t unread);

} // namespace tidewell
