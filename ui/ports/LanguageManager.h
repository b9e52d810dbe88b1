// The program's languages: the built-in one (Czech, id 1029) first, then every "*.lng" file of a
// folder. A language file is UTF-8 text in sections: [Language] with name= and id=, [Constants]
// with the texts by key (languageid among them) and [Forms] with the forms' texts by
// "form.control" ("form" alone is the window's caption; a list's column captions and a drop-down
// list's items are separated by "|"; "form.control.hint" is the control's hint). Selecting a
// language puts its constants over the built-in texts; Translate gives a form the texts of the
// selected language, leaving the built-in texts of its Designer file where the language has none.
#pragma once

#include "reader/LocalizedTexts.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

class QTranslator;
class QWidget;

namespace tidewell {

inline constexpr int32_t BuiltInLanguageId = 1029;
inline constexpr int32_t EnglishLanguageId = 1033;

struct Language {
    QString Name;
    int32_t Id = 0;
    QString File;  // empty for the built-in language
    QHash<QString, QString> Constants;
    QHash<QString, QString> Forms;
};

// Reads a language file; false when it cannot be read or has no [Language] name.
bool ReadLanguageFile(const QString& path, Language& language);

class LanguageManager {
public:
    LanguageManager();

    // Adds the "*.lng" files of the folder (not its subfolders), in name order.
    void ScanFolder(const QString& folder);

    int32_t Count() const { return static_cast<int32_t>(languages_.size()); }
    const Language& At(int32_t index) const { return languages_[index]; }
    // The index of the language with that id; -1 when none.
    int32_t IndexOfId(int32_t id) const;

    // Makes the language current and gives texts its constants over the built-in ones. False,
    // with the built-in language current, for an index outside the list.
    bool Select(int32_t index, LocalizedTexts& texts);
    int32_t Selected() const { return selected_; }

    // Gives the form and its named children the current language's texts; a form first shown
    // in the built-in language keeps the texts of its Designer file.
    void Translate(QWidget* form) const;

private:
    QVector<Language> languages_;
    int32_t selected_ = 0;
};

// The name of Qt's catalogue for a language id ("cs" for 1029, "pt_BR" for 1046); "" for an id
// Qt has no texts for.
QString QtLanguageName(int32_t languageId);

// Qt's own texts (its file dialog, the context menus of text fields) in the program's language:
// the "qt_" catalogue of Qt's translations folder, installed in the application while this
// object lives.
class QtTranslations {
public:
    QtTranslations();
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Installs the catalogue of the language id in place of the one before; false when there is
    // none (Qt's texts stay English).
    bool Load(int32_t languageId);

private:
    std::unique_ptr<QTranslator> translator_;
};

} // namespace tidewell
