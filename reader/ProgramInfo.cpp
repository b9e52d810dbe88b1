/*
 * Turns an update check's raw answer into the message box it ends with, and builds the addresses
 * and about texts. What came back for UpdateRequestUrl's address goes to ClassifyUpdateAnswer,
 * which has ReadUpdateDescription parse the body; the resulting answer goes to UpdateCheckReport,
 * which picks its text through UpdateOutcomeKey. None of these functions sends a request itself or
 * keeps state between calls.
 */
#include "reader/ProgramInfo.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "reader/uhttplib.h"

#include <unicode/utf8.h>

#include <charconv>

namespace tidewell {

namespace {

bool IsUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<int32_t> VersionNumber(std::string_view text)
{
    // from_chars would take a leading minus, so the digits are checked first: "-5", "+30" and
    // "3.0" are refused here. A number too large for int32_t, such as 2147483648, passes this test
    // and is refused by the error from_chars returns.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool IsWebAddress(std::string_view address)
{
    return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

} // namespace

std::string UpdateRequestUrl(std::string_view infoUrl, std::string_view requestId)
{
    std::string url(infoUrl);
    url += "?v=";
    url += AppVersionTag;
    url += "&t=";
    url += requestId;
    return url;
}

std::optional<UpdateDescription> ReadUpdateDescription(std::string_view text)
{
    // The length is tested first: it keeps the size within the int32_t that IsUtf8 casts it to.
    if (text.size() > MaxUpdateDescriptionBytes || !IsUtf8(text)) return std::nullopt;
    // Left in, the byte order mark would become part of the first line's key, and a "version"
    // there would be skipped as an unknown key.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    UpdateDescription description;
    bool hasVersion = false, hasMessage = false, hasUrl = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (TrimmedView(line).empty()) continue;

        // Split at the first "=" only, so a url value keeps those in its own query.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = TrimmedView(line.substr(0, equals));
        const std::string_view value = TrimmedView(line.substr(equals + 1));
        if (key == "version") {
            const std::optional<int32_t> number = VersionNumber(value);
            // A flag, not the value, tells a repeated line, as 0 is a version a description may
            // give.
            if (hasVersion || !number) return std::nullopt;
            description.Version = *number;
            hasVersion = true;
        } else if (key == "message") {
            if (hasMessage) return std::nullopt;
            description.Message = value;
            hasMessage = true;
        } else if (key == "url") {
            if (hasUrl) return std::nullopt;
            // The check opens web pages only, never a file or a program.
            if (IsWebAddress(value)) description.Url = value;
            // Set even for an address that was not kept, so a second url line still makes the
            // description unreadable.
            hasUrl = true;
        } else if (key.empty()) {
            return std::nullopt;
        }
    }
    if (!hasVersion) return std::nullopt;
    return description;
}

UpdateAnswer ClassifyUpdateAnswer(int errorFlag, int status, std::string_view content)
{
    // Without the error flag the status is not looked at. With it, a status of 404 gives
    // HostUnreachable, while 200 with a body that broke off gives ConnectionLost.
    if (errorFlag != 0) {
        if (status == kStatusNoResponse || status >= 400) return {UpdateOutcome::HostUnreachable, {}};
        return {UpdateOutcome::ConnectionLost, {}};
    }
    std::optional<UpdateDescription> description = ReadUpdateDescription(content);
    if (!description) return {UpdateOutcome::ConnectionLost, {}};
    // Compared before the description is moved out: version 30 against build 29 is Newer, 29 or
    // less is NoneNewer.
    const UpdateOutcome outcome = IsNewerThanThisBuild(*description) ? UpdateOutcome::Newer : UpdateOutcome::NoneNewer;
    return {outcome, std::move(*description)};
}

std::string_view UpdateOutcomeKey(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Newer: return "liveuask";
    case UpdateOutcome::NoneNewer: return "liveunoavail";
    case UpdateOutcome::HostUnreachable: return "liveuhunr";
    case UpdateOutcome::ConnectionLost: return "liveuclost";
    }
    return "liveuclost";
}

std::optional<UpdateReport> UpdateCheckReport(const UpdateAnswer& answer, bool silent, const LocalizedTexts& texts)
{
    const std::string text = texts.Text(UpdateOutcomeKey(answer.Outcome));
    switch (answer.Outcome) {
    case UpdateOutcome::Newer:
        return UpdateReport{MsgDlgType::Confirmation, text + "\r\r" + answer.Description.Message, true};
    case UpdateOutcome::NoneNewer:
        if (silent) return std::nullopt;
        return UpdateReport{MsgDlgType::Information, text, false};
    case UpdateOutcome::HostUnreachable:
    case UpdateOutcome::ConnectionLost:
        if (silent) return std::nullopt;
        return UpdateReport{MsgDlgType::Error, text, false};
    }
    return std::nullopt;
}

std::string FeedValidationUrl(std::string_view currentFeedUrl)
{
    if (currentFeedUrl.empty()) return {};
    // Encoded whole: its own "&" and "?" must not split the validator's query.
    return std::string(ValidatorUrl) + URLEncode(currentFeedUrl);
}

std::string FillAboutPlaceholders(std::string_view text)
{
    // The replacements run one after another over the same copy, so a placeholder inside an
    // earlier value would be filled by a later step.
    std::string filled(text);
    ReplaceEvery(filled, "#APPNAME#", AppName);
    ReplaceEvery(filled, "#APPVERSION#", AppVersion);
    ReplaceEvery(filled, "#APPDATE#", AppDate);
    ReplaceEvery(filled, "#BUILD#", GetFileVersionText());
    return filled;
}

} // namespace tidewell
