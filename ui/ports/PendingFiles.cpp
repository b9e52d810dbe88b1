/*
 * Sorts downloaded files into their folders by extension, giving each its final extension on the
 * way.
 */
#include "ui/ports/PendingFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tidewell {

int InstallPendingFiles(const QString& appDir)
{
    struct Kind {
        const char* pattern;
        const char* folder;
        const char* extension;
    };
    static constexpr Kind Kinds[] = {
        {"*.la", "lng", "lng"}, {"*.ho", "home", "html"}, {"*.sy", "sys", "html"}, {"*.hl", "hlp", "hlp"}};
    const QDir dir(appDir);
    int moved = 0;
    for (const Kind& kind : Kinds) {
        for (const QString& name : dir.entryList({QString::fromLatin1(kind.pattern)}, QDir::Files)) {
            // Only the last extension is replaced: "cs.v2.la" becomes "lng/cs.v2.lng".
            const QString target = dir.filePath(QString::fromLatin1(kind.folder) + '/' + QFileInfo(name).completeBaseName() +
                                                '.' + QString::fromLatin1(kind.extension));
            // QFile::rename does not overwrite, so the old target has to go first; if it cannot be
            // removed, the pending file stays.
            if (QFile::exists(target) && !QFile::remove(target)) continue;
            if (QFile::rename(dir.filePath(name), target)) ++moved;
        }
    }
    return moved;
}

} // namespace tidewell
