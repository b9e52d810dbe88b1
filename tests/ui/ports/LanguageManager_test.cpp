// Language files and the choice of a language.
#include "tests/ui/UiTest.h"

#include "tests/ui/ModalScript.h"
#include "tests/ui/VisibleTexts.h"
#include "ui/ports/LanguageManager.h"
#include "ui/exchange/uaddmprof.h"
#include "ui/exchange/uconnmprof.h"
#include "ui/exchange/umobilep.h"
#include "ui/exchange/uonlinecat.h"
#include "ui/exchange/uprogress.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/utop.h"
#include "ui/dialogs/uafilter.h"
#include "ui/dialogs/uanaction.h"
#include "ui/dialogs/ucolsetup.h"
#include "ui/dialogs/udial.h"
#include "ui/status/uend.h"
#include "ui/dialogs/ufoler.h"
#include "ui/status/ugetque.h"
#include "ui/dialogs/ugprops.h"
#include "ui/status/ulog.h"
#include "ui/dialogs/umsgdet.h"
#include "ui/notify/uosd.h"
#include "ui/notify/upop.h"
#include "ui/status/uprevscan.h"
#include "ui/dialogs/usende.h"
#include "ui/dialogs/usetup.h"
#include "ui/dialogs/usrc.h"
#include "ui/dialogs/usrc2.h"
#include "ui/dialogs/usrc3.h"
#include "ui/dialogs/usrc4.h"
#include "ui/status/ustart.h"
#include "ui/status/uthrlist.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QXmlStreamReader>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Brings a text to the form in which texts are compared, so that a menu item and a button with the
// same words count as one. "&Save ..." loses the ampersand, then the dots, then the blank left
// before them, and becomes "Save". Both sides of a comparison must go through it.
QString Normalized(QString text)
{
    text.remove('&');
    text = text.trimmed();
    if (text.endsWith(QStringLiteral("..."))) text.chop(3);
    return text.trimmed();
}

// Every Designer file of the program, in all of ui/'s folders.
QStringList FormFiles()
{
    QStringList files;
    // The folder is joined as plain text, so TIDEWELL_RESOURCES has to end with a slash.
    QDirIterator it(QStringLiteral(TIDEWELL_RESOURCES) + "../ui", {"*.ui"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    // The directory iterator promises no order; sorting keeps the lists of failures the same from
    // run to run.
    files.sort();
    return files;
}

// The built-in (Czech) texts: the table's and those of the Designer files.
QSet<QString> BuiltInTexts()
{
    QSet<QString> texts;
    // A table on which no language has been selected holds the built-in texts.
    LocalizedTexts table;
    for (const std::string& key : table.Keys()) texts.insert(Normalized(QString::fromStdString(table.Text(key))));
    for (const QString& name : FormFiles()) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Takes every string element, whatever property it belongs to, so captions, hints and list
        // items all end up in the set.
        QXmlStreamReader xml(&file);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"string")
                texts.insert(Normalized(xml.readElementText()));
    }
    return texts;
}

// Adds each value both whole and cut at "|", as the items of a drop-down list are stored in one
// value but shown one by one: "A|B" gives "A|B", "A" and "B".
QSet<QString> LanguageTexts(const Language& language)
{
    QSet<QString> texts;
    for (const QHash<QString, QString>* table : {&language.Constants, &language.Forms})
        for (const QString& value : *table) {
            texts.insert(Normalized(value));
            for (const QString& piece : value.split('|')) texts.insert(Normalized(piece));
        }
    return texts;
}

// A single such letter is enough. This finds texts that stand in neither the built-in table nor a
// Designer file, for example ones put together in code.
bool HasCzechLetters(const QString& text)
{
    static const QString letters = QStringLiteral("ěščřžýáíéúůťďňĚŠČŘŽÝÁÍÉÚŮŤĎŇ");
    for (QChar c : text)
        if (letters.contains(c)) return true;
    return false;
}

