// The online catalogue wizard against a catalogue served inside the test: its requests, its
// tree and list, its failures, the day of the last visit, and the import of the chosen feeds
// through the main window.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "platform/DateTime.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderPorts.h"
#include "ui/main/FeedTree.h"
#include "ui/exchange/uonlinecat.h"
#include "ui/exchange/uprogress.h"

#include <QAction>
#include <QDateEdit>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// The status defaults to 200, so a bare body is a success; the failure tests pass 404 or 500 along
// with a body.
HttpReply Answer(std::string body, int status = 200)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The strings go into the XML unescaped, so a caller must pass text that is already valid there.
// An empty language leaves the wizard's title bare ("Praha"), while "cz" makes it "Zprávy [cz]".
std::string Feed(const std::string& title, const std::string& language, const std::string& group,
                 const std::string& link)
{
    return "<item><title>" + title + "</title><language>" + language + "</language><group>" + group +
           "</group><link>" + link + "</link></item>";
}

// The count element is a constant 3 and has no tie to a number in the title. The "(40)" of "Česko
// (40)" is part of the title itself, and the import test relies on it being cut from the folder's
// name.
std::string Category(const std::string& title, const std::string& id)
{
    return "<item><title>" + title + "</title><catid>" + id + "</catid><count>3</count></item>";
}

// Both lists are present even when empty, so the answer for Brno's category is still a complete
// document with an empty cats element.
std::string Data(const std::string& cats, const std::string& feeds)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalogue><cats>" + cats + "</cats><feeds>" + feeds +
           "</feeds></catalogue>";
}

// The raw query as sent.
std::string Query(const HttpRequest& request)
{
    // The split is at the first question mark, and the percent escapes stay as sent.
    // "/cat/tdwdata.do?applng=cz&catid=7" gives "applng=cz&catid=7".
    const size_t mark = request.target.find('?');
    return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

// The value of a query parameter as sent; "" when missing.
std::string Param(const HttpRequest& request, const std::string& name)
{
    // The added "&" lets the first parameter match the same pattern as the later ones, and it
    // keeps a name from matching the tail of a longer one, as "id" would in "catid".
    const std::string query = "&" + Query(request);
    const size_t at = query.find("&" + name + "=");
    if (at == std::string::npos) return {};
    // The 2 skips the "&" and the "=". In "&applng=cz&catid=7" the name catid is found at 10, so
    // its value starts at 10 + 5 + 2 = 17.
    const size_t start = at + name.size() + 2;
    // For the last parameter find returns npos. The length is then far larger than what is left,
    // and substr stops at the end of the string.
    return query.substr(start, query.find('&', start) - start);
}

// A small catalogue: Česko (40) holds Praha and Zprávy (12), which holds Brno; Zprávy [cz] stands
// at the top; the keyword and the date find two feeds.
HttpReply Catalogue(const HttpRequest& request)
{
    // One language a line, as code, comma and name, with CRLF line ends. The code comes back later
    // in flng, and the name is what the list shows.
    if (request.url == "/cat/tdwlng.do") return Answer("cz,Čeština\r\nen,English\r\n");
    if (request.url != "/cat/tdwdata.do") return Answer("", 404);
    // Query has no leading "&", so these patterns match just because applng comes first in the
    // wizard's requests. A category comes along with the two feeds to prove that the result list
    // leaves categories out.
    if (Query(request).find("&qr=") != std::string::npos || Query(request).find("&since=") != std::string::npos)
        return Answer(Data(Category("Ignored", "1"),
                           Feed("Sport", "", "\\Sport", "http://sport.example/rss") +
                               Feed("Počasí", "sk", "\\Zprávy\\Svět", "https://pocasi.example/atom")));
    // Param gives "" both for "catid=" and for a request without the parameter, so either one is
    // answered with the top of the tree.
    const std::string id = Param(request, "catid");
    if (id.empty())
        return Answer(Data(Category("Česko (40)", "7") + Category("Svět", "8"),
                           Feed("Zprávy", "cz", "\\Zprávy", "http://zpravy.example/rss")));
    if (id == "7")
        return Answer(Data(Category("Zprávy (12)", "70"), Feed("Praha", "", "", "http://praha.example/rss")));
    if (id == "70") return Answer(Data("", Feed("Brno", "", "", "http://brno.example/rss")));
    // This is well-formed XML, but the title holds an element where text is expected. The failure
    // test opens category 8 to get the error box from it.
    if (id == "8") return Answer("<catalogue><feeds><item><title><b>x</b></title></item></feeds></catalogue>");
    // An id the catalogue does not know fails loudly with 500, so a wrong request shows up as a
    // failure and not as an empty category.
    return Answer("", 500);
}

// The wizard on its own over the built-in language, on 13 December 2026.
struct Wizard {
    // The body runs after the wizard member has been built, so the wizard has to read the language
    // and the address from the state when it needs them. The failure test depends on this too, as
    // it changes the address halfway through.
    explicit Wizard(const LocalHttpServer& server)
    {
        state.LanguageId = "cz";
        state.Services.Catalogue = server.Url("/cat/");
    }
    // The texts are in the order the boxes were asked for, so back() is the latest one.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : ui.Boxes) texts.push_back(box.Text);
        return texts;
    }
    ReaderState state;
    vellum::test_support::RecordingUi ui;
    vellum::test_support::MapRegistry registry;
    vellum::test_support::FixedClock clock{tw::EncodeDate(2026, 12, 13)};
    // It stays the last member: it takes the four above it, which therefore have to be built
    // before it and destroyed after it.
    Tfonlinecat wizard{state, ui, registry, clock};
};

