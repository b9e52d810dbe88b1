// The blogroll export window: its four exports of the feed list, escaping, and saving what the
// memo holds.
#include "tests/ui/UiTest.h"

#include "ui/exchange/uecenter.h"

#include <QAction>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <functional>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Writes the row straight to the database with bound parameters, so quotes and ampersands in a
// title arrive unchanged. The tests call it after Program::Start and before the window opens. Each
// row gets the same treeid, 'F'.
void AddFeed(const std::string& title, const std::string& link, const std::string& url)
{
    vellum::TVellumQuery query;
    query.SQL().SetText("INSERT INTO feeds (title, link, url, active, dperiod, isfav, treeid) "
                        "VALUES (:title, :link, :url, 'Y', 4, 'N', 'F')");
    query.Params().ParamByName("title").SetAsString(title);
    query.Params().ParamByName("link").SetAsString(link);
    query.Params().ParamByName("url").SetAsString(url);
    query.ExecSQL();
}

// Opens the window and runs steps while it is shown.
void WithWindow(Program& program, const std::function<void(Tfecenter&)>& steps)
{
    // Queued before the action is triggered, so the steps run from the event loop that is active
    // while the window is up.
    QTimer::singleShot(0, [&] {
        Tfecenter& window = *program.window->fecenter();
        steps(window);
        // A failed QCOMPARE inside the steps returns only from their lambda, so the window is
        // still closed and the test can end.
        window.reject();
    });
    program.window->Action("a_expglobal")->trigger();
}

// The kind is the row in the window's list: 0 and 2 give HTML lists with the site link or the feed
// URL, 1 and 3 give the same choice as quoted, semicolon-separated lines.
QStringList Export(Tfecenter& window, int kind)
{
    window.list()->setCurrentRow(kind);
    // Selecting a row from code is no mouse click, so the button state is refreshed by hand before
    // exporting.
    window.SetButtons();
    window.expClick();
    // split keeps empty parts, so the exact lists expected below also prove that the memo has no
    // blank last line.
    return window.data()->toPlainText().split('\n');
}

} // namespace

class uecenter_test : public QObject {
    Q_OBJECT
private slots:
    void WithoutFeedsOnlyTheFrameIsExported()
    {
        Program program;
        program.Start({"cz"});
        WithWindow(program, [](Tfecenter& window) {
            QCOMPARE(Export(window, 0), (QStringList{"<!-- Tidewell powered list! -->", "<ul>", "</ul>"}));
            QCOMPARE(Export(window, 1), QStringList{"\"Titulek\";\"URL\""});
            QCOMPARE(Export(window, 3), QStringList{"\"Titulek\";\"XMLURL\""});
        });
    }

    void ValuesAreEscapedAndOnlySafeLinksBecomeAnchors()
    {
        Program program;
        program.Start({"cz"});
        AddFeed("He said \"hi\" & <b>", "http://site.example/", "http://site.example/feed");
        // The site link has a scheme that must not become an anchor, while the feed URL is a
        // normal one. The same feed is therefore bare text in export 0 and a link in export 2.
        AddFeed("Trap", "javascript:alert(1)", "https://trap.example/rss");
        AddFeed("Plain", "", "http://plain.example/rss");
        WithWindow(program, [](Tfecenter& window) {
            QVERIFY(!window.save()->isEnabled());
            // The rows come out as He said, Plain, Trap, although Trap was inserted before Plain.
            QCOMPARE(Export(window, 0),
                     (QStringList{"<!-- Tidewell powered list! -->", "<ul>",
                                  "<li><a href=\"http://site.example/\">He said &quot;hi&quot; &amp; &lt;b&gt;</a></li>",
                                  "<li>Plain</li>", "<li>Trap</li>", "</ul>"}));
            QVERIFY(window.save()->isEnabled());
            QVERIFY(window.bar()->isHidden());
            // Index 4 follows the comment, the ul line and two feeds. value() gives an empty
            // string past the end, so a short export fails the comparison instead of asserting.
            QCOMPARE(Export(window, 2).value(4), QString("<li><a href=\"https://trap.example/rss\">Trap</a></li>"));
            // In this format only the quotes are doubled; the ampersand and the angle brackets
            // stay as they are.
            QCOMPARE(Export(window, 1).value(1), QString("\"He said \"\"hi\"\" & <b>\";\"http://site.example/\""));
        });
    }

    void TheSaveButtonFollowsTheMemoWhenTheListIsClicked()
    {
        Program program;
        program.Start({"cz"});
        WithWindow(program, [&](Tfecenter& window) {
            QVERIFY(!window.exp()->isEnabled());
            QCOMPARE(program.state->CurrentHelpContext, 46);
            Export(window, 0);
            QVERIFY(window.save()->isEnabled());
            window.data()->clear();
            // A real click on the second row exercises the list's own handling, which Export
            // bypasses by calling SetButtons.
            QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {},
                              window.list()->visualItemRect(window.list()->item(1)).center());
            QVERIFY(window.exp()->isEnabled());
            QVERIFY(!window.save()->isEnabled());
        });
        QCOMPARE(program.state->CurrentHelpContext, 0);
    }

    void SavingWritesTheEditedMemoWithCrLfAndAFailureKeepsTheMemo()
    {
        Program program;
        program.Start({"cz"});
        AddFeed("One", "http://one.example/", "http://one.example/rss");
        const QString target = program.folder.filePath("blogroll.html");
        // The file names are handed out in order: the first save fails because its folder does not
        // exist, the second succeeds.
        program.dialogs.Files = {program.folder.filePath("missing/folder/x.html"), target};
        WithWindow(program, [&](Tfecenter& window) {
            Export(window, 0);
            window.data()->appendPlainText("<!-- mine -->");
            const QString memo = window.data()->toPlainText();
            window.saveClick();
            QCOMPARE(window.data()->toPlainText(), memo);
            window.saveClick();
        });
        QCOMPARE(program.dialogs.Boxes.size(), size_t(2));
        QCOMPARE(program.dialogs.Boxes[0].Text, std::string("Při ukládání dat do zvoleného souboru došlo k chybě!"));
        QCOMPARE(program.dialogs.Boxes[1].Text, std::string("Hotovo, data byla uložena do vybraného souboru!"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The last line also ends with CR LF, though the memo's text has no line break there.
        QCOMPARE(file.readAll(), QByteArray("<!-- Tidewell powered list! -->\r\n<ul>\r\n"
                                            "<li><a href=\"http://one.example/\">One</a></li>\r\n</ul>\r\n"
                                            "<!-- mine -->\r\n"));
    }
};

TIDEWELL_UI_TEST(uecenter_test);
#include "uecenter_test.moc"
