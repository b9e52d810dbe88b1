// A link as the windows show it to the user.
#pragma once

#include "reader/rssglobal.h"

#include <QString>

#include <optional>
#include <string>

namespace tidewell {

// Decoded, "&amp;" as "&"; a link whose escapes do not decode is shown as stored.
inline QString ShownLink(const std::string& link)
{
    return QString::fromStdString(DecodedLink(link).value_or(link));
}

} // namespace tidewell