QTreeWidgetItem* Child(QTreeWidgetItem* parent, int index)
{
    return parent->child(index);
}

// Lists the whole tree depth first, collapsed branches included, with two spaces for each
// ancestor. A feed two levels down reads "    Brno", so one comparison checks order, nesting and
// titles together.
QStringList Texts(const QTreeWidget* tree)
{
    QStringList texts;
    // The iterator takes a non-const tree; the cast is there for its constructor, and nothing is
    // changed through it.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) {
        QString prefix;
        for (const QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) prefix += "  ";
        texts.push_back(prefix + (*it)->text(0));
    }
    return texts;
}

// An item without a value under this role reads as 0, because an empty QVariant converts to that.
int Picture(const QTreeWidgetItem* node)
{
    return node->data(0, Tfonlinecat::PictureRole).toInt();
}

// Requests for the language list are left out, so a test can compare the exact sequence of data
// requests whether or not the languages were loaded.
std::vector<std::string> DataQueries(const LocalHttpServer& server)
{
    std::vector<std::string> queries;
    for (const HttpRequest& request : server.Requests())
        if (request.url == "/cat/tdwdata.do") queries.push_back(Query(request));
    return queries;
}

} // namespace

// Qt Test runs each private slot as a test of its own. All of them build their own server and
// their own wizard or program, so recorded requests, boxes and registry values do not pass from
// one to the next.
class uonlinecat_test : public QObject {
    Q_OBJECT
private slots:
    void TheLanguageFilterFollowsTheProgramLanguageInEveryDataRequest()
    {
        LocalHttpServer server(Catalogue);
        Wizard w(server);
        Tfonlinecat& wizard = w.wizard;
        // Called by hand, because the wizard is not shown in the tests that run it on its own.
        wizard.FormActivate();
        // Before the languages are loaded the list has the one entry that means no filter, and the
        // filter text is empty.
        QCOMPARE(wizard.lng()->count(), 1);
        QCOMPARE(wizard.lng()->itemText(0), QString("nefiltrovat"));
        QCOMPARE(wizard.GetFilterE(), std::string());

        // The languages load when the list first drops down; later drops ask nothing.
        QVERIFY(!wizard.lngDropDown());
        // The first drop-down is refused and starts a timer instead. The test calls the timer's
        // handler itself rather than waiting; after that the drop-down is allowed.
        QVERIFY(wizard.loadlng.isActive());
        wizard.loadlngTimer();
        QCOMPARE(Query(server.Requests().back()), std::string("applng=cz"));
        QStringList names;
        for (int i = 0; i < wizard.lng()->count(); ++i) names.push_back(wizard.lng()->itemText(i));
        QCOMPARE(names, (QStringList{"nefiltrovat", "Čeština", "English"}));
        QVERIFY(wizard.lng()->isEnabled());
        QVERIFY(wizard.lngDropDown());

        // Unfiltered, then with "cz": the top, a category, a keyword and a date.
        for (const int chosen : {0, 1}) {
            // Index 0 is "nefiltrovat" and index 1 the first loaded language, "cz", so the second
            // round adds "&flng=cz" to all four requests.
            wizard.lng()->setCurrentIndex(chosen);
            const std::string filter = chosen ? "&flng=cz" : "";
            // The server's record keeps growing over both rounds, so the number of earlier
            // requests is kept to cut them off before comparing.
            const size_t before = DataQueries(server).size();
            wizard.mode(1)->setChecked(true);
            wizard.SetPage(2);
            // isHidden reads the label's own flag. isVisible would be false in either round,
            // because the wizard has no window on screen.
            QCOMPARE(!wizard.label("flabel")->isHidden(), chosen == 1);
            if (chosen) QCOMPARE(wizard.label("flabel")->text(), QString("Zdroje: Čeština"));
            wizard.tlnextClick();
            QCOMPARE(wizard.CurrentStep, 3);
            // Opening Česko asks for its content, which is the request with catid=7. The second
            // round asks for it again, since entering the step anew rebuilds the tree.
            wizard.tv()->expandItem(wizard.tv()->topLevelItem(0));
            wizard.tlprevClick();
            wizard.mode(2)->setChecked(true);
            // Accents and spaces test the encoding: "á" is sent as its UTF-8 bytes %C3%A1 and a
            // space as "+".
            wizard.kw()->setText("Zprávy ze světa");
            wizard.tlnextClick();
            wizard.tlprevClick();
            wizard.mode(3)->setChecked(true);
            // The chosen day is sent as its midnight, so 5 March 2005 becomes 20050305000000.
            wizard.dt()->setDate(QDate(2005, 3, 5));
            wizard.tlnextClick();
            const std::vector<std::string> queries = DataQueries(server);
            QCOMPARE(std::vector<std::string>(queries.begin() + static_cast<long>(before), queries.end()),
                     (std::vector<std::string>{"applng=cz" + filter + "&catid=", "applng=cz" + filter + "&catid=7",
                                               "applng=cz" + filter + "&qr=Zpr%C3%A1vy+ze+sv%C4%9Bta",
                                               "applng=cz" + filter + "&since=20050305000000"}));
        }
        QVERIFY(w.ui.Boxes.empty());
    }

