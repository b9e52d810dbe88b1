// The feed dialog against a feed server in the test process: loading an address, the links of a
// web page, the site icon, the login, addresses given by other programs, the feed information
// and the feed's choice of filters.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"

#include "ui/dialogs/uafilter.h"
#include "ui/dialogs/usrc.h"
#include "ui/dialogs/usrc2.h"
#include "ui/dialogs/usrc3.h"
#include "ui/dialogs/usrc4.h"
#include "ui_usrc.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// The title goes into the XML unescaped, so pass only text without markup characters; an empty
// string gives an empty title element. withDates adds a pubDate to the single item, and the tests
// see its effect in ColumnLayout: "pubdate" with dates, "getdate" without.
std::string Rss(const std::string& title, bool withDates)
{
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://127.0.0.1/</link><description>Popis kanálu</description>"
                      "<item><title>A</title><link>http://127.0.0.1/a</link><author>x@y.cz</author>";
    if (withDates) xml += "<pubDate>Sat, 12 Dec 2026 10:00:00 GMT</pubDate>";
    return xml + "</item></channel></rss>";
}

// Encodes a real 16x16 picture in memory, so that the dialog gets an icon it can decode. QBuffer
// writes straight into bytes, which is therefore complete once save returns.
std::string IconBytes()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; filling it makes the bytes the same on every run.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "ICO");
    return bytes.toStdString();
}

// The site: feeds, pages and an icon the test may change.
class Site {
public:
    // The handler keeps a pointer to this Site, so the object must stay at its address while the
    // server lives. The mutex member already rules out copying and moving it.
    Site() : server([this](const HttpRequest& request) { return Serve(request); }) {}

    std::string Url(const std::string& path) const { return server.Url(path); }
    void SetIcon(std::string body)
    {
        // icon_ is shared with Serve, which takes the same lock, so a test can change the icon
        // between two loads while the server is running.
        std::lock_guard guard(lock_);
        icon_ = std::move(body);
    }

    LocalHttpServer server;

private:
    // Paths are compared as a whole and whatever is not listed ends in the 404 branch. The tests
    // rely on that for /nothere.xml and for the link to /missing.rss.
    HttpReply Serve(const HttpRequest& request)
    {
        HttpReply reply;
        const std::string& path = request.url;
        if (path == "/feed.xml") {
            reply.body = Rss("Kanál", true);
        } else if (path == "/other.xml") {
            reply.body = Rss("Jiný kanál", false);
        } else if (path == "/notitle.xml") {
            reply.body = Rss("", false);
        } else if (path == "/ru.xml") {
            // "Новости" in windows-1251, named by the answer alone.
            reply.body = "<rss version=\"2.0\"><channel><title>\xCD\xEE\xE2\xEE\xF1\xF2\xE8</title>"
                         "<item><title>A</title></item></channel></rss>";
            reply.headers.emplace_back("Content-Type", "application/rss+xml; charset=windows-1251");
        } else if (path == "/links.html") {
            // Three alternate links, all relative to the server's root, of which only /other.xml
            // is served. The dialog has to turn them into full addresses before it can list or
            // load them.
            reply.body = "<html><head><title>x</title><link rel=\"alternate\" href=\"/other.xml\">"
                         "<link rel=\"alternate\" href=\"/missing.rss\"><link rel=\"alternate\" href=\"/x/atom.xml\">"
                         "</head><body>text</body></html>";
        } else if (path == "/plain.html") {
            // An ordinary anchor is not a feed link, so this page counts as one that offers no
            // feeds.
            reply.body = "<html><head><title>x</title></head><body><a href=\"/news/\">news</a></body></html>";
        } else if (path == "/favicon.ico") {
            std::lock_guard guard(lock_);
            // An empty icon_ stands for a site without an icon, which is the state until SetIcon
            // is called.
            if (icon_.empty()) reply.status = 404;
            reply.body = icon_;
        } else {
            reply.status = 404;
            reply.body = "missing";
        }
        return reply;
    }

    std::mutex lock_;
    std::string icon_;
};

