/*
 * Decides from plain values when a round of new items may notify, which sounds it plays, and where
 * and how its windows stand. No function here keeps state or touches a window, so whatever must
 * last between calls is held by the caller. Tfpop takes its height, place and fade from here,
 * while Tfosd takes its place, line text and colour.
 */
#include "ui/notify/NotifyState.h"

#include <algorithm>
#include <charconv>

namespace tidewell {

namespace {

constexpr int Margin = 1;

// The whole text must be one number: "12px", an empty text and a value too large for int all give
// 0, which TickerPlace takes as not saved.
int Coordinate(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end ? value : 0;
}

} // namespace

NoticePlan PlanNotices(const NoticeInput& in)
{
    NoticePlan plan;
    if (in.Closing || !in.Started || !(in.PopAllow || in.OsdAllow)) return plan;
    const bool tickerAnyTime = in.OsdAllow && !in.OsdOnlyMini;
    // A ticker not tied to the minimised state is the one notice that may come over an open
    // window. It sets Build and Ticker there, while Popup and Sounds stay off.
    if (!in.Minimized && !tickerAnyTime) return plan;
    plan.Build = true;
    plan.Popup = in.PopAllow && in.Minimized;
    plan.Ticker = in.OsdAllow && (!in.OsdOnlyMini || in.Minimized);
    plan.Sounds = in.SoundAllow && in.Minimized;
    return plan;
}

std::vector<std::string> RoundSounds(const std::vector<std::string>& sounds, bool playMore,
                                     const std::string& defaultSound)
{
    if (playMore && !sounds.empty()) return sounds;
    if (!sounds.empty()) return {sounds.front()};
    return {defaultSound};
}

std::string SoundFile(const std::string& appDir, const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    return appDir + name;
}

int PopupHeight(int lines)
{
    // Three lines give 3 * 16 + 65 = 113 pixels; ten or more stay at 225, and a negative count
    // gives 65.
    return std::clamp(lines, 0, PopupMaxLines) * 16 + 65;
}

QPoint PopupPlace(const QRect& workArea, const QSize& size)
{
    // The area's own origin is added because it need not start at 0. With x 0, width 1920 and a
    // pop-up 300 wide, the left edge is 1619.
    return {workArea.x() + workArea.width() - size.width() - Margin,
            workArea.y() + workArea.height() - size.height() - Margin};
}

std::vector<int> FadeSteps(int from, int to)
{
    std::vector<int> steps;
    const int step = from <= to ? 1 : -1;
    // Running until one past the target lets the target itself be visited. From 100 to 225 this
    // gives 100, 110 up to 220, and 225 is added below; from 225 to 100 it begins at 220.
    for (int value = from; value != to + step; value += step)
        if (value % 10 == 0) steps.push_back(value);
    if (steps.empty() || steps.back() != to) steps.push_back(to);
    return steps;
}

OsdPlace TickerPlace(const QRect& workArea, const QSize& size, const std::string& savePos, const std::string& saveX,
                     const std::string& saveY)
{
    const int defaultRight = workArea.x() + workArea.width() - Margin;
    const int defaultTop = workArea.y() + workArea.height() - size.height() - Margin;
    if (savePos.empty()) return {{defaultRight - size.width(), defaultTop}, true};
    int right = Coordinate(saveX);
    int top = Coordinate(saveY);
    // Each axis falls back by itself, so one unreadable value does not discard the other. The
    // right edge is the fixed one: a ticker of another width still ends at the same place.
    if (right == 0) right = defaultRight;
    if (top == 0) top = defaultTop;
    return {{right - size.width(), top}, false};
}

QString TickerLine(const QString& line, int shown, int total, bool counter)
{
    QString text = line.trimmed();
    if (counter) text += QStringLiteral(" [%1/%2]").arg(shown).arg(total);
    return text;
}

uint32_t RgbOfStoredColour(int32_t colour)
{
    const auto c = static_cast<uint32_t>(colour);
    // Red and blue change places and the top byte is dropped: 0x00102030 becomes 0x302010.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

TrayClick TrayClickAction(bool doubleClick, bool waitMini, bool minimized)
{
    if (waitMini) return TrayClick::Nothing;
    // A single click acts only on a minimised window and a double click only on a shown one, so
    // the two never act on the same state.
    if (!doubleClick) return minimized ? TrayClick::ShowMain : TrayClick::Nothing;
    return minimized ? TrayClick::Nothing : TrayClick::Minimize;
}

StateChange WindowStateChange(bool minimised, bool shown, bool down, bool comingBack)
{
    // comingBack is tested first, so a window still minimised on its way back is not sent down
    // again.
    if (minimised) return comingBack ? StateChange::StayUp : down ? StateChange::None : StateChange::GoDown;
    return down && shown ? StateChange::ComeBack : StateChange::None;
}

Qt::WindowStates ComeBackState(Qt::WindowStates kept, Qt::WindowStates now)
{
    // The mask drops the minimised flag, which would otherwise bring the window back minimised.
    return (kept | now) & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

} // namespace tidewell
