/*
 * Turns queued "id;recipients" entries into plain-text mails and sends them over SMTP with
 * libcurl, one at a time. Tick takes an entry, looks up the item, builds the whole message on the
 * caller's thread and starts a worker that runs SendMail. The worker stores its result under a
 * mutex and calls the wake function; DeliverOutcome then collects the result, logs it and lets the
 * next Tick go on. The queue is touched without a lock, so Enqueue, Tick, DeliverOutcome and
 * Shutdown belong on one thread. The free functions between them do the text work: templates,
 * addresses, header and body encoding, and reading the server's replies.
 */
#include "reader/Mailer.h"

#include "reader/cpconvert.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace tidewell {

namespace {

// call_once makes concurrent first callers wait until curl_global_init has finished, so no handle
// is created before it.
void GlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips spaces and tabs only; CR and LF stay. The result is a view into the argument and lives no
// longer than it.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The UTF-8 text in windows-1250; nothing when a character has no code there or a byte is bad.
std::optional<std::string> ExactWindows1250(std::string_view text)
{
    iconv_t cd = iconv_open("WINDOWS-1250", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    // A UTF-8 character takes at least one byte and becomes exactly one here, so the input's size
    // is always enough; the extra byte keeps the buffer from being empty for empty text.
    std::string out(in.size() + 1, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    // iconv reports a character without a code, or a broken or cut-off sequence, as -1. Either
    // makes the whole conversion fail, so no half-converted text gets out.
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Every line end (CR LF, CR or LF) as CR LF.
std::string CrLfLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            // The LF of a CR LF pair is skipped, so the pair counts as one line end; "\n\r" would
            // count as two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Quoted-printable of CR LF lines, at most 76 characters a line.
std::string QuotedPrintable(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    size_t lineLength = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only a full CR LF pair passes as a line break. A CR or LF standing alone falls through
        // and is written as =0D or =0A, which is why the body goes through CrLfLines first.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            lineLength = 0;
            ++i;
            continue;
        }
        // A space or tab at the end of a line must be encoded, because mail transport may strip
        // trailing white space; elsewhere it stays as it is.
        const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\r';
        std::string token;
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds)) {
            token = static_cast<char>(c);
        } else {
            // The high half of the byte comes first: 0xE9 gives E9, so the token is "=E9".
            token = {'=', Hex[c >> 4], Hex[c & 15]};
        }
        // The limit is 75 because the soft break itself adds a "=" as the 76th character. Checking
        // the whole token beforehand keeps an "=E9" from being split over two lines.
        if (lineLength + token.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += token;
        lineLength += token.size();
    }
    return out;
}

// Each three bytes become four digits of six bits; a short last group is filled up with "=". The
// single byte "M" (0x4D) makes the group 0x4D0000, whose first digits are 19 and 16, so the result
// is "TQ==".
std::string Base64(std::string_view bytes)
{
    static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += Digits[(group >> 18) & 63];
        out += Digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? Digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? Digits[group & 63] : '=';
    }
    return out;
}

// The display name of From: quoted when plain ASCII, encoded words otherwise.
std::string DisplayName(std::string_view name)
{
    const std::string encoded = EncodeHeaderWord(name);
    // An unchanged result means plain ASCII without "=?", which may stand in quotes. Encoded words
    // must stay outside quotes, or a mail reader would show them literally.
    if (encoded != name) return encoded;
    std::string quoted = "\"";
    for (char c : name) {
        // Quotes and backslashes inside a quoted string need a backslash before them: a "b"
        // becomes "a \"b\"".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string JoinAddresses(const std::vector<std::string>& addresses)
{
    std::string out;
    for (const auto& a : addresses) out += (out.empty() ? "<" : ", <") + a + ">";
    return out;
}

// The message text and how far libcurl has read it. The text is only a view, so the message must
// outlive the transfer.
struct Upload {
    std::string_view text;
    size_t sent = 0;
};

// Read callback of libcurl: hands over at most size * count bytes per call and moves the mark on.
// Once everything is sent it returns 0, which tells libcurl that the message has ended.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->text.size() - upload->sent);
    std::memcpy(buffer, upload->text.data() + upload->sent, n);
    upload->sent += n;
    return n;
}

// The server's replies as they come, the last refusal kept (the QUIT after it answers 221).
struct ReplyWatch {
    std::string pending;
    std::optional<SmtpReply> refusal;
    bool any = false;
};

// Debug callback of libcurl, used here to get at the reply text. Replies may arrive in pieces, so
// they are gathered in pending until ParseSmtpReply sees a complete one.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* watch = static_cast<ReplyWatch*>(user);
    // Bounds the memory a server can take up by sending text that never forms a complete reply.
    if (watch->pending.size() + size > 65536) watch->pending.clear();
    watch->pending.append(data, size);
    if (auto reply = ParseSmtpReply(watch->pending)) {
        watch->any = true;
        // SMTP codes from 400 up are refusals, temporary (4xx) or permanent (5xx).
        if (reply->Code >= 400) watch->refusal = std::move(reply);
        watch->pending.clear();
    }
    return 0;
}

