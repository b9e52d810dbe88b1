/*
 * Language files are parsed into key and text tables, one for the program's constants and one for
 * its forms, and kept in a list behind the built-in language. Select copies the constants of one
 * entry into the caller's texts and remembers its index; Translate then reads the forms table of
 * that entry, so Select comes first. Qt's own texts are handled apart, by mapping the language id
 * to a catalogue name and installing that catalogue.
 */
#include "ui/ports/LanguageManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <utility>

namespace tidewell {

// Entries go into language as the lines are read, so it may be partly filled when the result is
// false. A key given twice keeps its later value.
bool ReadLanguageFile(const QString& path, Language& language)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(file.readAll());
    QString section;
    for (QString line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        // A byte order mark left before the first "[" would keep that line from being taken as a
        // section.
        if (line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
        if (line.trimmed().isEmpty() || line.startsWith(';')) continue;
        // The bracket must be in the first column; the name is lower-cased, so "[Forms]" gives
        // "forms". Lines of an unknown section are read and dropped.
        if (line.startsWith('[') && line.trimmed().endsWith(']')) {
            section = line.trimmed().mid(1, line.trimmed().size() - 2).toLower();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Skips lines without "=" and lines with nothing before it. The first "=" splits, so
        // "a=b=c" gives key "a" and value "b=c".
        if (equals <= 0) continue;
        // The key is trimmed but the value is not: spaces around a text are part of it.
        const QString key = line.left(equals).trimmed();
        // "\n" in a value stands for a line break.
        const QString value = line.mid(equals + 1).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        if (section == QLatin1String("language")) {
            if (key == QLatin1String("name")) language.Name = value.trimmed();
            if (key == QLatin1String("id")) language.Id = value.trimmed().toInt();
        } else if (section == QLatin1String("constants")) {
            language.Constants.insert(key, value);
        } else if (section == QLatin1String("forms")) {
            language.Forms.insert(key, value);
        }
    }
    language.File = path;
    return !language.Name.isEmpty();
}

// The built-in language has to stay at index 0, where Select falls back to. Its tables are empty,
// so selecting it leaves the texts as Reset made them and Translate returns early.
LanguageManager::LanguageManager()
{
    Language builtIn;
    builtIn.Name = QStringLiteral("Čeština");
    builtIn.Id = BuiltInLanguageId;
    languages_.push_back(builtIn);
}

void LanguageManager::ScanFolder(const QString& folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        Language language;
        if (ReadLanguageFile(dir.filePath(name), language)) languages_.push_back(std::move(language));
    }
}

int32_t LanguageManager::IndexOfId(int32_t id) const
{
    // The first match wins, so a file that repeats an id, the built-in 1029 included, can be
    // reached only by its index.
    for (int32_t i = 0; i < Count(); ++i)
        if (languages_[i].Id == id) return i;
    return -1;
}

bool LanguageManager::Select(int32_t index, LocalizedTexts& texts)
{
    // Reset comes first so that keys the new language lacks show the built-in text, not that of
    // the language selected before.
    texts.Reset();
    if (index < 0 || index >= Count()) {
        selected_ = 0;
        return false;
    }
    selected_ = index;
    const Language& language = languages_[index];
    for (auto it = language.Constants.begin(); it != language.Constants.end(); ++it)
        texts.SetText(it.key().toStdString(), it.value().toStdString());
    // A file that names the months but not their form after a day number uses its names there,
    // not the built-in genitive.
    for (int month = 1; month <= 12; ++month) {
        // With month5=May and no monthof5 in the file, monthof5 becomes "May" as well.
        const QString number = QString::number(month);
        const auto name = language.Constants.find(QStringLiteral("month") + number);
        if (name != language.Constants.end() && !language.Constants.contains(QStringLiteral("monthof") + number))
            texts.SetText("monthof" + number.toStdString(), name->toStdString());
    }
    return true;
}

void LanguageManager::Translate(QWidget* form) const
{
    const Language& language = languages_[selected_];
    if (language.Forms.isEmpty()) return;
    const QString prefix = form->objectName();
    if (auto it = language.Forms.find(prefix); it != language.Forms.end()) form->setWindowTitle(*it);
    // The search covers all descendants, so names count from the form whatever the nesting: a
    // label deep in a group box is still "form.label".
    for (QObject* child : form->findChildren<QObject*>()) {
        if (child->objectName().isEmpty()) continue;
        const QString key = prefix + '.' + child->objectName();
        // Looked up apart from the text, so a control that has only a hint in the file still gets
        // it.
        if (auto hint = language.Forms.find(key + QStringLiteral(".hint")); hint != language.Forms.end()) {
            if (auto* action = qobject_cast<QAction*>(child))
                action->setToolTip(*hint);
            else if (auto* widget = qobject_cast<QWidget*>(child))
                widget->setToolTip(*hint);
        }
        auto it = language.Forms.find(key);
        if (it == language.Forms.end()) continue;
        // The order of the casts matters: a QMenu is itself a window, so it has to be caught
        // before the test for windows. A tab's page lies in the tab widget's inner stack, which
        // makes the tab widget its grandparent.
        if (auto* label = qobject_cast<QLabel*>(child))
            label->setText(*it);
        else if (auto* button = qobject_cast<QAbstractButton*>(child))
            button->setText(*it);
        else if (auto* box = qobject_cast<QGroupBox*>(child))
            box->setTitle(*it);
        else if (auto* list = qobject_cast<QTreeWidget*>(child))
            list->setHeaderLabels(it->split('|'));
        else if (auto* box = qobject_cast<QComboBox*>(child)) {
            // A drop-down list's items, separated by "|", in their order.
            const QStringList items = it->split('|');
            // Stops at the shorter of the two lists: surplus texts are ignored, and items without
            // a text keep theirs.
            for (int i = 0; i < items.size() && i < box->count(); ++i) box->setItemText(i, items[i]);
        }
        else if (auto* menu = qobject_cast<QMenu*>(child))
            menu->setTitle(*it);
        else if (auto* action = qobject_cast<QAction*>(child))
            action->setText(*it);
        else if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isWindow())
            widget->setWindowTitle(*it);
        else if (auto* page = qobject_cast<QWidget*>(child); page && page->parentWidget())
            // A tab's page gives its title to the tab.
            if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget()))
                if (const int index = tabs->indexOf(page); index >= 0) tabs->setTabText(index, *it);
    }
}

