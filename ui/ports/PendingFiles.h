// Update files that a download left beside the program, put in place at the next start.
#pragma once

#include <QString>

namespace tidewell {

// In appDir: "*.la" moves to lng/ as ".lng", "*.ho" to home/ and "*.sy" to sys/ as ".html", and
// "*.hl" to hlp/ as ".hlp"; an existing target is replaced. A move that fails is left, and the
// next file follows. The number of files moved.
int InstallPendingFiles(const QString& appDir);

} // namespace tidewell
