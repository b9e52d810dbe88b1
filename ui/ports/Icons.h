// The program's pictures: its own icon set (resources/icons, compiled in as ":/icons/<name>.svg"),
// so toolbars, the tree and the tray look the same on every desktop. A name the set lacks falls
// back to the desktop's icon theme.
#pragma once

#include <QIcon>

#include <string_view>

namespace tidewell {

QIcon ProgramIcon(std::string_view name);

}  // namespace tidewell
