// What the program says about itself and where it sends the user: the update check's request
// and the reading of the update description it gets back, the feed-validation page's address,
// and the placeholders of the about window. The update check only reports: it never downloads
// or runs anything, it only offers the description's web page.
//
// The update description is UTF-8 text of at most MaxUpdateDescriptionBytes, one "key=value"
// a line (LF or CR LF; blank lines allowed):
//   version=30                   the newest version's build number, decimal; required
//   message=Faster refresh...    shown to the user as plain text; optional
//   url=https://...              the page that offers it (http or https); optional
// Other keys are left for later versions and skipped. Anything else makes it unreadable.
#pragma once

#include "reader/LocalizedTexts.h"
#include "reader/Ports.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

// This build's number in the description's version line, and its tag in the request.
inline constexpr int32_t AppBuildNumber = 29;
inline constexpr std::string_view AppVersionTag = "2b9";
inline constexpr size_t MaxUpdateDescriptionBytes = 16 * 1024;

// The feed-validation page; the feed's address is appended as its query value.
inline constexpr std::string_view ValidatorUrl = "https://validator.w3.org/feed/check.cgi?url=";

// infoUrl (the update service's address, ServiceAddresses.h) + "?v=" + AppVersionTag + "&t=" +
// requestId; the id defeats caches on the way.
std::string UpdateRequestUrl(std::string_view infoUrl, std::string_view requestId);

struct UpdateDescription {
    int32_t Version = 0;
    std::string Message;
    std::string Url;  // empty when the description named none or one that is not http(s)
    bool operator==(const UpdateDescription&) const = default;
};

// Nothing when the text is not a readable description (too long, not UTF-8, a line that is no
// "key=value", a known key twice, no version or one that is no number).
std::optional<UpdateDescription> ReadUpdateDescription(std::string_view text);
inline bool IsNewerThanThisBuild(const UpdateDescription& description)
{
    return description.Version > AppBuildNumber;
}

// How a check ended, from the getter's answer.
enum class UpdateOutcome {
    Newer,            // liveuask
    NoneNewer,        // liveunoavail
    HostUnreachable,  // no answer, or a status of 400 and above: liveuhunr
    ConnectionLost,   // the answer broke off or could not be read: liveuclost
};
struct UpdateAnswer {
    UpdateOutcome Outcome = UpdateOutcome::HostUnreachable;
    UpdateDescription Description;  // for Newer and NoneNewer
};
// errorFlag and status as the getter gives them (uhttplib.h); content the body it read.
UpdateAnswer ClassifyUpdateAnswer(int errorFlag, int status, std::string_view content);
// The localised text's key for the outcome.
std::string_view UpdateOutcomeKey(UpdateOutcome outcome);

// The message box a check ends with.
struct UpdateReport {
    MsgDlgType Kind = MsgDlgType::Information;
    std::string Text;
    // A newer version: the box asks Yes or No, and Yes opens the description's Url.
    bool Asks = false;
};
// Nothing for a silent check (the timer's) unless it found a newer version.
std::optional<UpdateReport> UpdateCheckReport(const UpdateAnswer& answer, bool silent, const LocalizedTexts& texts);

// The validation page for the feed shown (its address without a leading "http://"), the
// address encoded as one query value; "" when no feed is shown.
std::string FeedValidationUrl(std::string_view currentFeedUrl);

// The about window's texts with "#APPNAME#", "#APPVERSION#", "#APPDATE#" and "#BUILD#" filled.
std::string FillAboutPlaceholders(std::string_view text);

} // namespace tidewell