// A non-zero return makes libcurl abandon the transfer. This is how Shutdown reaches a send that
// is already running.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_acquire) ? 1 : 0;
}

} // namespace

// Keeps the text before SubjectMarker, less one CR directly in front of it; without a marker the
// text is returned whole.
std::string MailDescription(std::string_view stored)
{
    const size_t at = stored.find(SubjectMarker);
    if (at == std::string_view::npos) return std::string(stored);
    std::string_view text = stored.substr(0, at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return std::string(text);
}

// Fills the template in a single pass from left to right. Inserted values are not scanned again,
// so a title that contains "%URL%" appears as written. A "%" that starts no known parameter is
// copied like any other character.
std::string FillMailTemplate(std::string_view text, const MailItem& item)
{
    const std::pair<std::string_view, const std::string*> parameters[] = {
        {"%TITLE%", &item.Title}, {"%FEED%", &item.Feed}, {"%URL%", &item.Url}, {"%DESCRIPTION%", &item.Description}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool filled = false;
        if (text[i] == '%') {
            for (const auto& [name, value] : parameters) {
                if (text.substr(i, name.size()) == name) {
                    out += *value;
                    i += name.size();
                    filled = true;
                    break;
                }
            }
        }
        if (!filled) out += text[i++];
    }
    return out;
}

// A line break inside a value would start a new header line or end the headers, so each CR and LF
// becomes a space; "a\r\nb" ends up with two spaces.
std::string HeaderValue(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// The address is later put between "<" and ">" in the headers and the SMTP commands, so it may
// hold neither these brackets nor a line break. Nothing else about its form is checked.
bool UsableAddress(std::string_view address)
{
    return !address.empty() && address.find_first_of("\r\n<>") == std::string_view::npos;
}

// Splits the list at commas and takes addresses with or without angle brackets. Empty and unusable
// entries are dropped silently, and duplicates are kept, so the result may be empty; SendMail then
// does not connect.
std::vector<std::string> MailRecipients(std::string_view recipients)
{
    std::vector<std::string> out;
    while (!recipients.empty()) {
        const size_t comma = recipients.find(',');
        std::string_view one = Trim(recipients.substr(0, comma));
        recipients = comma == std::string_view::npos ? std::string_view() : recipients.substr(comma + 1);
        if (one.size() >= 2 && one.front() == '<' && one.back() == '>') one = Trim(one.substr(1, one.size() - 2));
        if (UsableAddress(one)) out.emplace_back(one);
    }
    return out;
}

std::string EncodeHeaderWord(std::string_view text)
{
    // Bytes above 0x7E fail this test whether char is signed or not: signed ones are negative and
    // so below 0x20.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    // Plain text that contains "=?" is encoded too, since a mail reader could take it for an
    // encoded word.
    if (plain && text.find("=?") == std::string_view::npos) return std::string(text);
    // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" a word stays within 75.
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size()) {
            const size_t len = SequenceLength(text, end);
            // The cut falls between whole sequences, as each encoded word must decode to complete
            // characters by itself.
            if (end + len - pos > 45) break;
            end += len;
        }
        // Further words go on a folded line. Mail readers drop the white space between
        // neighbouring encoded words, so the pieces join up without a gap.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(text.substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

std::string MailDate(std::time_t when)
{
    // The mail format requires English names, whereas strftime would follow the program's locale.
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // The offset in minutes, positive east of Greenwich. The sign is split off so that hours and
    // minutes both come out positive: -12600 seconds give -210, then 210 / 60 and 210 % 60,
    // printed as -0330.
    const long offset = local.tm_gmtoff / 60;
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[local.tm_wday % 7],
                  local.tm_mday, Months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

MailMessage BuildMailMessage(const std::string& server, const MailSender& sender,
                             const std::vector<std::string>& recipients, const MailItem& item, std::time_t when)
{
    MailMessage message;
    message.Server = server;
    // An unusable sender address is left empty, which makes SendMail return before it connects.
    message.From = UsableAddress(sender.Address) ? sender.Address : std::string();
    message.Recipients = recipients;

    const std::string subject = FillMailTemplate("%FEED%: %TITLE%", item);
    const std::string body = CrLfLines(FillMailTemplate("%FEED%: %TITLE%\r\n%URL%\r\n\r\n%DESCRIPTION%\r\n\r\n-\r\n", item) +
                                       std::string(AppName) + " " + std::string(AppVersion));
    // The charset depends on the body alone: one character outside windows-1250 sends the whole
    // body as UTF-8. The headers carry their own UTF-8 encoding either way.
    auto narrow = ExactWindows1250(body);
    const std::string charset = narrow ? "windows-1250" : "utf-8";

    std::string text;
    const std::string name = HeaderValue(sender.Name);
    text += "From: " + (name.empty() ? std::string() : DisplayName(name) + " ") + "<" + message.From + ">\r\n";
    text += "To: " + JoinAddresses(recipients) + "\r\n";
    // Line breaks must go before the encoding, because the encoder adds CR LF of its own to fold
    // long subjects.
    text += "Subject: " + EncodeHeaderWord(HeaderValue(subject)) + "\r\n";
    text += "Date: " + MailDate(when) + "\r\n";
    text += "X-Mailer: " + std::string(MailerName) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=" + charset + "\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n";
    // The empty line separates the headers from the body.
    text += "\r\n";
    text += QuotedPrintable(narrow ? *narrow : body);
    text += "\r\n";
    message.Text = std::move(text);
    return message;
}

// Trims the typed address and appends it unless it is empty or already there; the comparison is
// exact, including case. Returns true only when the history has changed.
bool AddToAddressHistory(std::vector<std::string>& history, std::string_view typed)
{
    const std::string address(Trim(typed));
    if (address.empty() || std::find(history.begin(), history.end(), address) != history.end()) return false;
    history.push_back(address);
    return true;
}

std::string MailLogLine(const MailResult& result)
{
    switch (result.Outcome) {
    case MailOutcome::Sent: return "SMTP: Sent";
    case MailOutcome::Aborted: return "SMTP: Aborted";
    case MailOutcome::AnyError: return "SMTP: Any Error";
    case MailOutcome::ConnectionLost: return "SMTP: Connection Lost";
    case MailOutcome::HostUnreachable: return "SMTP: Host Unreachable";
    case MailOutcome::SmtpError: return "SMTP: [" + std::to_string(result.Code) + "] " + result.Text;
    case MailOutcome::WaitTimeout: return "SMTP: Wait Timeout Expired";
    }
    // Reached only by a value outside the cases above. With no default in the switch, compilers
    // can warn when a new outcome is not handled.
    return "SMTP: Any Error";
}

// Accepts text that is exactly one complete reply, with its lines joined by spaces: "250-a\r\n250
// b\r\n" gives code 250 and text "a b". An unfinished reply gives nothing, so OnDebug can call it
// again after each new piece.
std::optional<SmtpReply> ParseSmtpReply(std::string_view lines)
{
    SmtpReply reply;
    bool first = true;
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // an unfinished line
        // Only LF ends a line; a CR, before it or alone inside, is no part of the reply.
        std::string kept(lines.substr(0, end));
        lines.remove_prefix(end + 1);
        std::erase(kept, '\r');
        const std::string_view line = kept;
        if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int code = 0;
        std::from_chars(line.data(), line.data() + 3, code);
        // All lines of one reply must carry the same code, and codes below 200 are not accepted.
        if (code < 200 || (!first && code != reply.Code)) return std::nullopt;
        reply.Code = code;
        first = false;
        // A "-" after the code announces more lines and a space marks the last one; a bare
        // three-digit line counts as last.
        const char separator = line.size() > 3 ? line[3] : ' ';
        if (separator != ' ' && separator != '-') return std::nullopt;
        const std::string_view part = Trim(line.size() > 4 ? line.substr(4) : std::string_view());
        if (!part.empty()) reply.Text += (reply.Text.empty() ? "" : " ") + std::string(part);
        // Text after the last line means that this is not a single reply, so it is rejected.
        if (separator == ' ') return lines.empty() ? std::optional<SmtpReply>(reply) : std::nullopt;
    }
    return std::nullopt;
}

// Sends the message and blocks until it is done, has failed, timed out or been cancelled. Without
// a sender, recipients or a server it returns the default result and touches no network.
MailResult SendMail(const MailMessage& message, const MailTimeouts& timeouts, const std::atomic<bool>& cancelled)
{
    MailResult result;
    if (message.From.empty() || message.Recipients.empty() || message.Server.empty()) return result;
    GlobalInitOnce();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return result;
    CURL* c = curl.get();

    curl_slist* rcpt = nullptr;
    // curl_slist_append copies the string, so the temporary may go at once.
    for (const auto& r : message.Recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcptList(rcpt, curl_slist_free_all);

    const std::string url = "smtp://" + message.Server;
    const std::string from = "<" + message.From + ">";
    Upload upload{message.Text};
    ReplyWatch watch;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its timeouts, which would be a hazard in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeouts.Connect);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeouts.Total);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // the debug function sees the replies only so
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &OnDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);
    // Progress calls are off by default; without this line OnProgress would not run and cancelling
    // would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    // The cast only fits the callback's void pointer; OnProgress just reads the flag.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancelled));

    const CURLcode code = curl_easy_perform(c);
    // The order of these tests decides what is reported. A mail that went out counts as sent even
    // if cancelling came too late, and a cancel comes before the error it causes. A timeout
    // outranks an earlier refusal, and a refusal outranks the general connection errors because it
    // carries the server's own words.
    if (code == CURLE_OK) {
        result.Outcome = MailOutcome::Sent;
    } else if (cancelled.load(std::memory_order_acquire)) {
        result.Outcome = MailOutcome::Aborted;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.Outcome = MailOutcome::WaitTimeout;
    } else if (watch.refusal) {
        result.Outcome = MailOutcome::SmtpError;
        result.Code = watch.refusal->Code;
        result.Text = watch.refusal->Text;
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
        result.Outcome = MailOutcome::HostUnreachable;
    } else if (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
               (code == CURLE_WEIRD_SERVER_REPLY && !watch.any)) {
        result.Outcome = MailOutcome::ConnectionLost;
    }
    return result;
}

