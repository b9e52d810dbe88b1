// The narrow ports through which the reader reaches the program: the program implements them,
// tests fake them (tests/support/ReaderPorts.h). The reader holds no widget and no window; it
// logs, shows message boxes, asks for the focused tree node, posts messages to the main window,
// reads the clock, measures text, starts programs and keeps loose values only through these.
// Every text is UTF-8.
#pragma once

#include "platform/DateTime.h"
#include "platform/Process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Kinds of message box; the numbers are the ones callers and the logger pass around.
enum class MsgDlgType : uint8_t { Warning = 0, Error = 1, Information = 2, Confirmation = 3, Custom = 4 };

// The buttons a message box can hold, in the order the box shows them.
enum class MsgDlgBtn : uint8_t { Yes, No, OK, Cancel, Abort, Retry, Ignore, All, YesToAll, NoToAll, Help };

// What a message box answers: the result of the button pressed.
inline constexpr int32_t mrNone = 0;
inline constexpr int32_t mrOk = 1;
inline constexpr int32_t mrCancel = 2;
inline constexpr int32_t mrAbort = 3;
inline constexpr int32_t mrRetry = 4;
inline constexpr int32_t mrIgnore = 5;
inline constexpr int32_t mrYes = 6;
inline constexpr int32_t mrNo = 7;
inline constexpr int32_t mrAll = 8;
inline constexpr int32_t mrNoToAll = 9;
inline constexpr int32_t mrYesToAll = 10;

struct MessageBoxButton {
    MsgDlgBtn Kind = MsgDlgBtn::OK;
    std::string Caption;  // "&" marks the access key
    int32_t Result = mrNone;
    bool operator==(const MessageBoxButton&) const = default;
};

struct MessageBoxRequest {
    std::string Text;
    std::string Caption;  // empty: the platform's own caption
    MsgDlgType Kind = MsgDlgType::Information;
    std::vector<MessageBoxButton> Buttons;
    int32_t HelpContext = 0;
};

// A tree node by key, with the key of its parent; ParentKey is empty for a node right under
// the tree's hidden root.
struct TreeNodeKeys {
    std::string Key;
    std::string ParentKey;
};

// What the reader asks of the main window. User-interface thread only.
class IUi {
public:
    virtual ~IUi() = default;
    // Redraws the focused tree node with caption as the header text.
    virtual void ShowNode(const std::string& caption) = 0;
    // Shows a modal message box and answers the Result of the button pressed.
    virtual int32_t MessageBox(const MessageBoxRequest& request) = 0;
    // The focused node of the feed tree; nothing when no node is focused.
    virtual std::optional<TreeNodeKeys> FocusedNode() const = 0;
};

// The worker messages, with the numbers the main window's handlers are bound to.
inline constexpr uint32_t WM_FEEDCOUNT = 0x1400;    // feed id, items stored in the pass
inline constexpr uint32_t WM_FEEDDONE = 0x1401;     // feed id, slot 1 to 10; last of every pass
inline constexpr uint32_t WM_FEEDICON = 0x1404;     // feed id, slot
inline constexpr uint32_t WM_MARKEDCOUNT = 0x1405;  // items filters marked, 0

// Messages to the main window, posted from any thread. Post queues the message and returns at
// once (it never waits for the receiver); messages of one thread arrive in the order posted.
class IMessagePort {
public:
    virtual ~IMessagePort() = default;
    virtual void Post(uint32_t message, int64_t wParam, int64_t lParam) = 0;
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

// Starts programs. Never through a shell: argv[0] is the program (searched on PATH when it
// holds no "/"), each further entry one argument as it stands.
class ISpawner {
public:
    virtual ~ISpawner() = default;
    // True when the program started; the spawner reaps it when it ends.
    virtual bool Start(const std::vector<std::string>& argv) = 0;
};

// Loose string values of the program, by section and name (the program keeps them in its
// settings file).
class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Nothing when the section or the value is missing.
    virtual std::optional<std::string> ReadValue(const std::string& section, const std::string& name) = 0;
    // Creates the section when missing; false when the store cannot be written.
    virtual bool WriteValue(const std::string& section, const std::string& name, const std::string& value) = 0;
};

// A DDE client conversation: asks a running program (a web browser) for one item of a topic.
class IDdeClient {
public:
    virtual ~IDdeClient() = default;
    // The item's data as text; nothing when no conversation links or no data comes.
    virtual std::optional<std::string> Request(const std::string& service, const std::string& topic,
                                               const std::string& item) = 0;
};

// The system clock in local time.
class SystemClock final : public IClock {
public:
    tw::TDateTime Now() const override { return tw::Now(); }
};

// Starts programs with posix_spawnp.
class SystemSpawner final : public ISpawner {
public:
    bool Start(const std::vector<std::string>& argv) override { return tw::SpawnDetached(argv); }
};

// Linux has no DDE: no conversation ever links.
class NoDdeClient final : public IDdeClient {
public:
    std::optional<std::string> Request(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
};

} // namespace tidewell
