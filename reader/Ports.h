// The narrow ports through which the reader reaches the program: the program implements them,
// tests fake them (tests/support/ReaderPorts.h). The reader holds no widget and no window; it
// logs, redraws a tree node, reads the clock and measures text only through these.
// Every text is UTF-8.
#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>

namespace tidewell {

// The program's logger.
class ILog {
public:
    virtual ~ILog() = default;
    // Levels: 0 plain, 1 debug (written only in debug mode), 2 error (an error box follows),
    // 3 the text unchanged, 4 warning (a warning box follows). User-interface thread only.
    virtual void AddLog(uint8_t level, const std::string& text) = 0;
    // One raw line, from any thread; each thread's lines keep their order.
    virtual void Write(const std::string& text) = 0;
};

// What the reader asks of the main window. User-interface thread only.
class IUi {
public:
    virtual ~IUi() = default;
    // Redraws the focused tree node with caption as the header text.
    virtual void ShowNode(const std::string& caption) = 0;
};

// The local date and time.
class IClock {
public:
    virtual ~IClock() = default;
    virtual tw::TDateTime Now() const = 0;
};

// Width of a text as it will be drawn (a printer canvas, for word-wrapping).
class ITextMeasure {
public:
    virtual ~ITextMeasure() = default;
    virtual int32_t TextWidth(const std::string& text) const = 0;
};

// The system clock in local time.
class SystemClock final : public IClock {
public:
    tw::TDateTime Now() const override { return tw::Now(); }
};

} // namespace tidewell