// The letters of a text that are words of a language: the product's name, addresses and
// markup read the same in every language.
int WordLetterCount(QString text)
{
    // Tags, addresses up to the next blank and the product's name are cut out before counting:
    // "<b>Tidewell</b> 2" counts 0, "Ano" counts 3. The callers leave out texts with fewer than
    // two letters, which say nothing about the language.
    static const QRegularExpression neutral(QStringLiteral("<[^>]*>|[a-z]+://\\S*|Tidewell"));
    text.remove(neutral);
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }));
}

// Answers the explore command with two pages, so that the list window shows.
class TwoBrowsers : public IDdeClient {
public:
    // Only the service name decides the answer; the other two arguments are ignored. A service
    // other than these two gets no value.
    std::optional<std::string> Request(const std::string& service, const std::string&, const std::string&) override
    {
        if (service == "Firefox") return std::string("\"http://a.example/\",\"A\"");
        if (service == "Opera") return std::string("\"http://b.example/\",\"B\"");
        return std::nullopt;
    }
};

// Qt's own windows as the user meets them, with their texts added to texts: the file dialogs of
// the import and the export (Qt's own dialog, not the desktop's) and the context menu of the
// description view.
void WalkQtsOwnWindows(Program& program, QList<VisibleText>& texts)
{
    Tftidewell& window = *program.window;
    QTemporaryDir folder;
    // An empty folder of its own keeps the files of the machine out of the lists in the dialogs.
    window.opendlgFolder = window.savedlgFolder = folder.path();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    // Takes away the test's dialogs, which would only record the call, so that the commands open a
    // real QFileDialog. They are set again after the loop, as the rest of a test relies on them.
    SetDialogs(nullptr);
    for (const char* command : {"a_impopml", "a_exportopml"}) {
        // The script has to be ready before the command is triggered, because the trigger returns
        // only when the dialog is closed. Rejecting the dialog closes it without importing or
        // exporting a file.
        ModalScript script;
        script.Then(QStringLiteral("QFileDialog"), [&](QWidget* dialog) {
            texts += VisibleTexts(dialog);
            qobject_cast<QDialog*>(dialog)->reject();
        });
        window.Action(QString::fromLatin1(command))->trigger();
        QVERIFY2(script.Done(), command);
    }
    SetDialogs(&program.dialogs);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);

    QPlainTextEdit* memo = window.descr_memo();
    memo->setPlainText(QStringLiteral("x"));
    bool walked = false;
    // A menu the view runs in a loop of its own is read there too.
    QTimer::singleShot(0, &window, [&] {
        // Reads whichever popup is open at that moment. The flag is set only if there was one, so
        // a menu that never opened fails the test instead of adding no texts unnoticed.
        if (QWidget* menu = QApplication::activePopupWidget()) {
            texts += VisibleTexts(menu);
            menu->close();
            walked = true;
        }
    });
    const QPoint at(5, 5);
    // Sent to the viewport, the part of a scrolling view that receives mouse and context menu
    // events; the event needs the position both within it and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
    QApplication::sendEvent(memo->viewport(), &event);
    // Keeps the event loop running until the timer has read the menu. This serves a menu that is
    // merely popped up; one run in its own loop has been read before sendEvent returned.
    QTRY_VERIFY(walked);
}

// Texts of a walk of Qt's windows that are no texts of Qt's: what the lists of files say of the
// files (names, dates, kinds in the locale of the system), paths, and the file kinds of a filter.
bool NamesAFile(const VisibleText& shown)
{
    // Matches the end of the place at which a text was found. The empty alternative stands for a
    // list without a name, whose place ends in "..item".
    static const QRegularExpression files(QStringLiteral("\\.(sidebar|listView|treeView|lookInCombo|)\\.item$"));
    // Finds a filter by its end, such as "Feeds (*.xml)" or "All files (*)".
    static const QRegularExpression filter(QStringLiteral("\\(\\*[^)]*\\)$"));
    return files.match(shown.Where).hasMatch() || shown.Text.startsWith('/') || filter.match(shown.Text).hasMatch();
}

} // namespace

