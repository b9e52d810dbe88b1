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

} // namespace tidewell
