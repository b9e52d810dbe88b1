// Recording fakes of the reader's ports: what the reader logged and redrew, a clock that shows
// the time a test sets, and a text measure of fixed width per character.
#pragma once

#include "reader/Ports.h"

#include <mutex>
#include <string>
#include <vector>

namespace vellum::test_support {

class RecordingLog : public tidewell::ILog {
public:
    struct Line {
        uint8_t level = 0;
        std::string text;
        bool operator==(const Line&) const = default;
    };

    void AddLog(uint8_t level, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, text});
    }
    void Write(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        written_.push_back(text);
    }

    // The AddLog calls in their order.
    std::vector<Line> Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The Write calls in their order.
    std::vector<std::string> Written() const
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::vector<std::string> written_;
};

class RecordingUi : public tidewell::IUi {
public:
    void ShowNode(const std::string& caption) override { ShownNodes.push_back(caption); }

    std::vector<std::string> ShownNodes;  // the captions, one per call
};

// Shows Time until a test moves it.
class FixedClock : public tidewell::IClock {
public:
    explicit FixedClock(tw::TDateTime time = 0) : Time(time) {}
    tw::TDateTime Now() const override { return Time; }

    tw::TDateTime Time;
};

// Every character (not byte) of a UTF-8 text is CharWidth wide.
class FixedWidthMeasure : public tidewell::ITextMeasure {
public:
    explicit FixedWidthMeasure(int32_t charWidth = 1) : CharWidth(charWidth) {}
    int32_t TextWidth(const std::string& text) const override
    {
        int32_t chars = 0;
        for (char c : text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        return chars * CharWidth;
    }

    int32_t CharWidth;
};

} // namespace vellum::test_support
