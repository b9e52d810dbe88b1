// A link as the windows show it to the user.
#pragma once

#include "reader/rssglobal.h"
#include "ui/ShownText.h"

#include <QString>

#include <optional>
#include <string>

namespace tidewell {

// Decoded, "&amp;" as "&"; a link whose escapes do not decode is shown as stored. One line,
// bounded as every shown value is.
inline QString ShownLink(const std::string& link)
{
    return ShownLine(DecodedLink(link).value_or(link));
}

} // namespace tidewell