    // Three answers count as a failure: a bad status even with a usable body, a page of HTML, and
    // an empty body with status 200. Each leads to the same warning and leaves the list disabled.
    void ALanguageListThatFailsWarnsAndTheFilterStaysOff()
    {
        struct Case {
            const char* name;
            HttpReply reply;
        };
        const Case cases[] = {
            {"server error", Answer("cz,Čeština\n", 500)},
            {"a page instead of the list", Answer("<html><body>Maintenance</body></html>")},
            {"nothing", Answer("")},
        };
        for (const Case& c : cases) {
            // The handler keeps c by reference. That holds because the server lives inside one
            // turn of the loop.
            LocalHttpServer server([&](const HttpRequest& request) {
                return request.url == "/cat/tdwlng.do" ? c.reply : Catalogue(request);
            });
            Wizard w(server);
            w.wizard.FormActivate();
            w.wizard.loadlngTimer();
            QCOMPARE(w.Boxes(), std::vector<std::string>{"Seznam filtrů není dostupný!"});
            QCOMPARE(w.ui.Boxes.front().Kind, MsgDlgType::Warning);
            QVERIFY2(!w.wizard.lng()->isEnabled(), c.name);
            // Even the "nefiltrovat" entry is gone after the failure; the next FormActivate puts
            // it back without enabling the list.
            QCOMPARE(w.wizard.lng()->count(), 0);
            QVERIFY(w.wizard.findChild<QWidget*>("filtri")->isHidden());
            // Shown again: no filter, and the list stays off.
            w.wizard.FormActivate();
            QCOMPARE(w.wizard.lng()->count(), 1);
            QVERIFY(!w.wizard.lng()->isEnabled());
            w.wizard.SetPage(3);
            // Step 3 still loads the top of the catalogue, and the request has no flng: losing the
            // filter does not stop the wizard.
            QCOMPARE(DataQueries(server), std::vector<std::string>{"applng=cz&catid="});
        }
    }

