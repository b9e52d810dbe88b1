// The reader keeps its texts as UTF-8 std::string; the windows show them as QString.
#pragma once

#include <QString>

#include <string>

namespace tidewell {

inline QString Qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace tidewell
