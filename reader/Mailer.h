// Mailing items: the mail queue's entries ("id;<a>, <b>"), the message built from the item's row
// (headers, a plain-text body in windows-1250 when every character has a code there, UTF-8
// otherwise, quoted-printable either way), and the send over SMTP on a worker thread of its own.
//
// Threads: TMailer lives on the user-interface thread. A send runs on its own thread and ends by
// calling the wake-up, from that thread; the program then calls DeliverOutcome on the
// user-interface thread, which logs the outcome and lets the next entry go. Shutdown cancels a
// running send and joins it.
#pragma once

#include "reader/rssglobal.h"
#include "reader/udm.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tidewell {

inline constexpr std::string_view MailerName = "TIDEWELL2-MAILER-1";
inline constexpr std::string_view SubjectMarker = "<@SUBJECT@>";

// The values an item's message is filled with.
struct MailItem {
    std::string Title;
    std::string Feed;
    std::string Url;
    std::string Description;
};

// The stored description without the item's subject: the text before "\r<@SUBJECT@>".
std::string MailDescription(std::string_view stored);
// The template with %TITLE%, %FEED%, %URL% and %DESCRIPTION% filled in one pass: a value that
// holds a parameter's name stays as it is.
std::string FillMailTemplate(std::string_view text, const MailItem& item);
// The text with every CR and LF replaced by a blank.
std::string HeaderValue(std::string_view text);
// Whether an address may go into a command or a header: not empty, no CR, LF, "<" or ">".
bool UsableAddress(std::string_view address);
// The addresses of "<a>, <b>" (or a single "<a>") that are usable, trimmed, in order.
std::vector<std::string> MailRecipients(std::string_view recipients);
// The text as an RFC 2047 header value: unchanged when it is printable ASCII, else UTF-8 encoded
// words of at most 75 characters, separated by folding.
std::string EncodeHeaderWord(std::string_view text);
// "Sun, 13 Dec 2026 10:30:00 +0100" of the time in the local zone (English names whatever the
// locale).
std::string MailDate(std::time_t when);

// What the mail component is given: the envelope and the whole message text (CR LF lines).
struct MailMessage {
    std::string Server;  // host [":" port]
    std::string From;
    std::vector<std::string> Recipients;
    std::string Text;
};

struct MailSender {
    std::string Name;     // smtpservern
    std::string Address;  // smtpservera
};

// The message of an item to the recipients at the time given.
MailMessage BuildMailMessage(const std::string& server, const MailSender& sender,
                             const std::vector<std::string>& recipients, const MailItem& item, std::time_t when);

// The seven ends of a send.
enum class MailOutcome : uint8_t { Sent, Aborted, AnyError, ConnectionLost, HostUnreachable, SmtpError, WaitTimeout };

struct MailResult {
    MailOutcome Outcome = MailOutcome::AnyError;
    int Code = 0;      // SmtpError: the reply code
    std::string Text;  // SmtpError: the reply text
};

// Adds the trimmed typed address to the recipient dialog's history unless it is empty or there
// already; true when it was added.
bool AddToAddressHistory(std::vector<std::string>& history, std::string_view typed);

// The log line of an outcome ("SMTP: Sent", "SMTP: [550] No such user", ...).
std::string MailLogLine(const MailResult& result);

// A reply of the server, as the lines came ("250-first\r\n250 last\r\n"): its code and the text of
// its lines joined by blanks. Nothing when the text is no complete reply. LF ends a line; a CR
// is dropped wherever it stands.
struct SmtpReply {
    int Code = 0;
    std::string Text;
};
std::optional<SmtpReply> ParseSmtpReply(std::string_view lines);

// Time limits of a send, in seconds.
struct MailTimeouts {
    long Connect = 30;
    long Total = 120;
};

// Sends one message over SMTP ("smtp" only, no login) and tells how it ended. cancelled is read
// while the send waits; once it is set the send ends as Aborted.
MailResult SendMail(const MailMessage& message, const MailTimeouts& timeouts, const std::atomic<bool>& cancelled);

// The mail queue and its one send at a time.
class TMailer {
public:
    // wake runs on the sending thread when a send has ended; the program answers it by calling
    // DeliverOutcome on the user-interface thread.
    TMailer(ReaderState& state, IRowReader& rows, ILog& log, std::function<void()> wake);
    ~TMailer();
    TMailer(const TMailer&) = delete;
    TMailer& operator=(const TMailer&) = delete;

    // Appends an entry: item id, ";" and the recipients.
    void Enqueue(std::string entry);
    // The hand-sent form of one typed address.
    static std::string HandSentEntry(int32_t itemId, std::string_view address);
    size_t Queued() const { return queue_.size(); }
    // The entries waiting, oldest first.
    const std::deque<std::string>& Entries() const { return queue_; }

    // One tick of the queue's timer: while started, not closing and not busy, the first entry
    // goes out. True when a send began.
    bool Tick();
    // Logs the ended send's outcome at the debug level and clears MailBusy. Nothing when no send
    // has ended.
    void DeliverOutcome();
    bool MailBusy() const { return busy_; }

    // Cancels a running send, waits for its thread and drops the queue.
    void Shutdown();

    MailTimeouts Timeouts;

private:
    void Join();

    ReaderState& state_;
    IRowReader& rows_;
    ILog& log_;
    std::function<void()> wake_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
    std::mutex resultMutex_;
    std::optional<MailResult> result_;
};

} // namespace tidewell