    void ALanguageNameIsShownAsWritten()
    {
        LocalHttpServer server([](const HttpRequest& request) {
            return request.url == "/cat/tdwlng.do" ? Answer("xx,<img src=\"/dev/zero\"><b>Jazyk</b>\r\n")
                                                   : Catalogue(request);
        });
        Wizard w(server);
        w.wizard.FormActivate();
        w.wizard.loadlngTimer();
        w.wizard.lng()->setCurrentIndex(1);
        w.wizard.SetPage(2);
        // With Qt's automatic format the label would take the tags for rich text and lay them out.
        // Plain text shows a name from the server letter by letter.
        QCOMPARE(w.wizard.label("flabel")->textFormat(), Qt::PlainText);
        QCOMPARE(Seen(w.wizard.label("flabel")), QString("Zdroje: <img src=\"/dev/zero\"><b>Jazyk</b>"));
    }

    void CategoriesLoadOnceAndOnlyFeedsCanBeChosen()
    {
        LocalHttpServer server(Catalogue);
        Wizard w(server);
        Tfonlinecat& wizard = w.wizard;
        wizard.FormActivate();
        wizard.SetPage(2);
        wizard.tlnextClick();
        QCOMPARE(wizard.button("tlnext")->text(), QString("Dokončit"));
        // isVisibleTo asks whether the button would show if the wizard did, which works for a
        // window that is not open. Choosing everything belongs to the result list, adding to the
        // category tree.
        QVERIFY(!wizard.button("tlsellall")->isVisibleTo(&wizard));
        QVERIFY(wizard.button("tladd")->isVisibleTo(&wizard));
        QTreeWidget* tv = wizard.tv();
        // A category gets a placeholder child at once, which makes it possible to open it before
        // its content is known. Categories stand before feeds, and a feed has no child.
        QCOMPARE(Texts(tv), (QStringList{"Česko (40)", "  Moment prosím, stahuji data...", "Svět",
                                         "  Moment prosím, stahuji data...", "Zprávy [cz]"}));
        QTreeWidgetItem* czech = tv->topLevelItem(0);
        QTreeWidgetItem* feed = tv->topLevelItem(2);
        QCOMPARE(Picture(czech), Tfonlinecat::PictureCategory);
        QCOMPARE(Picture(Child(czech, 0)), Tfonlinecat::PicturePlaceholder);
        QCOMPARE(Picture(feed), Tfonlinecat::PictureFeed);

        // Closing and reopening Česko must not ask again: the three requests are the top, 7 and
        // 70.
        tv->expandItem(czech);
        tv->collapseItem(czech);
        tv->expandItem(czech);
        tv->expandItem(Child(czech, 0));
        QCOMPARE(DataQueries(server), (std::vector<std::string>{"applng=cz&catid=", "applng=cz&catid=7",
                                                                "applng=cz&catid=70"}));
        // The placeholder gives way to the real content in the two opened categories, while the
        // unopened Svět still has its own.
        QCOMPARE(Texts(tv), (QStringList{"Česko (40)", "  Zprávy (12)", "    Brno", "  Praha", "Svět",
                                         "  Moment prosím, stahuji data...", "Zprávy [cz]"}));

        // A click or the space key chooses a feed and a second one gives it back; categories and
        // the placeholder do not change.
        QTreeWidgetItem* brno = Child(Child(czech, 0), 0);
        // The pointer was taken before the categories were opened and is still good, because
        // loading a category leaves the top-level items in place.
        wizard.tvClick(feed);
        QCOMPARE(wizard.SelectedCount, 1);
        QCOMPARE(Picture(feed), Tfonlinecat::PictureChosenFeed);
        wizard.tvClick(feed);
        QCOMPARE(wizard.SelectedCount, 0);
        QCOMPARE(Picture(feed), Tfonlinecat::PictureFeed);
        wizard.tvClick(czech);
        wizard.tvClick(Child(tv->topLevelItem(1), 0));
        QCOMPARE(wizard.SelectedCount, 0);
        // The space key acts on the current item, so Brno has to be made current before the event
        // is sent straight to the tree.
        tv->setCurrentItem(brno);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(tv, &space);
        QCOMPARE(Picture(brno), Tfonlinecat::PictureChosenFeed);
        // The count is 1, since the feed at the top was chosen and then given back.
        QCOMPARE(wizard.label("scnt")->text(), QString("Počet vybraných zdrojů: 1"));
        QVERIFY(w.ui.Boxes.empty());
    }

