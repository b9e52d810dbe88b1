// The help that ships beside the program (resources/hlp): it is offered and opens in both
// languages, F1 in a dialog opens the dialog's own topic, every topic a dialog names has its page
// in both languages, and every page stands on its own: its local links and pictures exist, it
// declares UTF-8 and reaches for nothing outside the help.
#include "tests/ui/UiTest.h"

#include "tests/support/ReaderPorts.h"
#include "tests/ui/ModalScript.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <set>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::RecordingSpawner;

namespace {

const QString HelpRoot = QStringLiteral(TIDEWELL_RESOURCES "hlp/");
const QStringList Languages = {QStringLiteral("cz"), QStringLiteral("en")};

// The topics the program names: the FAQ, and what each dialog sets while it is shown.
struct Topic {
    int Number;
    const char* Subject;
};
const Topic Topics[] = {
    {3, "frequently asked questions"}, {11, "settings"},          {12, "connection settings"},
    {35, "filters"},                   {36, "item actions"},      {37, "feed dialog"},
    {38, "folder properties"},         {39, "online catalogue"},  {40, "mobile profiles"},
    {44, "import"},                    {45, "common properties"}, {46, "more export options"},
    {47, "list columns"},
};

QString LastOpened(const RecordingSpawner& spawner)
{
    return spawner.Started.empty() ? QString() : QString::fromStdString(spawner.Started.back().back());
}

QString PageText(const QString& path)
{
    return QString::fromUtf8(Bytes(path));
}

// Every page of a language folder, by name.
QStringList Pages(const QString& language)
{
    return QDir(HelpRoot + "tidewell2" + language).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
}

} // namespace

class Help_test : public QObject {
    Q_OBJECT

private slots:
    void ContentsFaqAndTopicsOpenInTheProgramsLanguage()
    {
        for (const QString& language : Languages) {
            Program program;
            program.Start({language});
            RecordingSpawner spawner;
            program.window->Spawner = &spawner;
            const QString folder = HelpRoot + "tidewell2" + language + "/";

            QVERIFY(program.window->Action("a_help")->isEnabled());
            QVERIFY(program.window->Action("a_help2")->isEnabled());
            QCOMPARE(program.window->HelpFile(), folder + "index.html");
            program.window->Action("a_help")->trigger();
            QCOMPARE(LastOpened(spawner), folder + "index.html");
            program.window->Action("a_faq")->trigger();
            QCOMPARE(LastOpened(spawner), folder + "3.html");
            program.state->CurrentHelpContext = 37;
            program.window->Action("a_help2")->trigger();
            QCOMPARE(LastOpened(spawner), folder + "37.html");
            // Every opening went to the browser: none was refused with a box.
            QVERIFY2(program.dialogs.Boxes.empty(), qPrintable(language));
            program.window->Spawner = nullptr;
        }
    }

    // F1 belongs to the main window's help action, which a modal dialog blocks from the keyboard.
    void F1InADialogOpensTheDialogsTopic()
    {
        struct Case {
            const char* Action;
            const char* Dialog;
            int Topic;
        };
        const Case cases[] = {{"a_setfilter", "Tfafilter", 35}, {"a_setup", "Tfsetup", 11}};
        Program program;
        program.Start({"en"});
        RecordingSpawner spawner;
        program.window->Spawner = &spawner;
        for (const Case& c : cases) {
            ModalScript script;
            int shownTopic = -1;
            script.Then(c.Dialog, [&](QWidget* dialog) {
                dialog->activateWindow();
                QApplication::setActiveWindow(dialog);
                shownTopic = program.state->CurrentHelpContext;
                QTest::keyClick(dialog, Qt::Key_F1);
                static_cast<QDialog*>(dialog)->reject();
            });
            program.window->Action(c.Action)->trigger();
            QVERIFY2(script.Done(), c.Dialog);
            QCOMPARE(shownTopic, c.Topic);
            QCOMPARE(LastOpened(spawner), HelpRoot + "tidewell2en/" + QString::number(c.Topic) + ".html");
            QCOMPARE(program.state->CurrentHelpContext, 0);
        }
        program.window->Spawner = nullptr;
    }

    void EveryTopicHasItsPageInBothLanguages()
    {
        for (const QString& language : Languages)
            for (const Topic& topic : Topics) {
                const QString page = HelpRoot + "tidewell2" + language + "/" + QString::number(topic.Number) + ".html";
                QVERIFY2(QFileInfo(page).isFile(), qPrintable(page + " (" + topic.Subject + ")"));
            }
        // Each language has the same pages, so a link from one language's page to a topic never
        // falls back to the contents in the other.
        QCOMPARE(Pages("cz"), Pages("en"));
        QVERIFY(Pages("en").contains("index.html"));
    }

    void EveryPageStandsOnItsOwn()
    {
        // A tag and one of its addresses.
        const QRegularExpression reference(QStringLiteral(R"re(<(\w+)\b[^>]*?\s(href|src)\s*=\s*"([^"]*)")re"),
                                           QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression anchor(QStringLiteral(R"re(\bid\s*=\s*"([^"]*)")re"));
        for (const QString& language : Languages) {
            const QString folder = HelpRoot + "tidewell2" + language + "/";
            QVERIFY(!Pages(language).isEmpty());
            std::set<QString> linked = {folder + "index.html"};
            for (const QString& name : Pages(language)) {
                const QString path = folder + name;
                const QByteArray bytes = Bytes(path);
                QStringDecoder utf8(QStringDecoder::Utf8);
                const QString page = utf8.decode(bytes);
                QVERIFY2(!utf8.hasError(), qPrintable(path + ": not UTF-8"));
                QVERIFY2(page.contains(QStringLiteral("<meta charset=\"utf-8\">")), qPrintable(path));
                QVERIFY2(page.contains(QStringLiteral("<html lang=\"") + (language == "cz" ? "cs" : "en") + "\">"),
                         qPrintable(path));
                QVERIFY2(!page.contains(QStringLiteral("<script"), Qt::CaseInsensitive), qPrintable(path));
                for (auto match = reference.globalMatch(page); match.hasNext();) {
                    const auto found = match.next();
                    const QString target = found.captured(3);
                    const QString where = path + ": " + target;
                    const QUrl url(target);
                    if (url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "mailto") {
                        // A web address is only ever a link to follow, never a picture or style.
                        QVERIFY2(found.captured(1).toLower() == "a", qPrintable(where));
                        continue;
                    }
                    QVERIFY2(url.scheme().isEmpty(), qPrintable(where));
                    const QString file = url.path().isEmpty() ? path : QDir::cleanPath(folder + url.path());
                    QVERIFY2(QFileInfo(file).isFile(), qPrintable(where));
                    QVERIFY2(file.startsWith(HelpRoot), qPrintable(where + ": outside the help"));
                    if (file != path) linked.insert(file);
                    if (url.hasFragment()) {
                        std::set<QString> ids;
                        for (auto id = anchor.globalMatch(PageText(file)); id.hasNext();) ids.insert(id.next().captured(1));
                        QVERIFY2(ids.count(url.fragment()), qPrintable(where + ": no such anchor"));
                    }
                }
            }
            // No page is left that the reader cannot reach by following links.
            for (const QString& name : Pages(language))
                QVERIFY2(linked.count(folder + name), qPrintable(folder + name + ": no page links to it"));
        }
    }
};

TIDEWELL_UI_TEST(Help_test);
#include "Help_test.moc"