// A new-feed dialog shown as a caller opens it, without its modal loop.
Tfsrc& OpenNew(Program& program, const std::string& url = {})
{
    // The window has one feed dialog, used again for each opening, so whatever an earlier opening
    // left in the fields must be overwritten here. FeedId 0 means a new feed; an id from the
    // database means editing.
    Tfsrc& dialog = *program.window->fsrc();
    dialog.FeedId = 0;
    dialog.Form().url->setText(QString::fromStdString(url));
    dialog.Form().title->clear();
    dialog.Form().fldr->setText("F");
    dialog.FormActivate();
    // show() does not reset the result as exec() does, so an Accepted from an earlier opening
    // would remain. QDialog::Rejected is 0 too, so a result of 0 says only that the dialog was not
    // accepted; the tests look at visibility as well.
    dialog.setResult(0);
    dialog.show();
    return dialog;
}

// Runs action once the modal window is up, then closes it with its result.
void WhenModal(std::function<void(QWidget*)> action)
{
    // Call this before the click that opens the modal window: that click does not return until the
    // window closes, and meanwhile the timer fires from the window's own event loop. The action
    // must close the window, or the click never returns.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        // Stopped before the action runs, because the action may start a download that processes
        // events, and another tick would then run it a second time.
        timer->stop();
        // The timer is in the middle of emitting its signal, so it cannot be deleted directly.
        // Deferred deletion waits for control to return to this event loop, which keeps the lambda
        // and its copy of action alive until the action is done.
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

} // namespace

// Each slot is one test with its own Program. Where a test has a server, it is declared before the
// Program, so the Program is destroyed first and can still reach the server while it closes.
class usrc_test : public QObject {
    Q_OBJECT
private slots:
    void init() { QApplication::clipboard()->clear(); }