TMailer::TMailer(ReaderState& state, IRowReader& rows, ILog& log, std::function<void()> wake)
    : state_(state), rows_(rows), log_(log), wake_(std::move(wake))
{
}

TMailer::~TMailer() { Shutdown(); }

void TMailer::Enqueue(std::string entry) { queue_.push_back(std::move(entry)); }

// Makes an entry in the form Tick takes apart: item 12 gives "12;<address>".
std::string TMailer::HandSentEntry(int32_t itemId, std::string_view address)
{
    return std::to_string(itemId) + ";<" + std::string(address) + ">";
}

// Starts at most one mail and returns true if it did. While busy_ is set the queue waits, and only
// DeliverOutcome clears it, so a finished send must be collected before the next one can start.
bool TMailer::Tick()
{
    if (state_.Closing || !state_.Started || queue_.empty() || busy_) return false;
    std::string recipients = std::move(queue_.front());
    queue_.pop_front();
    const std::string id = SplitFirst(recipients, ';');

    MsgInfo info;
    int32_t itemId = 0;
    if (std::from_chars(id.data(), id.data() + id.size(), itemId).ec == std::errc() && itemId > 0)
        rows_.GetMsgInfo(itemId, info);
    MailItem item;
    item.Title = info.Title;
    item.Feed = state_.FeedTitles.Get(info.FeedId);
    // A link that cannot be decoded is used as stored.
    item.Url = URLDecode(info.Link).value_or(info.Link);
    item.Description = MailDescription(info.Description);
    const ReaderSettings& settings = state_.Settings();
    MailMessage message = BuildMailMessage(settings.smtpserver, {settings.smtpservern, settings.smtpservera},
                                           MailRecipients(recipients), item, std::time(nullptr));

    log_.AddLog(0, "SMTP: [" + recipients + "] <- " + info.Title);
    busy_ = true;
    // Assigning to a std::thread that is still joinable ends the program, so any earlier worker is
    // joined first. Only then is the cancel flag cleared, so that no old worker can miss its
    // cancel.
    Join();
    cancelled_.store(false, std::memory_order_release);
    // The worker owns its copies of the message and the timeouts but uses this object through its
    // pointer; the destructor's join keeps the object alive long enough.
    thread_ = std::thread([this, message = std::move(message), timeouts = Timeouts] {
        MailResult result = SendMail(message, timeouts, cancelled_);
        {
            std::lock_guard lock(resultMutex_);
            result_ = std::move(result);
        }
        // Runs on the worker thread, after the lock is released. It must not call DeliverOutcome
        // or Shutdown directly, as the thread would then try to join itself.
        if (wake_) wake_();
    });
    return true;
}

// Does nothing while no result is waiting. The swap empties result_, so each result is logged
// once.
void TMailer::DeliverOutcome()
{
    std::optional<MailResult> result;
    {
        std::lock_guard lock(resultMutex_);
        result.swap(result_);
    }
    if (!result) return;
    // The worker has already stored its result, so this waits at most for its wake call to return.
    Join();
    log_.AddLog(1, MailLogLine(*result));
    busy_ = false;
}

// Cancels first and joins second; the other way round it would wait for the whole transfer.
// Entries still queued are dropped unsent. A second call finds no thread to join, so the
// destructor may follow an explicit call.
void TMailer::Shutdown()
{
    cancelled_.store(true, std::memory_order_release);
    Join();
    queue_.clear();
}

void TMailer::Join()
{
    if (thread_.joinable()) thread_.join();
}

} // namespace tidewell
