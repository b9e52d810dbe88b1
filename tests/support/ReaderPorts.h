// Recording fakes of the reader's ports: what the reader logged, redrew, asked in message boxes
// and started, a clock that shows the time a test sets, a text measure of fixed width per
// character, a registry in a map and a DDE client with a set reply.
#pragma once

#include "reader/Ports.h"

#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vellum::test_support {

class RecordingLog : public tidewell::ILog {
public:
    struct Line {
        uint8_t level = 0;
        std::string text;
        bool operator==(const Line&) const = default;
        // As GoogleTest shows a line in a failed comparison.
        friend void PrintTo(const Line& line, std::ostream* out)
        {
            *out << "{" << static_cast<int>(line.level) << ", \"" << line.text << "\"}";
        }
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
    // Records the box and answers Answer, or the first button's result when Answer is unset.
    int32_t MessageBox(const tidewell::MessageBoxRequest& request) override
    {
        Boxes.push_back(request);
        if (Answer) return *Answer;
        return request.Buttons.empty() ? tidewell::mrNone : request.Buttons.front().Result;
    }
    std::optional<tidewell::TreeNodeKeys> FocusedNode() const override { return Focused; }

    std::vector<std::string> ShownNodes;  // the captions, one per call
    std::vector<tidewell::MessageBoxRequest> Boxes;
    std::optional<int32_t> Answer;
    std::optional<tidewell::TreeNodeKeys> Focused;
};

// Records each argument vector and answers Starts.
class RecordingSpawner : public tidewell::ISpawner {
public:
    bool Start(const std::vector<std::string>& argv) override
    {
        Started.push_back(argv);
        return Starts;
    }

    std::vector<std::vector<std::string>> Started;
    bool Starts = true;
};

// Values in a map; Writable false refuses every write.
class MapRegistry : public tidewell::IRegistry {
public:
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override
    {
        auto it = Values.find({section, name});
        if (it == Values.end()) return std::nullopt;
        return it->second;
    }
    bool WriteValue(const std::string& section, const std::string& name, const std::string& value) override
    {
        if (!Writable) return false;
        Values[{section, name}] = value;
        return true;
    }

    std::map<std::pair<std::string, std::string>, std::string> Values;
    bool Writable = true;
};

// Answers Reply to every request and records what was asked.
class FakeDdeClient : public tidewell::IDdeClient {
public:
    struct Asked {
        std::string service, topic, item;
        bool operator==(const Asked&) const = default;
    };
    std::optional<std::string> Request(const std::string& service, const std::string& topic,
                                       const std::string& item) override
    {
        Requests.push_back({service, topic, item});
        return Reply;
    }

    std::optional<std::string> Reply;
    std::vector<Asked> Requests;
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
