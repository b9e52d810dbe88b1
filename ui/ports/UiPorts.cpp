/*
 * Settings are stored as "section/name" keys in an INI file through QSettings, and text widths
 * come from font metrics. Strings cross between std::string and QString as UTF-8.
 */
#include "ui/ports/UiPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QStandardPaths>

namespace tidewell {

QString ConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tidewell 2/");
}

SettingsRegistry::SettingsRegistry() : SettingsRegistry(ConfigFolder() + QStringLiteral("tidewell.ini")) {}

SettingsRegistry::SettingsRegistry(const QString& file) : settings_(file, QSettings::IniFormat) {}

std::optional<std::string> SettingsRegistry::ReadValue(const std::string& section, const std::string& name)
{
    const QString key = QString::fromStdString(section) + '/' + QString::fromStdString(name);
    // Keeps a missing value apart from one stored as an empty string.
    if (!settings_.contains(key)) return std::nullopt;
    return settings_.value(key).toString().toStdString();
}

bool SettingsRegistry::WriteValue(const std::string& section, const std::string& name, const std::string& value)
{
    // The file holds nothing secret, but it sits beside files that do.
    QDir().mkpath(QFileInfo(settings_.fileName()).absolutePath());
    settings_.setValue(QString::fromStdString(section) + '/' + QString::fromStdString(name),
                       QString::fromStdString(value));
    // Written out at once rather than at some later time, so the status checked next covers the
    // write to disk.
    settings_.sync();
    return settings_.status() == QSettings::NoError;
}

int32_t FontTextMeasure::TextWidth(const std::string& text) const
{
    return metrics_.horizontalAdvance(QString::fromStdString(text));
}

} // namespace tidewell