    void FailuresAndBadAnswersChangeNothing()
    {
        // The handler holds this by reference, so the same server can be switched between
        // answering and refusing while the wizard runs.
        bool failing = false;
        LocalHttpServer server([&](const HttpRequest& request) {
            if (failing) return Answer("gone", 404);
            return Catalogue(request);
        });
        Wizard w(server);
        Tfonlinecat& wizard = w.wizard;
        wizard.FormActivate();
        wizard.mode(2)->setChecked(true);
        wizard.SetPage(2);
        // A search needs a keyword: the next button stays disabled until the field has some text.
        QVERIFY(!wizard.button("tlnext")->isEnabled());
        wizard.kw()->setText("sport");
        QVERIFY(wizard.button("tlnext")->isEnabled());
        wizard.tlnextClick();
        QCOMPARE(wizard.list()->topLevelItemCount(), 2);

        // A request that fails: the second step with the status, nothing listed anew.
        failing = true;
        wizard.tlprevClick();
        wizard.tlnextClick();
        QCOMPARE(wizard.CurrentStep, 2);
        // A failed search is reported on the page itself and opens no box; a failed category,
        // further down, opens a warning.
        QCOMPARE(wizard.lerr()->text(), QString("Nedostupné! Chyba #404"));
        QVERIFY(w.ui.Boxes.empty());
        QVERIFY(wizard.bar()->isHidden());
        // Both buttons must come back after the failure, or the user could neither retry nor
        // change the choice.
        QVERIFY(wizard.button("tlnext")->isEnabled() && wizard.button("tlprev")->isEnabled());
        // The two rows of the earlier search are still there, so the old list is not cleared
        // before a good answer has arrived.
        QCOMPARE(wizard.list()->topLevelItemCount(), 2);

        // An answer that is no XML: the error box, the second step, the list as it was.
        LocalHttpServer broken([](const HttpRequest&) { return Answer("<html><body>Service unavailable"); });
        // The wizard reads the address for each request, so its next one goes to the other server.
        w.state.Services.Catalogue = broken.Url("/cat/");
        wizard.tlnextClick();
        QCOMPARE(wizard.CurrentStep, 2);
        QCOMPARE(w.ui.Boxes.size(), size_t(1));
        QCOMPARE(w.ui.Boxes[0].Kind, MsgDlgType::Error);
        // Just the start of the text is compared; what follows it is left open.
        QVERIFY(w.Boxes()[0].starts_with("Chyba při zpracování XML dat!"));
        QCOMPARE(wizard.list()->topLevelItemCount(), 2);
        QCOMPARE(wizard.list()->topLevelItem(0)->text(0), QString("Sport"));

        // Categories: one whose answer is bad and one whose request fails stay empty and are
        // not asked again.
        failing = false;
        w.state.Services.Catalogue = server.Url("/cat/");
        wizard.mode(1)->setChecked(true);
        wizard.tlnextClick();
        QTreeWidgetItem* world = wizard.tv()->topLevelItem(1);
        wizard.tv()->expandItem(world);
        // The placeholder is removed as well, so the category ends up truly empty and not
        // apparently still loading.
        QCOMPARE(world->childCount(), 0);
        QVERIFY(w.Boxes().back().starts_with("Chyba při zpracování XML dat!"));
        failing = true;
        QTreeWidgetItem* czech = wizard.tv()->topLevelItem(0);
        wizard.tv()->expandItem(czech);
        QCOMPARE(czech->childCount(), 0);
        QCOMPARE(w.Boxes().back(), std::string("Nedostupné! Chyba #404"));
        QCOMPARE(w.ui.Boxes.back().Kind, MsgDlgType::Warning);
        // From here the number of requests must stand still: reopening either failed category
        // sends nothing.
        const size_t asked = server.RequestCount();
        wizard.tv()->collapseItem(czech);
        wizard.tv()->expandItem(czech);
        wizard.tv()->expandItem(world);
        QCOMPARE(server.RequestCount(), asked);
    }

