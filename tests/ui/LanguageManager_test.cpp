// Language files and the choice of a language.
#include "tests/ui/UiTest.h"

#include "ui/LanguageManager.h"
#include "ui/uend.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QXmlStreamReader>

using namespace tidewell;

class LanguageManager_test : public QObject {
    Q_OBJECT
private slots:
    void ALanguageFileReplacesTextsAndFormCaptions()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath("b.lng"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file starts with a UTF-8 byte order mark and a ";" comment line and ends its lines
        // with CR LF, and the reader must cope with all three. msg0 holds a backslash and an "n"
        // as two characters, which must come out as one line break.
        file.write("\xEF\xBB\xBF; a comment\r\n[Language]\r\nname=Testish\r\nid=2000\r\n[Constants]\r\n"
                   "yes=Yep\r\nmsg0=Two\\nlines\r\n[Forms]\r\nTfend.dostop=Halt\r\nTfend.Label1=Wait\r\nTfend.page=Leaf\r\n");
        file.close();
        // This file has texts but no name, so it must not count as a language.
        QFile broken(folder.filePath("a.lng"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("[Constants]\nyes=no name, not a language\n");
        broken.close();

        LanguageManager languages;
        languages.ScanFolder(folder.path());
        // The built-in language is always at index 0, so two files give a count of 2: the built-in
        // one and Testish at index 1. The nameless file takes no index.
        QCOMPARE(languages.Count(), 2);
        QCOMPARE(languages.At(0).Id, BuiltInLanguageId);
        QCOMPARE(languages.IndexOfId(2000), 1);
        QCOMPARE(languages.IndexOfId(EnglishLanguageId), -1);

        LocalizedTexts texts;
        QVERIFY(languages.Select(1, texts));
        QCOMPARE(texts.Text("yes"), std::string("Yep"));
        QCOMPARE(texts.Text("msg0"), std::string("Two\nlines"));
        QCOMPARE(texts.Text("no"), std::string("Ne"));  // not in the file: built in

        std::atomic<bool> stop{false};
        Tfend form(stop);
        // The form has no tabs of its own for this, so one is added. A tab's caption belongs to
        // the tab widget, not to the page, and is looked up by the page's object name: "page" in
        // Tfend gives the key Tfend.page. The first page has no name and keeps its caption.
        auto* tabs = new QTabWidget(&form);
        auto* page = new QWidget;
        page->setObjectName("page");
        tabs->addTab(new QWidget, "Other");
        tabs->addTab(page, "List");
        languages.Translate(&form);
        QCOMPARE(tabs->tabText(1), QString("Leaf"));
        QCOMPARE(tabs->tabText(0), QString("Other"));
        QCOMPARE(form.findChild<QPushButton*>("dostop")->text(), QString("Halt"));
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QString("Wait"));

        // Going back to index 0 must undo the file's texts, so "yes" is Ano again. Index 5 is past
        // the two languages: Select returns false and the selection stays at 0.
        QVERIFY(languages.Select(0, texts));
        QCOMPARE(texts.Text("yes"), std::string("Ano"));
        QVERIFY(!languages.Select(5, texts));
        QCOMPARE(languages.Selected(), 0);
    }

    void TheProjectsEnglishFileIsFound()
    {
        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const int english = languages.IndexOfId(EnglishLanguageId);
        // Not found is -1 and the built-in language is 0, so only an index above 0 means that the
        // file was read.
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
        // Missing keys are gathered first and compared at the end, so one gap does not stop the
        // check of the others.
        QStringList untranslated;
        for (const std::string& key : LocalizedTexts().Keys())
            if (!english.Constants.contains(QString::fromStdString(key))) untranslated << QString::fromStdString(key);
        QCOMPARE(untranslated, QStringList());
    }

    // A drop-down list's items are translated as one "|"-separated text: one missing shows the
    // built-in texts in an English window.
    void TheEnglishFileTranslatesEveryDropDownListOfTheForms()
    {
        LanguageManager languages;
        languages.ScanFolder(QStringLiteral(TIDEWELL_RESOURCES) + "lng");
        const Language& english = languages.At(languages.IndexOfId(EnglishLanguageId));
        const QDir forms(QStringLiteral(TIDEWELL_RESOURCES) + "../ui");
        QStringList wrong;
        int lists = 0;
        for (const QString& name : forms.entryList({"*.ui"})) {
            QFile file(forms.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&file);
            QString form;
            QString list;
            // The depth of the element being read, 1 for the root. An item belongs to the list
            // only when it is its direct child: for a list at depth 5, the items at depth 6. With
            // listDepth at -1 the sum is 0, a depth no open element has, so items of layouts are
            // not counted.
            int depth = 0;
            int listDepth = -1;
            int items = 0;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    ++depth;
                    if (xml.name() == u"widget") {
                        // The first widget in the file is the form itself, and its name is the
                        // first half of every key.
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
                    // The depth is lowered only after this, so here it is still that of the
                    // element that ends. Lists without items in the form have nothing to translate
                    // and are passed over.
                    if (depth == listDepth && items > 0) {
                        ++lists;
                        const QString key = form + '.' + list;
                        const auto it = english.Forms.find(key);
                        // Three items need a text such as "a|b|c", which splits into three parts.
                        // A missing key and a wrong number of parts both count as wrong.
                        if (it == english.Forms.end() || it->split('|').size() != items) wrong << key;
                    }
                    if (depth == listDepth) listDepth = -1;
                    --depth;
                }
            }
            // The loop also ends on malformed XML, so without this check a form read only halfway
            // would pass.
            QVERIFY2(!xml.hasError(), qPrintable(name));
        }
        // With no forms found the list of wrong keys would be empty too, and the test would pass
        // without checking anything.
        QVERIFY(lists > 0);
        QCOMPARE(wrong, QStringList());
    }
};

TIDEWELL_UI_TEST(LanguageManager_test);

#include "LanguageManager_test.moc"