// The tests go from the parts to the whole: first reading and selecting a language file, then
// whether the English file has an entry for every key, list and hint, and last what the windows
// really show. The file checks name the missing key directly; the walks also find texts that no
// key covers.
class LanguageManager_test : public QObject {
    Q_OBJECT
private slots:
    void ALanguageFileReplacesTextsAndFormCaptions()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath("b.lng"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Covers what a file may contain: a byte order mark, a comment, CRLF line ends, and a
        // backslash followed by n, which has to become a real line break in msg0.
        file.write("\xEF\xBB\xBF; a comment\r\n[Language]\r\nname=Testish\r\nid=2000\r\n[Constants]\r\n"
                   "yes=Yep\r\nmsg0=Two\\nlines\r\nmonth3=Mars\r\nmonth4=Avril\r\nmonthof4=d'avril\r\n[Forms]\r\n"
                   "Tfend.dostop=Halt\r\nTfend.dostop.hint=Stops the wait\r\nTfend.Label1=Wait\r\nTfend.page=Leaf\r\n");
        file.close();
        QFile broken(folder.filePath("a.lng"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Has no [Language] section and so no name. It is passed over, which is why the count
        // below is 2: the built-in language and b.lng.
        broken.write("[Constants]\nyes=no name, not a language\n");
        broken.close();

        LanguageManager languages;
        languages.ScanFolder(folder.path());
        QCOMPARE(languages.Count(), 2);
        QCOMPARE(languages.At(0).Id, BuiltInLanguageId);
        QCOMPARE(languages.IndexOfId(2000), 1);
        // An id that no language has gives -1, so callers must check before they use the result as
        // an index.
        QCOMPARE(languages.IndexOfId(EnglishLanguageId), -1);

        LocalizedTexts texts;
        QVERIFY(languages.Select(1, texts));
        QCOMPARE(texts.Text("yes"), std::string("Yep"));
        QCOMPARE(texts.Text("msg0"), std::string("Two\nlines"));
        QCOMPARE(texts.Text("no"), std::string("Ne"));  // not in the file: built in
        // Month names after a day: the file's own, else its month name, never the built-in form.
        QCOMPARE(texts.Text("monthof4"), std::string("d'avril"));
        // The file has month3 but no monthof3, so its month name steps in.
        QCOMPARE(texts.Text("monthof3"), std::string("Mars"));
        // The file has neither month5 nor monthof5, so here the built-in form does remain.
        QCOMPARE(texts.Text("monthof5"), std::string("května"));

        std::atomic<bool> stop{false};
        Tfend form(stop);
        // The caption of a tab belongs to the tab widget, not to the page, so Translate has to
        // find it through the page's object name: "Tfend.page" gives "Leaf". The first page has no
        // name and keeps its caption.
        auto* tabs = new QTabWidget(&form);
        auto* page = new QWidget;
        page->setObjectName("page");
        tabs->addTab(new QWidget, "Other");
        tabs->addTab(page, "List");
        // Uses the language chosen by the last successful Select, with keys made of the form's
        // name and the control's name; ".hint" at the end sets the tool tip.
        languages.Translate(&form);
        QCOMPARE(tabs->tabText(1), QString("Leaf"));
        QCOMPARE(tabs->tabText(0), QString("Other"));
        QCOMPARE(form.findChild<QPushButton*>("dostop")->text(), QString("Halt"));
        QCOMPARE(form.findChild<QPushButton*>("dostop")->toolTip(), QString("Stops the wait"));
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QString("Wait"));

        QVERIFY(languages.Select(0, texts));
        QCOMPARE(texts.Text("yes"), std::string("Ano"));
        // Going back must also undo the month name that was used in place of the missing form:
        // "Mars" may not stay behind.
        QCOMPARE(texts.Text("monthof3"), std::string("března"));
        // An index outside the list is refused and leaves the selection as it was, here at 0.
        QVERIFY(!languages.Select(5, texts));
        QCOMPARE(languages.Selected(), 0);
    }

    void TheProjectsEnglishFileIsFound()
    {
        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const int english = languages.IndexOfId(EnglishLanguageId);
        // Not found would be -1 and the built-in language is 0, so only a greater index means a
        // language read from a file.
        QVERIFY(english > 0);
        LocalizedTexts texts;
        QVERIFY(languages.Select(english, texts));
        QCOMPARE(texts.Text("languageid"), std::string("en"));
        QCOMPARE(texts.Text("errco5"), std::string("Error while processing the feed"));
    }

    void TheEnglishFileTranslatesEveryBuiltInText()
    {
        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const Language& english = languages.At(languages.IndexOfId(EnglishLanguageId));
        QStringList untranslated;
        // Only the presence of the key is checked, not its text.
        for (const std::string& key : LocalizedTexts().Keys())
            if (!english.Constants.contains(QString::fromStdString(key))) untranslated << QString::fromStdString(key);
        // Comparing with an empty list instead of counting lets the failure message show what is
        // missing.
        QCOMPARE(untranslated, QStringList());
    }

    // A drop-down list's items are translated as one "|"-separated text: one missing shows the
    // built-in texts in an English window.
    void TheEnglishFileTranslatesEveryDropDownListOfTheForms()
    {
        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const Language& english = languages.At(languages.IndexOfId(EnglishLanguageId));
        QStringList wrong;
        int lists = 0;
        for (const QString& name : FormFiles()) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&file);
            QString form;
            QString list;
            // The nesting depth tells the items of a list from the items of a layout, which use
            // the same element name. With a combo box at depth 5 only item elements at depth 6 are
            // its own. A listDepth of -1 means that no combo box is open.
            int depth = 0;
            int listDepth = -1;
            int items = 0;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    ++depth;
                    if (xml.name() == u"widget") {
                        // The outermost widget of a Designer file is the form itself, and its name
                        // is the first half of the key.
                        if (form.isEmpty()) form = xml.attributes().value("name").toString();
                        if (xml.attributes().value("class") == u"QComboBox") {
                            list = xml.attributes().value("name").toString();
                            listDepth = depth;
                            items = 0;
                        }
                    } else if (xml.name() == u"item" && depth == listDepth + 1) {
                        ++items;
                    }
                } else if (xml.isEndElement()) {
                    // The depth is lowered only after this check, so it still is that of the
                    // element being closed; equal to listDepth, it means the end of the combo box.
                    // Lists without items in the file are filled by code and need no entry.
                    if (depth == listDepth && items > 0) {
                        ++lists;
                        const QString key = form + '.' + list;
                        const auto it = english.Forms.find(key);
                        // The number of pieces must fit as well: three items need a text with two
                        // bars, such as "a|b|c". One piece too few or too many would put texts
                        // against the wrong items.
                        if (it == english.Forms.end() || it->split('|').size() != items) wrong << key;
                    }
                    if (depth == listDepth) listDepth = -1;
                    --depth;
                }
            }
            // The reader's loop also ends at an error, so without this a file read only halfway
            // would pass.
            QVERIFY2(!xml.hasError(), qPrintable(name));
        }
        // Guards against a wrong folder or a changed file format, with which nothing would be
        // checked and the test would still pass.
        QVERIFY(lists > 0);
        QCOMPARE(wrong, QStringList());
    }

    // Translate gives hints only where the language names them: every hint of the forms needs
    // its "form.control.hint" in English.
    void TheEnglishFileTranslatesEveryHintOfTheForms()
    {
        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const Language& english = languages.At(languages.IndexOfId(EnglishLanguageId));
        QStringList missing;
        int hints = 0;
        for (const QString& name : FormFiles()) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&file);
            QString form;
            QStringList controls;  // the widgets and actions open at this point
            bool inHint = false;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    // Actions are followed too, since menu and toolbar commands carry hints of
                    // their own.
                    if (xml.name() == u"widget" || xml.name() == u"action") {
                        const QString control = xml.attributes().value("name").toString();
                        if (form.isEmpty()) form = control;
                        controls.push_back(control);
                    } else if (xml.name() == u"property") {
                        // Set anew at each property, so a string counts as a hint only directly
                        // inside toolTip. Empty hints are passed over, as there is nothing to
                        // translate.
                        inHint = xml.attributes().value("name") == u"toolTip";
                    } else if (xml.name() == u"string" && inHint && !xml.readElementText().isEmpty()) {
                        ++hints;
                        // The last name in the list is the innermost widget or action still open,
                        // the one that the hint belongs to.
                        const QString key = form + '.' + controls.back() + QStringLiteral(".hint");
                        if (!english.Forms.contains(key)) missing << key;
                    }
                } else if (xml.isEndElement()) {
                    // Must mirror the push at the start element exactly; otherwise the following
                    // hints would be given to the wrong control.
                    if (xml.name() == u"widget" || xml.name() == u"action") controls.pop_back();
                    if (xml.name() == u"property") inHint = false;
                }
            }
            QVERIFY2(!xml.hasError(), qPrintable(name));
        }
        QVERIFY(hints > 10);
        QCOMPARE(missing, QStringList());
    }

    // Every window of the program in English: no text, hint, caption, menu or list title may be
    // one that only the built-in language has.
    void EveryWindowInEnglishShowsNoBuiltInOnlyText()
    {
        Program program;
        // Has to be set before Start and the walk, so that the explore command meets two browsers
        // with answers.
        program.MakeDdeClient = [] { return std::make_unique<TwoBrowsers>(); };
        program.Start({QStringLiteral("en")});
        Tftidewell& window = *program.window;
        QCOMPARE(program.state->Texts.Text("languageid"), std::string("en"));

        QList<VisibleText> texts;
        // Gathers the texts first and judges them all at the end, so one run reports every wrong
        // text and not just the first.
        const auto walk = [&texts](QWidget* form, const QSet<QAction*>& skipped = {}) {
            QVERIFY(form);
            texts += VisibleTexts(form, skipped);
        };
        // The language menu names each language in its own language.
        const QList<QAction*> languageItems = window.sel_lng()->actions();
        walk(&window, QSet<QAction*>(languageItems.begin(), languageItems.end()));
        walk(window.fstart());
        walk(window.fend());
        walk(window.flog());
        walk(window.fpop());
        walk(window.fosd());
        walk(window.fsende());
        Tfsrc* fsrc = window.fsrc();
        walk(fsrc);
        walk(fsrc->fsrc2());
        walk(fsrc->fsrc3());
        walk(fsrc->fsrc4());
        walk(window.fafilter());
        walk(&window.fsetup());
        walk(&window.fanaction());
        walk(&window.ffolder());
        walk(&window.fgprops());
        walk(&window.fmsgdet());
        walk(&window.fcolsetup());
        walk(&window.fprogress());
        walk(&window.fimprss());
        walk(&window.ftop());
        walk(&window.fonlinecat());
        walk(&window.fmobilep());
        walk(&window.fmobilep().faddmprof());
        walk(&window.fmobilep().fconnmprof());
        walk(&window.DialDialog());
        // These two windows are shown by their commands before they are read, and hidden again so
        // that they do not stay open during the modal windows that follow.
        window.a_thrlistExecute();
        walk(window.fthrlist());
        window.fthrlist()->hide();
        window.a_getqshowExecute();
        walk(window.fgetque());
        window.fgetque()->hide();

        // The modal windows, as their commands show them.
        const std::pair<const char*, const char*> modal[] = {
            {"a_setconn", "Tfprofiler"}, {"a_stat", "Tfstat"},           {"a_about", "Tfabout"},
            {"a_expglobal", "Tfecenter"}, {"a_prevscan", "Tfprevscan"}, {"a_gocheck", "Tfblist"},
        };
        for (const auto& [command, form] : modal) {
            // As the trigger returns only after the window has closed, reading and rejecting it
            // are handed to the script beforehand. Done then tells whether the expected window
            // came at all.
            ModalScript script;
            script.Then(QString::fromLatin1(form), [&](QWidget* shown) {
                walk(shown);
                qobject_cast<QDialog*>(shown)->reject();
            });
            window.Action(QString::fromLatin1(command))->trigger();
            QVERIFY2(script.Done(), command);
        }

        // The file dialogs' captions and filters.
        program.dialogs.FileDialogs.clear();
        for (const char* command : {"a_impopml", "a_imprssreader", "a_exportopml"})
            window.Action(QString::fromLatin1(command))->trigger();
        QCOMPARE(program.dialogs.FileDialogs.size(), size_t(3));
        for (const auto& [caption, filter] : program.dialogs.FileDialogs) {
            AddVisibleText(texts, QStringLiteral("file dialog"), caption);
            // Qt takes several filters as one text with ";;" between them; each is judged on its
            // own.
            for (const QString& entry : filter.split(QStringLiteral(";;"))) AddVisibleText(texts, QStringLiteral("file filter"), entry);
        }
        WalkQtsOwnWindows(program, texts);

        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const QSet<QString> english = LanguageTexts(languages.At(languages.IndexOfId(EnglishLanguageId)));
        const QSet<QString> builtIn = BuiltInTexts();
        QStringList czech;
        for (const VisibleText& shown : texts) {
            const QString text = Normalized(shown.Text);
            // Comes first because some words are the same in both languages: what the English file
            // contains is right, even if the built-in texts have it too.
            if (english.contains(text)) continue;
            // What remains is reported if it is a built-in text with at least two letters of
            // words, or if it has a Czech letter. So "Ano" is reported, while a lone "X" or the
            // product's name is not.
            if ((builtIn.contains(text) && WordLetterCount(text) > 1) || HasCzechLetters(text))
                czech << shown.Where + ": " + shown.Text;
        }
        czech.removeDuplicates();
        // An empty list of findings means something only if the walk has really read the windows.
        QVERIFY(texts.size() > 500);
        // Printed before the check, since QVERIFY would say only that the list is not empty.
        for (const QString& line : czech) qWarning("built-in text in English: %s", qPrintable(line));
        QVERIFY(czech.isEmpty());
        program.Exit();
    }

    // Qt's own texts follow the window's language: in the built-in language, Qt's file dialog and
    // the description view's context menu show none of the English texts they show in English.
    void QtsOwnWindowsSpeakTheWindowsLanguage()
    {
        Program program;
        program.Start({QStringLiteral("en")});
        QList<VisibleText> english;
        WalkQtsOwnWindows(program, english);
        // Starts the same program again in the other language, so both walks go through the same
        // windows and differ only in the language.
        program.Start({QStringLiteral("cz")});
        QList<VisibleText> czech;
        WalkQtsOwnWindows(program, czech);

        // A menu item's text without the shortcut after its tab.
        const auto normalized = [](const QString& text) { return Normalized(text.section('\t', 0, 0)); };
        // A menu item may read "&Copy", a tab and then its shortcut. The shortcut could differ or
        // be the same in both languages, so only the part before the tab is compared.
        QSet<QString> englishTexts;
        for (const VisibleText& shown : english)
            if (!NamesAFile(shown)) englishTexts.insert(normalized(shown.Text));
        // Shows that the English walk reached both the file dialog and the context menu. With
        // nothing collected, the comparison below would find no fault in any translation.
        for (const char* qts : {"Look in:", "File name:", "Save", "Copy", "Select All"})
            QVERIFY2(englishTexts.contains(QString::fromLatin1(qts)), qts);
        QStringList untranslated;
        for (const VisibleText& shown : czech) {
            const QString text = normalized(shown.Text);
            // A text counts as untranslated if the English walk showed it too. File names and
            // texts with fewer than two letters of words are left out, as they may well be the
            // same in both.
            if (!NamesAFile(shown) && englishTexts.contains(text) && WordLetterCount(text) > 1)
                untranslated << shown.Where + ": " + shown.Text;
        }
        untranslated.removeDuplicates();
        for (const QString& line : untranslated) qWarning("English text in the built-in language: %s", qPrintable(line));
        QVERIFY(untranslated.isEmpty());
        program.Exit();
    }
};

TIDEWELL_UI_TEST(LanguageManager_test);

#include "LanguageManager_test.moc"