    // The registry keeps the last visit as a day number; 738945 is 29 February 2024. A missing or
    // unreadable value shows today's date and is left as it was, while a readable one is replaced
    // by today as soon as the wizard is activated.
    void TheLastVisitPreselectsTheDateAndTodayIsWrittenAtOnce()
    {
        LocalHttpServer server(Catalogue);
        struct Case {
            const char* stored;  // nullptr: none
            QDate shown;
            const char* storedAfter;
        };
        const std::string today = std::to_string(tw::DateToDays(tw::EncodeDate(2026, 12, 13)));
        // storedAfter points into the string today, which must outlive the table.
        const Case cases[] = {
            {nullptr, QDate(2026, 12, 13), nullptr},
            {"x", QDate(2026, 12, 13), "x"},
            {"738945", QDate(2024, 2, 29), today.c_str()},
        };
        for (const Case& c : cases) {
            Wizard w(server);
            if (c.stored) w.registry.Values[{"Other", "LastCatGet"}] = c.stored;
            w.wizard.FormActivate();
            QCOMPARE(w.wizard.dt()->date(), c.shown);
            const auto stored = w.registry.ReadValue("Other", "LastCatGet");
            QCOMPARE(stored.has_value(), c.storedAfter != nullptr);
            if (c.storedAfter) QCOMPARE(*stored, std::string(c.storedAfter));
        }
        Wizard w(server);
        w.registry.Values[{"Other", "LastCatGet"}] = "738945";
        w.wizard.FormActivate();
        w.wizard.mode(3)->setChecked(true);
        w.wizard.SetPage(3);
        // Activation has already stored today, yet the request uses the earlier day, because the
        // date field was filled from the old value.
        QCOMPARE(DataQueries(server).back(), std::string("applng=cz&since=20240229000000"));
    }

    void ChosenFeedsAreImportedIntoTheirCategoriesFolders()
    {
        LocalHttpServer server(Catalogue);
        Program program;
        program.Start({"cz"});
        // Praha's address is in the reader beforehand under another title, so the import has to
        // recognise it by its address and skip it.
        RunSql("INSERT INTO feeds (title,url,treeid,active) VALUES ('Mine','http://praha.example/rss','F','Y')");
        program.state->Services.Catalogue = server.Url("/cat/");
        WriteOtherValue(program.window->Registry(), "LastCatGet", "738945");

        ModalScript script;
        // The steps are laid out before the action is triggered, because the wizard is modal and
        // trigger returns when it has closed.
        script.Then("Tfonlinecat", [&](QWidget* window) {
            auto* wizard = static_cast<Tfonlinecat*>(window);
            wizard->grab().save(QDir::current().filePath("onlinecat-1.png"));
            wizard->tlnextClick();
            wizard->grab().save(QDir::current().filePath("onlinecat-2.png"));
            wizard->tlnextClick();
            QTreeWidget* tv = wizard->tv();
            // The feeds inside a category exist as items once it has been opened, so Česko and
            // then Zprávy are expanded before anything in them is clicked.
            tv->expandItem(tv->topLevelItem(0));
            tv->expandItem(Child(tv->topLevelItem(0), 0));
            wizard->tvClick(Child(Child(tv->topLevelItem(0), 0), 0));  // Brno
            wizard->tvClick(Child(tv->topLevelItem(0), 1));            // Praha, known
            wizard->tvClick(tv->topLevelItem(2));                      // Zprávy [cz]
            wizard->grab().save(QDir::current().filePath("onlinecat-3.png"));
            wizard->tlnextClick();
        });
        program.window->Action("a_onlinecat")->trigger();
        QVERIFY(script.Done());

        // One feed was there before, and two of the three chosen are new: 1 + 2 = 3.
        QCOMPARE(CountOf("feeds"), int64_t(3));
        // A feed chosen at the top of the tree goes to the root folder "F". Its own group,
        // "\Zprávy", plays no part here.
        QCOMPARE(CountOf("feeds WHERE title='Zprávy [cz]' AND url='http://zpravy.example/rss' AND treeid='F'"),
                 int64_t(1));
        // The folders follow the path of categories that led to the feed, without the counts:
        // "Česko (40)" becomes "Česko", with "Zprávy" inside it.
        QCOMPARE(CountOf("cats WHERE treeid='F1' AND parent='TOP' AND title='Česko'"), int64_t(1));
        QCOMPARE(CountOf("cats WHERE treeid='F2' AND parent='F1' AND title='Zprávy'"), int64_t(1));
        QCOMPARE(CountOf("feeds WHERE title='Brno' AND treeid='F2'"), int64_t(1));
        // The tree in the main window must show the new folder too, not just the database.
        const TreeNode* czech = program.window->FindChildByKey(program.window->FoldersNode(), "F1");
        QVERIFY(czech && czech->Data.Caption == "Česko");
        QCOMPARE(program.dialogs.Boxes.back().Text,
                 std::string("Import zdrojů dokončen.\r\rPočet importovaných zdrojů: 2\rVynechaných zdrojů: 1"));
        QCOMPARE(ReadOtherValue(program.window->Registry(), "LastCatGet"),
                 std::to_string(tw::DateToDays(tw::Now())));
        QVERIFY(!program.window->fprogress().isVisible());
    }

