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
    std::optional<std::string> decoded = URLDecode(link);
    if (!decoded) return QString::fromStdString(link);
    ReplaceEvery(*decoded, "&amp;", "&");
    return QString::fromStdString(*decoded);
}

} // namespace tidewell