QString QtLanguageName(int32_t languageId)
{
    // Windows language ids: the language in the low ten bits, the country above them where Qt
    // has a catalogue of the country's own.
    static constexpr std::pair<int32_t, const char*> Countries[] = {
        {0x0404, "zh_TW"}, {0x0804, "zh_CN"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"}, {0x0814, "nn"},
    };
    static constexpr std::pair<int32_t, const char*> Languages[] = {
        {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"}, {0x09, "en"},
        {0x0A, "es"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x0D, "he"}, {0x0E, "hu"}, {0x10, "it"}, {0x11, "ja"},
        {0x12, "ko"}, {0x13, "nl"}, {0x15, "pl"}, {0x19, "ru"}, {0x1A, "hr"}, {0x1B, "sk"}, {0x1D, "sv"},
        {0x1F, "tr"}, {0x22, "uk"}, {0x24, "sl"}, {0x26, "lv"}, {0x27, "lt"}, {0x29, "fa"}, {0x56, "gl"},
        {0x91, "gd"},
    };
    // Whole ids are tried first: 1046 is 0x0416 and gives "pt_BR". 1029 is 0x0405, not listed
    // here, and its low ten bits, 0x05, give "cs" below.
    for (const auto& [id, name] : Countries)
        if (id == languageId) return QString::fromLatin1(name);
    for (const auto& [id, name] : Languages)
        if (id == (languageId & 0x3FF)) return QString::fromLatin1(name);
    return {};
}

QtTranslations::QtTranslations() = default;
// Defined here because the header only declares QTranslator, and deleting one needs the full type.
QtTranslations::~QtTranslations() = default;

bool QtTranslations::Load(int32_t languageId)
{
    // Deleting a translator takes it out of the application.
    translator_.reset();
    const QString name = QtLanguageName(languageId);
    if (name.isEmpty()) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qt_") + name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    // The application does not take ownership; translator_ keeps the catalogue alive while it is
    // in use.
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
    return true;
}

} // namespace tidewell