    void CheckedResultsAreImportedWithTheirGroupAndNothingChosenImportsNothing()
    {
        LocalHttpServer server(Catalogue);
        Program program;
        program.Start({"cz"});
        program.state->Services.Catalogue = server.Url("/cat/");

        // The round that chooses nothing comes first, so the totals checked after the loop also
        // show that it added nothing.
        for (const bool chooseOne : {false, true}) {
            ModalScript script;
            script.Then("Tfonlinecat", [&](QWidget* window) {
                auto* wizard = static_cast<Tfonlinecat*>(window);
                wizard->tlnextClick();
                wizard->mode(3)->setChecked(true);
                wizard->tlnextClick();
                QTreeWidget* list = wizard->list();
                QCOMPARE(list->topLevelItemCount(), 2);
                QCOMPARE(list->topLevelItem(1)->text(0), QString("Počasí [sk]"));
                // Results have no place in a category tree, so the third column shows the group
                // path that the import later turns into folders.
                QCOMPARE(list->topLevelItem(1)->text(2), QString("\\Zprávy\\Svět"));
                if (chooseOne) {
                    // Both through the pop-up's choice, then the first given back.
                    wizard->button("tlsellall")->click();
                    // Giving back works on the selected rows, and bold marks the chosen ones.
                    // After it the second result alone is still chosen.
                    list->topLevelItem(0)->setSelected(true);
                    wizard->Zruitoznaen1Click();
                    QVERIFY(list->topLevelItem(1)->font(0).bold());
                    QVERIFY(!list->topLevelItem(0)->font(0).bold());
                    wizard->grab().save(QDir::current().filePath("onlinecat-list.png"));
                }
                wizard->tlnextClick();
            });
            program.window->Action("a_onlinecat")->trigger();
            QVERIFY(script.Done());
            // Finishing with nothing chosen still ends with the box, with a count of 0. The part
            // about skipped feeds is missing when none was skipped.
            QCOMPARE(program.dialogs.Boxes.back().Text,
                     std::string("Import zdrojů dokončen.\r\rPočet importovaných zdrojů: ") + (chooseOne ? "1" : "0"));
        }
        QCOMPARE(CountOf("feeds"), int64_t(1));
        // "\Zprávy\Svět" makes one folder for each part of the path, and the feed goes into the
        // inner one.
        QCOMPARE(CountOf("cats WHERE treeid='F2' AND parent='F1' AND title='Svět'"), int64_t(1));
        QCOMPARE(CountOf("feeds WHERE title='Počasí [sk]' AND url='https://pocasi.example/atom' AND treeid='F2'"),
                 int64_t(1));
    }

    void CancellingTheWizardImportsNothing()
    {
        LocalHttpServer server(Catalogue);
        Program program;
        program.Start({"cz"});
        program.state->Services.Catalogue = server.Url("/cat/");
        ModalScript script;
        script.Then("Tfonlinecat", [](QWidget* window) {
            auto* wizard = static_cast<Tfonlinecat*>(window);
            wizard->tlnextClick();
            wizard->tlnextClick();
            // A feed is chosen before cancelling, so the empty database shows that the choice was
            // dropped and not that there was none.
            wizard->tvClick(wizard->tv()->topLevelItem(2));
            wizard->button("tlstorno")->click();
        });
        program.window->Action("a_onlinecat")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(CountOf("feeds"), int64_t(0));
        QVERIFY(program.dialogs.Boxes.empty());
    }
};

TIDEWELL_UI_TEST(uonlinecat_test);
#include "uonlinecat_test.moc"
