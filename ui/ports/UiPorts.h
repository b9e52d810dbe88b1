// The reader's ports that the program implements beside the main window: the registry (a QSettings
// INI file in the per-user configuration folder) and the text measure (QFontMetrics).
#pragma once

#include "reader/Ports.h"

#include <QFont>
#include <QFontMetrics>
#include <QSettings>
#include <QString>

namespace tidewell {

// $XDG_CONFIG_HOME/Tidewell 2/ (~/.config/Tidewell 2/ without it), with a trailing "/".
QString ConfigFolder();

// Sections and values of the program's settings file, ConfigFolder()'s "tidewell.ini".
class SettingsRegistry final : public IRegistry {
public:
    SettingsRegistry();
    explicit SettingsRegistry(const QString& file);

    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override;
    bool WriteValue(const std::string& section, const std::string& name, const std::string& value) override;

    QString FileName() const { return settings_.fileName(); }

private:
    QSettings settings_;
};

// Widths in the pixels of a font: on the screen, or on the device the metrics were taken on (a
// printer's page).
class FontTextMeasure final : public ITextMeasure {
public:
    explicit FontTextMeasure(const QFont& font = QFont()) : metrics_(font) {}
    explicit FontTextMeasure(const QFontMetrics& metrics) : metrics_(metrics) {}
    int32_t TextWidth(const std::string& text) const override;

private:
    QFontMetrics metrics_;
};

} // namespace tidewell
