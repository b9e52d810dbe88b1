// A news list for the window's preview commands: the rows given, the first current, all
// selected; it records what the window asks of it. And the preview pump, ticked until the queue
// is empty.
#pragma once

#include "ui/main/utidewell.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace tidewell::test {

struct ListStub {
    std::vector<Tftidewell::ListRowRef> Rows;
    QStringList Navigated;
    int Repaints = 0;
    bool Focused = true;

    void Install(Tftidewell& window)
    {
        window.newsList.HasRows = [this] { return !Rows.empty(); };
        window.newsList.Focused = [this] { return Focused; };
        window.newsList.Current = [this]() -> std::optional<Tftidewell::ListRowRef> {
            if (Rows.empty()) return std::nullopt;
            return Rows.front();
        };
        window.newsList.Selected = [this] { return Rows; };
        window.newsList.Repaint = [this] { ++Repaints; };
        window.newsList.NavigatePreview = [this](const QString& url) { Navigated.push_back(url); };
    }
};

inline void Pump(Tftidewell& window)
{
    for (int i = 0; i < 20 && window.PreviewsQueued(); ++i) window.process_prevqTimer();
}

} // namespace tidewell::test
