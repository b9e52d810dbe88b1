#include "reader/udm.h"

#include <unistd.h>

namespace tidewell {

namespace {

void TwoDigits(std::string& out, int value)
{
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

bool EndsAuthority(char c)
{
    return std::string_view("/?#\"'<> \t\r\n").find(c) != std::string_view::npos;
}

} // namespace

std::string MaskUrlPasswords(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", pos)) {
        const size_t begin = scheme + 3;
        size_t end = begin;
        while (end < text.size() && !EndsAuthority(text[end])) ++end;
        const std::string_view authority = text.substr(begin, end - begin);
        const size_t at = authority.rfind('@');
        const size_t colon = at == std::string_view::npos ? std::string_view::npos : authority.find(':');
        if (colon != std::string_view::npos && colon < at) {
            out.append(text.substr(pos, begin + colon + 1 - pos));
            out += "***";
            pos = begin + at;
        }
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

ReaderLog::ReaderLog(const ReaderState& state, const IClock& clock, IUi& ui, std::function<void()> notify)
    : state_(state), clock_(clock), ui_(ui), notify_(std::move(notify))
{
}

void ReaderLog::AddLog(uint8_t level, const std::string& text)
{
    static constexpr std::string_view Prefixes[] = {"", "[DEBUG] ", "[ERROR] ", "", "[WARN] "};
    if (level == 1 && !state_.Settings().debugmode) return;
    Write(std::string(level < std::size(Prefixes) ? Prefixes[level] : "") + text);
    if (level == 2)
        ShowMessageDialog(state_, ui_, MaskUrlPasswords(text), MsgDlgType::Error, {MsgDlgBtn::OK});
    else if (level == 4)
        ShowMessageDialog(state_, ui_, MaskUrlPasswords(text), MsgDlgType::Warning, {MsgDlgBtn::OK});
}

std::string ReaderLog::Stamp() const
{
    uint16_t year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
    const tw::TDateTime now = clock_.Now();
    tw::DecodeDate(now, year, month, day);
    tw::DecodeTime(now, hour, min, sec, msec);
    std::string stamp;
    TwoDigits(stamp, day);
    stamp += '.';
    TwoDigits(stamp, month);
    stamp += '.' + std::to_string(year) + ' ';
    TwoDigits(stamp, hour);
    stamp += ':';
    TwoDigits(stamp, min);
    stamp += ':';
    TwoDigits(stamp, sec);
    return stamp;
}

void ReaderLog::Write(const std::string& text)
{
    std::string line = "[" + Stamp() + " " + std::to_string(gettid()) + "] " + MaskUrlPasswords(text);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        while (lines_.size() > static_cast<size_t>(LogLineLimit)) lines_.pop_front();
        ++written_;
    }
    if (notify_) notify_();
}

std::vector<std::string> ReaderLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::vector<std::string> ReaderLog::LinesAfter(uint64_t after, uint64_t& last) const
{
    std::lock_guard lock(mutex_);
    last = written_;
    const uint64_t first = written_ - lines_.size();  // number of the oldest kept line, less one
    const uint64_t skip = after > first ? std::min<uint64_t>(after - first, lines_.size()) : 0;
    return {lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end()};
}

} // namespace tidewell