    void AnAddressOfOnlyTheSchemeCannotBeLoaded()
    {
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program);
        QCOMPARE(dialog.Form().url->text(), QString("http://"));
        QVERIFY(!dialog.Form().loads->isEnabled());
        QVERIFY(!dialog.Form().tests->isEnabled());
        QVERIFY(!dialog.Form().tlok->isEnabled());
        QVERIFY(!dialog.Form().tlinfo->isVisible());
        QTest::keyClick(dialog.Form().url, Qt::Key_End);
        QTest::keyClicks(dialog.Form().url, "a.cz");
        QVERIFY(dialog.Form().loads->isEnabled());
        QVERIFY(dialog.Form().tests->isEnabled());
        dialog.reject();
    }

    void LoadingAFeedWithATitleConfirmsTheDialog()
    {
        Site site;
        site.SetIcon(IconBytes());
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program, site.Url("/feed.xml"));
        // The click returns only when the load has ended, so the results can be checked right
        // after it without waiting.
        dialog.Form().loads->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.Form().title->text(), QString("Kanál"));
        QCOMPARE(dialog.Form().description->toPlainText(), QString("Popis kanálu"));
        // Dated items give "pubdate" and a last entry of 6|100. The undated feed in the test
        // without a title gives "getdate" and 2|100, and the rest of the text is the same.
        QCOMPARE(dialog.ColumnLayout, std::string("pubdate]DESC]N]N]1|220;3|100;6|100;"));
        // The site icon went to the new feed's file, for the user only.
        QVERIFY(dialog.IconFetched);
        // The new feed has no id yet, so its icon file is named after FeedId 0.
        QCOMPARE(dialog.ChosenIcon, program.state->IconDir + "0.ico");
        struct stat info {};
        QCOMPARE(stat(dialog.ChosenIcon.c_str(), &info), 0);
        // st_mode also holds the file type; the mask leaves the permission bits, and 0600 is read
        // and write for the owner alone.
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    // A feed that names no charset is read in the one its answer names.
    void AFeedIsReadInTheCharsetItsAnswerNames()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program, site.Url("/ru.xml"));
        // The body has no XML declaration and its title bytes are not valid UTF-8, so the expected
        // title can come out only if the charset of the Content-Type header is used.
        dialog.Form().loads->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.Form().title->text(), QString("Новости"));
    }

    void AFeedWithoutTitleLeavesTheDialogOpenWithOkDisabled()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program, site.Url("/notitle.xml"));
        // Return in the address field starts the same load as the button.
        QTest::keyClick(dialog.Form().url, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QVERIFY(dialog.Form().title->text().isEmpty());
        // An accepted feed needs a title, so OK stays disabled until there is one.
        QVERIFY(!dialog.Form().tlok->isEnabled());
        QCOMPARE(dialog.ColumnLayout, std::string("getdate]DESC]N]N]1|220;3|100;2|100;"));
        // No icon on the site: the default one.
        QVERIFY(!dialog.IconFetched);
        QVERIFY(dialog.ChosenIcon.empty());
        dialog.reject();
    }

    void SiteIconsTooLargeOrBeginningWithMAreNotUsed()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        // The first body is a real icon with "MZ" put before it. The second is one byte over
        // MaxSiteIconBytes and consists of zeros, so it does not begin with M.
        for (const std::string& body : {std::string("MZ") + IconBytes(), std::string(MaxSiteIconBytes + 1, '\0')}) {
            site.SetIcon(body);
            // The feed without a title is used because it leaves the dialog open; the reject below
            // closes it before the next round.
            Tfsrc& dialog = OpenNew(program, site.Url("/notitle.xml"));
            dialog.Form().loads->click();
            QVERIFY(!dialog.IconFetched);
            QVERIFY(dialog.ChosenIcon.empty());
            // A refused icon must not leave a file behind either, not even under the name for a
            // new feed.
            QVERIFY(!QFile::exists(QString::fromStdString(program.state->IconDir + "0.ico")));
            dialog.reject();
        }
    }

    void PagesWithoutFeedLinksAndNonFeedsWhileEditingSayNoValidData()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        // Taken from the program's own texts, so the comparison follows the language the program
        // was started in.
        const std::string noData = program.state->Texts.Text("err7");
        Tfsrc& dialog = OpenNew(program, site.Url("/plain.html"));
        dialog.Form().loads->click();
        QCOMPARE(program.dialogs.Boxes.back().Text, noData);
        QVERIFY(dialog.isVisible());
        dialog.reject();

        // Editing: a page with feed links offers none of them.
        RunSql("INSERT INTO feeds (title, url, active, isfav, treeid) VALUES ('Z', 'http://x/', 'Y', 'N', 'F')");
        // The row just inserted is the first in this Program's feeds table, and the test counts on
        // it having id 1.
        dialog.FeedId = 1;
        dialog.Form().url->setText(QString::fromStdString(site.Url("/links.html")));
        dialog.FormActivate();
        dialog.show();
        QVERIFY(dialog.Form().tlinfo->isVisible());
        dialog.Form().loads->click();
        QCOMPARE(program.dialogs.Boxes.back().Text, noData);
        QVERIFY(!dialog.fsrc4()->isVisible());
        dialog.reject();
    }

    void ALinkOfAPageIsUsedOnlyAfterItWasVerified()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program, site.Url("/links.html"));
        QStringList seen;
        // Each flag starts with the opposite of what is expected below, so the test fails if the
        // modal window never appears and the lambda never runs.
        bool useBeforeCheck = true, useAfterBadCheck = true, useAfterGoodCheck = false;
        // The lambda refers to local variables; that works because the click below returns only
        // after the lambda has closed the window.
        WhenModal([&](QWidget* modal) {
            Tfsrc4* choice = dialog.fsrc4();
            QCOMPARE(modal, static_cast<QWidget*>(choice));
            for (int i = 0; i < choice->list()->count(); ++i) seen << choice->list()->item(i)->text();
            useBeforeCheck = choice->tluse()->isEnabled();
            // Row 1 is /missing.rss, which the site answers with 404, so checking it must not
            // enable the use button.
            choice->list()->setCurrentRow(1);
            choice->tlverify()->click();
            useAfterBadCheck = choice->tluse()->isEnabled();
            // Row 0 is /other.xml, a real feed. The verify button must be available again after
            // the failed check.
            choice->list()->setCurrentRow(0);
            QVERIFY(choice->tlverify()->isEnabled());
            choice->tlverify()->click();
            useAfterGoodCheck = choice->tluse()->isEnabled();
            choice->tluse()->click();
        });
        dialog.Form().loads->click();
        // The links keep the order of the page, and each href has become a full address on the
        // page's server.
        QCOMPARE(seen, QStringList({QString::fromStdString(site.Url("/other.xml")),
                                    QString::fromStdString(site.Url("/missing.rss")),
                                    QString::fromStdString(site.Url("/x/atom.xml"))}));
        QVERIFY(!useBeforeCheck);
        QVERIFY(!useAfterBadCheck);
        QVERIFY(useAfterGoodCheck);
        // The chosen link was loaded and confirmed the dialog.
        QCOMPARE(dialog.Form().url->text(), QString::fromStdString(site.Url("/other.xml")));
        QCOMPARE(dialog.Form().title->text(), QString("Jiný kanál"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void AFailedDownloadHidesTheIconUntilTheNextOpening()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program, site.Url("/nothere.xml"));
        dialog.Form().loads->click();
        // The message begins with the HTTP status, here the 404 the site gives for an unlisted
        // path.
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("#404 Chyba načítání zdroje!"));
        // The icon is on the second page, and a widget on a page that is not shown counts as
        // invisible. Without this switch the next check would pass whatever the dialog did.
        dialog.Form().pages->setCurrentIndex(1);
        QVERIFY(!dialog.Form().iico->isVisible());
        dialog.reject();
        // This opens the same dialog object again, so the reference above stays valid.
        OpenNew(program);
        dialog.Form().pages->setCurrentIndex(1);
        QVERIFY(dialog.Form().iico->isVisible());
        dialog.reject();
    }

    // An address already subscribed is named in a warning and still loaded; the dialog then
    // waits for OK or Cancel, for a typed address and for one chosen among a page's links.
    void ASubscribedAddressIsNamedAndLoadedAndTheDialogWaits()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        const std::string feed = site.Url("/feed.xml");
        const std::string other = site.Url("/other.xml");
        // Both addresses are subscribed beforehand: one is typed below, the other is reached
        // through the links of a page.
        for (const std::string& url : {feed, other})
            RunSql("INSERT INTO feeds (title, url, active, isfav, treeid) VALUES ('Z', '" + url + "', 'Y', 'N', 'F')");
        // Looks through all recorded boxes rather than the last one, so another message after the
        // warning does not matter. The expected text is the quoted address, a carriage return and
        // the err6 text.
        const auto warned = [&](const std::string& url) {
            const std::string known = "URL \"" + url + "\"\r" + program.state->Texts.Text("err6");
            return std::any_of(program.dialogs.Boxes.begin(), program.dialogs.Boxes.end(),
                               [&](const MessageBoxRequest& box) { return box.Text == known; });
        };

        Tfsrc& dialog = OpenNew(program, feed);
        dialog.Form().loads->click();
        QVERIFY(warned(feed));
        QCOMPARE(dialog.Form().title->text(), QString("Kanál"));
        QVERIFY(dialog.isVisible());
        // The title was loaded, so OK is enabled, but unlike a load of a new address this one does
        // not press it.
        QVERIFY(dialog.Form().tlok->isEnabled());
        dialog.Form().tlcancel->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        OpenNew(program, site.Url("/links.html"));
        WhenModal([&](QWidget*) {
            Tfsrc4* choice = dialog.fsrc4();
            choice->list()->setCurrentRow(0);
            choice->tlverify()->click();
            choice->tluse()->click();
        });
        dialog.Form().loads->click();
        // The warning names the link that was chosen, not the page it came from.
        QVERIFY(warned(other));
        QCOMPARE(dialog.Form().url->text(), QString::fromStdString(other));
        QCOMPARE(dialog.Form().title->text(), QString("Jiný kanál"));
        QVERIFY(dialog.isVisible());
        dialog.Form().tlok->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void ClosingTheDialogCancelsItsDownload()
    {
        // The answer stalls for 60 seconds while the test allows 30, so a dialog that waited for
        // the download to finish would fail.
        vellum::test_support::LocalHttpServer slow([](const HttpRequest&) {
            HttpReply reply;
            reply.body = std::string(5000, 'x');
            reply.stallAfter = 1;
            reply.stallMs = 60000;
            return reply;
        });
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program, slow.Url("/feed.xml"));
        // Must be set before the click, which does not return while the download runs. The timer
        // fires from the events processed during the download.
        QTimer::singleShot(100, &dialog, [&] { dialog.close(); });
        QElapsedTimer clock;
        clock.start();
        dialog.Form().loads->click();
        QVERIFY(clock.elapsed() < 30000);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // A failed download shows a message; one cancelled by closing the dialog must not.
        QVERIFY(program.dialogs.Boxes.empty());
    }

    void AnAddressFromAnotherProgramWaitsForTheUser()
    {
        Site site;
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = *program.window->fsrc();
        // Does what OpenNew does, but leaves the url empty and sets the preset, which FormActivate
        // takes over. The preset must therefore be set before that call.
        const auto open = [&](const std::string& preset, bool loads) {
            dialog.FeedId = 0;
            dialog.Form().url->clear();
            dialog.Form().title->clear();
            dialog.PresetUrl = preset;
            dialog.PresetLoads = loads;
            dialog.FormActivate();
            dialog.setResult(0);
            dialog.show();
        };

        // A page may have chosen it: shown, and fetched only when the user says so.
        open(site.Url("/feed.xml"), false);
        QCOMPARE(dialog.Form().url->text(), QString::fromStdString(site.Url("/feed.xml")));
        // The preset is used up by one opening, so it cannot turn up again in a later one.
        QVERIFY(dialog.PresetUrl.empty());
        QVERIFY(dialog.Form().loads->isEnabled());
        // Gives a load that had been queued the chance to run; only then does a request count of 0
        // show that nothing was fetched.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(site.server.RequestCount(), size_t(0));
        QVERIFY(dialog.Form().title->text().isEmpty());
        dialog.Form().loads->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // One request for the feed and one for the site icon, which this site answers with 404.
        QCOMPARE(site.server.RequestCount(), size_t(2));

        // The explore command's address loads at once and waits for OK.
        open(site.Url("/feed.xml"), true);
        // This load starts without a click, so the check is repeated, with events processed in
        // between, until the title arrives or the time runs out.
        QTRY_COMPARE(dialog.Form().title->text(), QString("Kanál"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QVERIFY(!dialog.PresetLoads);
        dialog.reject();

        // Local files come only from the user.
        const QString local = program.folder.filePath("local.xml");
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Rss("Místní", false).c_str());
        file.close();
        open("file://" + local.toStdString(), true);
        // Leaves time for a load to start, so that the empty title below shows there was none.
        QTest::qWait(50);
        // The preset was dropped, and the field looks as it does when no address was given.
        QCOMPARE(dialog.Form().url->text(), QString("http://"));
        QVERIFY(dialog.Form().title->text().isEmpty());
        // Typed by the user, it loads.
        dialog.Form().url->setText("file://" + local);
        dialog.Form().loads->click();
        QCOMPARE(dialog.Form().title->text(), QString("Místní"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void TheLoginWindowOpensOnlyWhenTheBoxIsTicked()
    {
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program);
        QCheckBox* box = dialog.Form().sauth;
        // Ticked and the login given.
        WhenModal([&](QWidget* modal) {
            QCOMPARE(modal, static_cast<QWidget*>(dialog.fsrc3()));
            dialog.fsrc3()->suser()->setText("jan");
            dialog.fsrc3()->spass()->setText("tajne");
            dialog.fsrc3()->accept();
        });
        box->click();
        QVERIFY(box->isChecked());
        QCOMPARE(dialog.Form().suser->text(), QString("jan"));
        QCOMPARE(dialog.Form().spass->text(), QString("tajne"));
        // text() returns the real password; the echo mode only hides it on the screen.
        QCOMPARE(dialog.Form().spass->echoMode(), QLineEdit::Password);
        // Unticked: no window.
        box->click();
        // No WhenModal was set up for this click, so a login window opening here would block the
        // test.
        QVERIFY(!box->isChecked());
        QVERIFY(!dialog.fsrc3()->isVisible());
        // Ticked and the window cancelled: unticked again.
        WhenModal([&](QWidget*) { dialog.fsrc3()->reject(); });
        box->click();
        QVERIFY(!box->isChecked());
        dialog.reject();
    }

    void AWebAddressOnTheClipboardIsOfferedForANewFeed()
    {
        Program program;
        program.Start({"cz"});
        // The scheme is recognised whatever its case, and the address is offered exactly as it was
        // copied.
        QApplication::clipboard()->setText("HTTP://www.example.cz/rss");
        Tfsrc& dialog = OpenNew(program);
        QCOMPARE(dialog.Form().url->text(), QString("HTTP://www.example.cz/rss"));
        QCOMPARE(dialog.Form().url->selectedText(), QString("HTTP://www.example.cz/rss"));
        dialog.reject();
        QApplication::clipboard()->setText("http://localhost");
        OpenNew(program);
        QCOMPARE(dialog.Form().url->text(), QString("http://"));
        dialog.reject();
    }

    void FieldsKeepToTheSizesOfTheirColumns()
    {
        Program program;
        program.Start({"cz"});
        Tfsrc& dialog = OpenNew(program);
        dialog.Form().title->setText(QString(150, QChar(0x010D)));  // "č", two bytes each
        // The limit counts UTF-8 bytes, not characters: 150 letters would take 300 bytes, and the
        // 100 that remain take 200.
        QCOMPARE(dialog.Form().title->text().toUtf8().size(), 200);
        dialog.Form().suser->setText("abcdefghijkl");
        // Twelve letters are cut to ten, also when the text is set by code rather than typed.
        QCOMPARE(dialog.Form().suser->text(), QString("abcdefghij"));
        dialog.reject();
    }

    void TheFeedInformationShowsTheLastFetchUnderItsOwnKey()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title, url, link, active, isfav, treeid, copyright, lastget, lastresult, cnt, cntn, "
               "dperiod) VALUES ('Zdroj', 'http://x/rss', 'http://x/', 'Y', 'N', 'F', '(c) X', '20261212103000', 0, "
               "5, 2, 4)");
        Tfsrc& dialog = *program.window->fsrc();
        dialog.FeedId = 1;
        dialog.FormActivate();
        dialog.show();
        dialog.Form().tlinfo->click();
        Tfsrc2* info = dialog.fsrc2();
        QVERIFY(info->isVisible());
        QCOMPARE(info->windowTitle(), QString("Zdroj"));
        // Value finds a line by its visible label, so the names here are Czech because the program
        // was started with "cz".
        QCOMPARE(info->Value("Copyright"), QString("(c) X"));
        // Comes from lastget 20261212103000, which is Saturday 12 December 2026 at 10:30; the year
        // and the seconds are not shown.
        QCOMPARE(info->Value("Naposled"), QString("so 12.12. 10:30"));
        // The stored dperiod of 4 is shown in words, not as a number.
        QCOMPARE(info->Value("Perioda"), QString("každou hodinu"));
        QCOMPARE(info->Value("Celkem zpráv"), QString("5"));
        QCOMPARE(info->Value("Nových"), QString("2"));
        dialog.reject();
        // Closing the feed dialog must take its information window along.
        QVERIFY(!info->isVisible());
    }

    void TheFeedsChoiceOfFiltersIsStoredForItsId()
    {
        Program program;
        program.Start({"cz"});
        std::vector<TFilter> filters;
        // The ids have gaps so that they differ from the row numbers; storing a row's index
        // instead of its Fid would be noticed.
        for (int32_t fid : {2, 7, 9}) {
            TFilter filter;
            filter.Fid = fid;
            filter.Title = "Filtr " + std::to_string(fid);
            filters.push_back(filter);
        }
        // Published before the dialog opens, because the list is filled on activation.
        program.state->PublishFilters(std::make_shared<const TFilterSet>(filters));
        Tfsrc& dialog = OpenNew(program);
        QTreeWidget* list = dialog.Form().listf;
        QCOMPARE(list->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i) QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Unchecked);
        // Rows 0 and 2 belong to filters 2 and 9, the ids looked for in fselect below.
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        list->topLevelItem(2)->setCheckState(0, Qt::Checked);
        dialog.accept();
        // A new feed is accepted while its FeedId is still 0. SaveFilter stores the choice under
        // the FeedId of the moment, so the id must be set before it is called.
        dialog.FeedId = 12;
        dialog.SaveFilter();
        QCOMPARE(CountOf("fselect WHERE feedid=12"), int64_t(2));
        // The first count shows there are two rows, this one that both belong to the ticked
        // filters.
        QCOMPARE(CountOf("fselect WHERE feedid=12 AND fid IN (2,9)"), int64_t(2));

        // Reopened: the stored choice; a row of a filter that is gone shows no line and goes.
        RunSql("INSERT INTO fselect (feedid, fid) VALUES (12, 40)");
        dialog.FormActivate();
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
        list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        // With nothing ticked, saving removes all rows of the feed, including the one for filter
        // 40, which had no line in the list.
        dialog.SaveFilter();
        QCOMPARE(CountOf("fselect WHERE feedid=12"), int64_t(0));
        dialog.reject();
    }

    // Pictures of the dialogs as the user sees them, in the test's working folder.
    void TheDialogsAsTheUserSeesThem()
    {
        Site site;
        site.SetIcon(IconBytes());
        Program program;
        program.Start({"cz"});
        std::vector<TFilter> filters(2);
        filters[0].Fid = 1;
        filters[0].Title = "Daně";
        filters[0].Active = true;
        filters[0].Keywords = "daň;rozpočet;";
        filters[1].Fid = 2;
        filters[1].Title = "Sport";
        program.state->PublishFilters(std::make_shared<const TFilterSet>(filters));
        // Ties filter 1 to feed 1, so the pictures show one ticked and one unticked filter.
        RunSql("INSERT INTO fselect (feedid, fid) VALUES (1, 1)");
        RunSql("INSERT INTO feeds (title, url, link, active, isfav, treeid, lastget, lastresult, cnt, cntn, dperiod, "
               "regdate) VALUES ('Kanál', '" + site.Url("/feed.xml") + "', 'http://127.0.0.1/', 'Y', 'N', 'F', "
               "'20261212103000', 0, 12, 3, 4, '20261201080000')");
        Tfsrc& dialog = *program.window->fsrc();
        dialog.FeedId = 1;
        dialog.Form().url->setText(QString::fromStdString(site.Url("/feed.xml")));
        dialog.Form().title->setText("Kanál");
        dialog.Form().description->setPlainText("Popis kanálu");
        dialog.Form().fldr->setText("F");
        dialog.FormActivate();
        dialog.show();
        const QString folder = QDir::currentPath() + '/';
        // grab() draws the widget into a pixmap without a screenshot, and save returns false if
        // the file cannot be written, which fails the test.
        QVERIFY(dialog.grab().save(folder + "feed-dialog.png"));
        dialog.Form().pages->setCurrentIndex(1);
        QVERIFY(dialog.grab().save(folder + "feed-dialog-special.png"));
        dialog.Form().tlinfo->click();
        QVERIFY(dialog.fsrc2()->grab().save(folder + "feed-information.png"));
        dialog.reject();

        Tfsrc4& choice = *dialog.fsrc4();
        choice.list()->clear();
        // The links are put in by hand before FormActivate, and the window is only shown, without
        // a modal loop, so this function can go on driving it itself.
        choice.list()->addItems({QString::fromStdString(site.Url("/other.xml")), QString::fromStdString(site.Url("/x/atom.xml"))});
        choice.FormActivate();
        choice.show();
        // Checked against the running site first, so the picture shows the window after a check.
        choice.tlverify()->click();
        QVERIFY(choice.grab().save(folder + "feed-links.png"));
        choice.reject();

        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        editor.show();
        QVERIFY(editor.grab().save(folder + "filter-editor.png"));
        editor.reject();
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// class definition.
TIDEWELL_UI_TEST(usrc_test);
#include "usrc_test.moc"
