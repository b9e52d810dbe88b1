// What the pop-up and the ticker show after a refresh round: the pop-up's HTML lines (at most
// PopupItemLimit items, each title cut to PopupTitleLimit characters and each name to 200 bytes,
// every name and title escaped), the ticker's lines and links, and the sounds of the notified
// feeds.
#pragma once

#include "reader/rssglobal.h"
#include "reader/udm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell {

struct PopupText {
    std::string Html;                  // the pop-up's list
    int32_t Lines = 0;                 // items seen, also those past the pop-up's ten
    std::vector<std::string> Data;     // the ticker's lines: name ": " full title
    std::vector<std::string> DataUrl;  // the item's link, line by line
    std::vector<std::string> Sounds;   // distinct (without case), in the order the feeds came
    int32_t FeedsNotified = 0;
};

// Builds the texts from the round's RoundFeedItems and NewCount. A feed whose row cannot be read
// is told without a sound; a feed that allows no pop-up (itself or through its folders) adds
// nothing.
PopupText BuildPopupText(const ReaderState& state, Tdm& dm);

} // namespace tidewell
