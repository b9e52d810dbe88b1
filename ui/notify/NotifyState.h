// The notifications' rules as plain functions of plain values, so that a table of cases can test
// each without a window: what the end of a round shows, which sounds it queues and where their
// files lie, where the pop-up and the ticker stand, what
// a tray click does, and what the window comes back as.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// What the end of a round with new items shows.
struct NoticePlan {
    bool Build = false;   // the texts are built at all
    bool Popup = false;
    bool Ticker = false;
    bool Sounds = false;
};
struct NoticeInput {
    bool Closing = false;
    bool Started = false;
    bool Minimized = false;
    bool PopAllow = false;     // popglobalallow
    bool OsdAllow = false;     // osdglobalallow
    bool OsdOnlyMini = true;   // osdonlymini
    bool SoundAllow = false;   // popsoundallow
};
NoticePlan PlanNotices(const NoticeInput& in);

// The names the sound queue gets: every one of the round's sounds with playMore, else the first,
// or the default sound when the round named none.
std::vector<std::string> RoundSounds(const std::vector<std::string>& sounds, bool playMore,
                                     const std::string& defaultSound);

// A sound's file: a name with a folder as given, a bare name in the program folder.
std::string SoundFile(const std::string& appDir, const std::string& name);

// The pop-up: at most ten lines of 16 pixels under a head and foot of 65.
inline constexpr int PopupMaxLines = 10;
int PopupHeight(int lines);
// Bottom right of the work area, one pixel from its right and bottom edges.
QPoint PopupPlace(const QRect& workArea, const QSize& size);
// The opacities a fade passes through, every tenth value from one end to the other (both ends
// ending on the target itself).
std::vector<int> FadeSteps(int from, int to);

// The ticker's place: its top-left corner from the saved right edge and top (both 0 when unsaved or
// unreadable: the default corner), and whether the place is to be saved now.
struct OsdPlace {
    QPoint TopLeft;
    bool Save = false;
};
OsdPlace TickerPlace(const QRect& workArea, const QSize& size, const std::string& savePos, const std::string& saveX,
                     const std::string& saveY);
// The ticker's text for a line: trimmed, with " [shown/total]" when the counter is on.
QString TickerLine(const QString& line, int shown, int total, bool counter);
// A stored Windows colour (0x00BBGGRR) as red, green and blue.
uint32_t RgbOfStoredColour(int32_t colour);

// What a tray click does: within a second of a minimise or restore nothing; a click brings a
// minimised window up, a double click minimises a shown one.
enum class TrayClick : uint8_t { Nothing, ShowMain, Minimize };
TrayClick TrayClickAction(bool doubleClick, bool waitMini, bool minimized);

// Going to the tray and coming back. A window hidden in the tray is no longer the window manager's,
// which may drop its state then and say so: what the window comes back as is kept when it goes
// down.
enum class StateChange : uint8_t { None, GoDown, ComeBack, StayUp };
// What a change of the window's state means, by whether the window is minimised now, whether it
// is on the screen (not hidden in the tray), whether it is down, and whether it is coming back
// from the tray and not yet shown by the window manager: minimised while up it goes down, by its
// frame's button, the program's minimise or a close to the tray; not minimised while down it
// comes back, once it is on the screen. A window hidden in the tray stays down whatever state it
// is given, and one coming back stays up: the window manager's first word on it may still be the
// minimised state it had when it went, and the window asks again to be shown.
StateChange WindowStateChange(bool minimised, bool shown, bool down, bool comingBack);
// The state a window comes back in: maximised or full screen as it was kept, or as it still is.
Qt::WindowStates ComeBackState(Qt::WindowStates kept, Qt::WindowStates now);

}  // namespace tidewell
