/*
 * Looks up a picture by name in the compiled-in set, then in the desktop theme, and remembers the
 * answer.
 */
#include "ui/ports/Icons.h"

#include <QFile>
#include <QHash>

namespace tidewell {

QIcon ProgramIcon(std::string_view name)
{
    static QHash<QString, QIcon> cache;
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (key.isEmpty()) return {};
    auto found = cache.constFind(key);
    if (found != cache.cend()) return *found;
    const QString file = QStringLiteral(":/icons/%1.svg").arg(key);
    QIcon icon = QFile::exists(file) ? QIcon(file) : QIcon::fromTheme(key);
    // Misses are cached too, so a name is resolved once per run.
    cache.insert(key, icon);
    return icon;
}

}  // namespace tidewell
