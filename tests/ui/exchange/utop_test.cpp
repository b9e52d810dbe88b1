// The first-start wizard: its pages and groups on their own, and its run from the main window
// with a group import, the default feeds and the start with the desktop session.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "tests/support/ReaderPorts.h"
#include "reader/exchange/FeedImport.h"
#include "reader/exchange/FeedListReader.h"
#include "ui/main/FeedTree.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/utop.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// First-column texts of the top-level rows, in the order shown.
QStringList Rows(const QTreeWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(0));
    return rows;
}

// Every service the wizard offers, at addresses where nothing answers (nothing is fetched here).
ServiceAddresses AllServices()
{
    // The tests count the default feeds from 1, as deffeed(1) to deffeed(3), while this list
    // counts from 0: feed 2 is DefaultFeeds[1].
    ServiceAddresses services;
    services.Home = "http://127.0.0.1:1/";
    services.Catalogue = "http://127.0.0.1:1/catalogue/";
    services.DefaultFeeds = {"http://127.0.0.1:1/news.xml", "http://127.0.0.1:1/new.xml", "http://127.0.0.1:1/tips.xml"};
    return services;
}

// One folder with two feeds, so a full import adds one folder, Domov, and two feeds. The tests'
// totals are built on these numbers.
const QByteArray Group = "<?xml version=\"1.0\"?>\n<opml version=\"1.1\"><body>\n"
                         "<outline title=\"Domov\"><outline title=\"Jedna\" xmlUrl=\"http://one.example/rss\"/>\n"
                         "<outline title=\"Dva\" xmlUrl=\"http://two.example/rss\"/></outline>\n"
                         "</body></opml>\n";

// The program's folder holds the one group of feeds the wizard lists.
void OfferTheGroup(Program& program, const QTemporaryDir& app)
{
    // Called before the program starts in each test that uses it, so that the program already has
    // this folder when its wizard opens.
    WriteFile(app.filePath("sets/setname03.opml"), Group);
    program.AppDir = app.path() + "/";
}

} // namespace

// Some tests drive the wizard alone through the Wizard struct at the end of the class; the others
// start a whole Program and reach the wizard's modal windows through a ModalScript.
class utop_test : public QObject {
    Q_OBJECT
private slots:
    void WithoutSetsTheGroupPageIsEmptyAndCannotImport()
    {
        QTemporaryDir app;
        Wizard wizard(app.path() + "/");
        wizard.top.SetPage(3);
        QCOMPARE(wizard.top.list()->topLevelItemCount(), 0);
        QVERIFY(!wizard.top.button("tlimp")->isEnabled());
        // With no row there is no selected group, and the file name is empty rather than a
        // leftover.
        QCOMPARE(wizard.top.SelectedGroupFile(), QString());
    }

    void GroupsAreTheNamedOpmlFilesOfSets()
    {
        QTemporaryDir app;
        // Six files, but three rows. The upper-case name has to count as a group, and the file
        // name is handed back in its original case; a different extension or a name outside the
        // pattern does not make a group.
        for (const char* name : {"setname03.opml", "SETNAME01.OPML", "notes.opml", "setname16.opml", "setname02.txt",
                                 "setname05.x.opml"})
            WriteFile(app.filePath(QString("sets/") + name), Group);
        Wizard wizard(app.path() + "/");
        wizard.top.SetPage(3);
        QCOMPARE(Rows(wizard.top.list()),
                 (QStringList{"Bulvár a magazíny [cz]", "Domácí zpravodajství [cz]", "Hry a zábava [cz]"}));
        QVERIFY(wizard.top.button("tlimp")->isEnabled());
        // The first row is selected from the start, which is why the import button is enabled
        // without a click.
        QCOMPARE(wizard.top.SelectedGroupFile(), QString("SETNAME01.OPML"));
        // The list is filled once.
        WriteFile(app.filePath("sets/setname04.opml"), Group);
        // The page is left and entered again, which is when a second fill would happen; the new
        // file must not appear.
        wizard.top.SetPage(2);
        wizard.top.SetPage(3);
        QCOMPARE(wizard.top.list()->topLevelItemCount(), 3);
    }

    // The groups that come with the program: each named, each a list of feeds the batch import
    // takes, in a folder named as the group.
    void TheProgramsGroupsAreNamedListsOfImportableFeeds()
    {
        // "sets" is appended directly, so the path has to end with a slash.
        const QString appDir = QStringLiteral(TIDEWELL_RESOURCES);
        Wizard wizard(appDir);
        wizard.top.SetPage(3);
        // Sorted by name, since the rows of the wizard are compared with this order.
        const QStringList files = QDir(appDir + "sets").entryList({"*.opml"}, QDir::Files, QDir::Name);
        // Without this check an empty folder would pass, because the loops below would have
        // nothing to test.
        QVERIFY(!files.isEmpty());
        QStringList names;
        // A group's name is looked up by the part of the file name before the first dot, in lower
        // case: "SETNAME01.OPML" gives the key "setname01".
        for (const QString& file : files)
            names << QString::fromStdString(wizard.state.Texts.Text(file.section('.', 0, 0).toLower().toStdString()));
        QCOMPARE(Rows(wizard.top.list()), names);
        QVERIFY(wizard.top.button("tlimp")->isEnabled());
        for (const QString& file : files) {
            FeedListReader reader(FeedListOpml);
            // The reader's own error is printed when a file cannot be read, which tells a
            // maintainer of the lists what is wrong with it.
            QVERIFY2(reader.ReadFile((appDir + "sets/" + file).toStdString()), reader.Error().c_str());
            QVERIFY2(!reader.Rows().empty(), qPrintable(file));
            const QString name = names[files.indexOf(file)];
            // The folder is the group's name without the language at its end: "Hry a zábava [cz]"
            // gives "\Hry a zábava". A name without " [" would be kept whole, because left returns
            // the full string for a negative length.
            const QString folder = "\\" + name.left(name.lastIndexOf(" [")).trimmed();
            for (const FeedListRow& row : reader.Rows()) {
                QVERIFY2(IsImportableFeedUrl(row.Url), row.Url.c_str());
                QVERIFY2(!row.Title.empty(), row.Url.c_str());
                // Every feed must sit directly in that one folder; a deeper path or a feed outside
                // it fails.
                QCOMPARE(QString::fromStdString(row.FolderPath), folder);
            }
        }
    }

    // Saves a picture of each page to the working directory for a person to look at. The test
    // itself checks just that the pictures could be written.
    void PicturesOfThePages()
    {
        QTemporaryDir app;
        for (const char* name : {"setname03.opml", "setname08.opml", "setname11.opml", "setname14.opml"})
            WriteFile(app.filePath(QString("sets/") + name), Group);
        Wizard wizard(app.path() + "/");
        wizard.top.show();
        for (int page = 1; page <= 4; ++page) {
            wizard.top.SetPage(page);
            QVERIFY(wizard.top.grab().save(QDir::current().filePath(QString("wizard-page%1.png").arg(page))));
        }
        wizard.top.hide();
    }

    void NextAndBackFollowThePagesAndTheChoice()
    {
        QTemporaryDir app;
        Wizard wizard(app.path() + "/");
        Tftop& top = wizard.top;
        top.SetPage(1);
        QVERIFY(!top.button("tlprev")->isEnabled());
        QCOMPARE(top.button("tlnext")->text(), QString("Další >"));
        top.tlnextClick();
        // QCOMPARE wants the same type on both sides, hence the uint8_t around the expected pages.
        QCOMPARE(top.CurrentPage, uint8_t(2));

        struct Case {
            int mode;
            uint8_t page;  // after "Další >" on page 2; 0 when the wizard closes
            uint8_t action;
        };
        // Mode 1 leads to the groups, mode 2 straight to the last page, and mode 0 closes the
        // wizard with the request to open the catalogue.
        for (const Case& c : {Case{1, 3, 0}, Case{2, 4, 0}, Case{0, 0, Tftop::OpenCatalogue}}) {
            top.SetPage(2);
            // Reset for each case, so that a result left by one choice cannot pass for the result
            // of the next.
            top.ResultAction = Tftop::Finished;
            top.mode(c.mode)->setChecked(true);
            top.tlnextClick();
            // The page is not compared for the choice that closes the wizard; its result is
            // checked instead.
            if (c.page) QCOMPARE(top.CurrentPage, c.page);
            QCOMPARE(top.ResultAction, c.action);
        }
        top.SetPage(4);
        QCOMPARE(top.button("tlnext")->text(), QString("Start"));
        // On the last page the next button is the way to finish, so the separate button for ending
        // is disabled until the user goes back.
        QVERIFY(!top.button("tlkonec")->isEnabled());
        // Back from the last page leads to the choice on page 2 and not to the groups on page 3,
        // whichever way the user came.
        top.tlprevClick();
        QCOMPARE(top.CurrentPage, uint8_t(2));
        QVERIFY(top.button("tlkonec")->isEnabled());
        top.SetPage(3);
        top.tlprevClick();
        QCOMPARE(top.CurrentPage, uint8_t(2));
        top.tlprevClick();
        QCOMPARE(top.CurrentPage, uint8_t(1));
    }

    void AGroupImportReturnsToTheGroupsAndTheDefaultFeedGoesIntoItsFolder()
    {
        Program program;
        QTemporaryDir app;
        OfferTheGroup(program, app);
        // Services and folder are set before Start, since the program takes them over as it
        // starts.
        program.Services = AllServices();
        program.Start({"cz"});
        // A bait for the file dialog: if the group import asked for a file, it would use up this
        // name. It must still be there at the end, because the wizard already knows the file.
        program.dialogs.Files = {"never asked"};

        ModalScript script;
        uint8_t pageAfterImport = 0;
        // The wizard closes for the import and opens again afterwards, so Tftop appears twice. The
        // conditions hold a step back until there is something to act on: a status text in the
        // import window, and two boxes before the wizard is left.
        script
            .Then("Tftop",
                  [](QWidget* window) {
                      auto* top = static_cast<Tftop*>(window);
                      top->tlnextClick();
                      top->mode(1)->setChecked(true);
                      top->tlnextClick();
                      // The group in the list is already selected, so the button can be pressed at
                      // once.
                      top->button("tlimp")->click();
                  })
            .Then("Tfimprss", [](QWidget* window) { window->findChild<QPushButton*>("Button1")->click(); },
                  [](QWidget* window) { return !static_cast<Tfimprss*>(window)->StatusText().isEmpty(); })
            .Then(
                "Tftop",
                [&](QWidget* window) {
                    pageAfterImport = static_cast<Tftop*>(window)->CurrentPage;
                    // Ending the wizard here on page 3 also adds the default feed that is ticked
                    // from the start.
                    window->findChild<QPushButton*>("tlkonec")->click();
                },
                [&](QWidget*) { return program.dialogs.Boxes.size() >= 2; });
        program.window->Action("a_topform")->trigger();
        QVERIFY(script.Done());

        QCOMPARE(program.dialogs.Files, QStringList{"never asked"});
        QCOMPARE(pageAfterImport, uint8_t(3));
        // The first box comes from the import, the second from the wizard when it is back on the
        // groups.
        QCOMPARE(program.dialogs.Boxes.size(), size_t(2));
        QCOMPARE(program.dialogs.Boxes[0].Text,
                 std::string("Import zdrojů dokončen.\r\rPočet importovaných zdrojů: 2"));
        QVERIFY(program.dialogs.Boxes[1].Text.starts_with("Přidáno zdrojů: 2\r\r"));
        // Two feeds from the group and the first default feed: 2 + 1 = 3.
        QCOMPARE(CountOf("feeds"), int64_t(3));
        QCOMPARE(CountOf("cats WHERE title='Domov' AND parent='TOP'"), int64_t(1));
        QCOMPARE(CountOf("cats WHERE title='Tidewell' AND parent='TOP'"), int64_t(1));
        vellum::TVellumQuery query;
        // The default feed's folder gets its id while the program runs, so the id is read from the
        // database before the feed is looked for in it.
        query.SQL().SetText("SELECT treeid FROM cats WHERE title='Tidewell'");
        query.Open();
        QVERIFY(!query.Eof());
        const std::string folder = query.FieldByName("treeid")->AsString();
        QCOMPARE(CountOf("feeds WHERE treeid='" + folder + "' AND title='Informace o programu Tidewell'"), int64_t(1));
        QCOMPARE(CountOf("feeds WHERE url='" + AllServices().DefaultFeeds[0] + "'"), int64_t(1));
    }

    // Back on the groups after an import, the wizard says how many of the chosen feeds it added,
    // or that none was: a feed already in the reader is not added again.
    void AfterAGroupImportTheWizardSaysHowManyFeedsWereAdded_data()
    {
        // Each row gives the addresses already in the reader and the first sentence expected from
        // the wizard. Both addresses in the last row are the two of the group, so nothing is left
        // to add.
        QTest::addColumn<QStringList>("subscribed");
        QTest::addColumn<QString>("said");
        QTest::newRow("two new") << QStringList{} << "Přidáno zdrojů: 2";
        QTest::newRow("one subscribed already") << QStringList{"http://two.example/rss"} << "Přidáno zdrojů: 1";
        QTest::newRow("all subscribed already")
            << QStringList{"http://one.example/rss", "http://two.example/rss"}
            << "Žádný z vybraných zdrojů nebyl přidán: každý už ve čtečce je, nebo ho nebylo možné přidat.";
    }
    void AfterAGroupImportTheWizardSaysHowManyFeedsWereAdded()
    {
        QFETCH(QStringList, subscribed);
        QFETCH(QString, said);
        Program program;
        QTemporaryDir app;
        OfferTheGroup(program, app);
        // Without services the wizard opens directly on the groups, so the script can press the
        // import button at once, and no default feed gets into the totals.
        program.Services = {};
        program.Start({"cz"});
        for (const QString& url : subscribed)
            QVERIFY(program.window->AddFeed("TOP", "Kept", 0, url.toStdString()) > 0);

        ModalScript script;
        script.Then("Tftop", [](QWidget* window) { static_cast<Tftop*>(window)->button("tlimp")->click(); })
            .Then("Tfimprss", [](QWidget* window) { window->findChild<QPushButton*>("Button1")->click(); },
                  [](QWidget* window) { return !static_cast<Tfimprss*>(window)->StatusText().isEmpty(); })
            .Then(
                "Tftop", [](QWidget* window) { window->findChild<QPushButton*>("tlkonec")->click(); },
                [&](QWidget*) { return program.dialogs.Boxes.size() >= 2; });
        program.window->Action("a_topform")->trigger();
        QVERIFY(script.Done());
        // A box appears even when no feed was added, with a sentence of its own in place of a
        // count.
        QCOMPARE(program.dialogs.Boxes.size(), size_t(2));
        QCOMPARE(QString::fromStdString(program.dialogs.Boxes[1].Text),
                 said + "\r\rVyberte si jinou skupinu a stiskněte tlačítko Importovat, nebo pokračujte stiskem tlačítka "
                        "Další...");
        // The total is 2 in each row, as 0 + 2, 1 + 1 or 2 + 0: a known address is not stored
        // again, even under another title.
        QCOMPARE(CountOf("feeds"), int64_t(2));
    }

    // Leaving the group's list with Escape, or confirming it with nothing checked, imports
    // nothing: back on the groups, the wizard does not say the chosen feeds were imported.
    void AGroupListLeftWithoutAChoiceReportsNoImport_data()
    {
        // The two ways out differ in the boxes they leave: none after Escape, one after OK with
        // nothing checked.
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("OK with nothing checked") << false;
    }
    void AGroupListLeftWithoutAChoiceReportsNoImport()
    {
        QFETCH(bool, escape);
        Program program;
        QTemporaryDir app;
        OfferTheGroup(program, app);
        program.Services = {};
        program.Start({"cz"});
        // Taken before the wizard runs, so the test compares with the real starting point and
        // assumes no number.
        const int64_t feeds = CountOf("feeds");

        ModalScript script;
        uint8_t pageAfterList = 0;
        script
            .Then("Tftop",
                  [](QWidget* window) {
                      auto* top = static_cast<Tftop*>(window);
                      // A failed QCOMPARE returns from this lambda alone; the test function goes
                      // on.
                      QCOMPARE(top->CurrentPage, uint8_t(3));
                      top->button("tlimp")->click();
                  })
            .Then(
                "Tfimprss",
                [&](QWidget* window) {
                    if (escape)
                        QTest::keyClick(window, Qt::Key_Escape);
                    else
                        window->findChild<QPushButton*>("tlok")->click();
                },
                [](QWidget* window) { return !static_cast<Tfimprss*>(window)->StatusText().isEmpty(); })
            .Then("Tftop", [&](QWidget* window) {
                // Kept in a variable and compared after the script, where a mismatch ends the test
                // itself.
                pageAfterList = static_cast<Tftop*>(window)->CurrentPage;
                // The box would come with the next turn of the event loop.
                QTest::qWait(50);
                window->findChild<QPushButton*>("tlkonec")->click();
            });
        program.window->Action("a_topform")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(pageAfterList, uint8_t(3));
        // The sentence looked for is the one the wizard adds after a real import, whatever count
        // stands before it.
        for (const MessageBoxRequest& box : program.dialogs.Boxes)
            QVERIFY2(box.Text.find("Vyberte si jinou skupinu") == std::string::npos, box.Text.c_str());
        QCOMPARE(program.dialogs.Boxes.size(), size_t(escape ? 0 : 1));
        QCOMPARE(CountOf("feeds"), feeds);
    }

    void KonecStillAddsTheDefaultFeedsOnceAndStoresTheStartChoice()
    {
        Program program;
        program.Services = AllServices();
        program.Start({"cz"});
        // The entry that starts the program with the desktop session. It lies inside the test's
        // own folder, so the real session of the user is not touched.
        const QString entry = program.folder.filePath("config/autostart/tidewell.desktop");
        QVERIFY(!program.state->Settings().runa);

        ModalScript script;
        script.Then("Tftop", [](QWidget* window) {
            auto* top = static_cast<Tftop*>(window);
            QCOMPARE(top->CurrentPage, uint8_t(1));
            top->onstart()->setChecked(true);
            // Ticked while the wizard is still on page 1: ending it there takes the choices of the
            // last page as they stand, seen or not.
            top->deffeed(3)->setChecked(true);
            top->button("tlkonec")->click();
        });
        program.window->Action("a_topform")->trigger();
        QVERIFY(script.Done());
        // The first default feed is ticked from the start and the third was ticked here, which
        // makes two.
        QCOMPARE(CountOf("feeds"), int64_t(2));
        QVERIFY(program.state->Settings().runa);
        QVERIFY(QFile::exists(entry));

        // Again: the wizard shows the stored choice; nothing is added twice.
        bool shownChecked = false;
        // The finished script is given a further step and used again for the second run.
        script.Then("Tftop", [&](QWidget* window) {
            auto* top = static_cast<Tftop*>(window);
            shownChecked = top->onstart()->isChecked();
            // Taking the tick away must undo both traces of the first run: the stored setting and
            // the entry on disk.
            top->onstart()->setChecked(false);
            top->button("tlkonec")->click();
        });
        program.window->Action("a_topform")->trigger();
        QVERIFY(script.Done());
        QVERIFY(shownChecked);
        // The first default feed is ticked again in the new wizard, so the unchanged total shows
        // that a feed already present is passed over.
        QCOMPARE(CountOf("feeds"), int64_t(2));
        QVERIFY(!program.state->Settings().runa);
        QVERIFY(!QFile::exists(entry));
    }

    void TheFirstStartRunsTheWizardOnce()
    {
        Program program;
        program.Services = AllServices();
        program.FirstStartWizard = true;
        ModalScript script;
        // The step has to be in place before Start, because the wizard opens during it and waits
        // for an answer.
        script.Then("Tftop", [](QWidget* window) { window->findChild<QPushButton*>("tlkonec")->click(); });
        program.Start({"cz"});
        QVERIFY(script.Done());
        // This stored value is what keeps the wizard from opening at the next start.
        QCOMPARE(program.window->dm()->ReadSysValue("firststart"), std::string("no"));
        QCOMPARE(CountOf("feeds"), int64_t(1));
        // The default feed stands in the tree in its folder.
        const TreeNode* folder = program.window->FoldersNode()->ChildCount() == 1
                                     ? program.window->FoldersNode()->Child(0)
                                     : nullptr;
        QVERIFY(folder && folder->Data.Caption == "Tidewell" && folder->ChildCount() == 1);
        QCOMPARE(folder->Child(0)->Data.Caption, std::string("Informace o programu Tidewell"));

        bool shownAgain = false;
        // A second script is laid out for a wizard that should not come. If it did, the step would
        // close it and set the flag, so the test fails instead of hanging in a modal window.
        ModalScript again(3000);
        again.Then("Tftop", [&](QWidget* window) {
            shownAgain = true;
            window->findChild<QPushButton*>("tlkonec")->click();
        });
        program.Restart({"cz"});
        QVERIFY(!shownAgain);
        QCOMPARE(CountOf("feeds"), int64_t(1));
    }

    // The home page and the info panel count the feeds that the first start's wizard and a later
    // import add, at once.
    void TheHomePageCountsTheAddedFeedsAtOnce()
    {
        Program program;
        program.FirstStartWizard = true;
        // With the default feeds' addresses the wizard adds the first one even when closed.
        program.Services = AllServices();
        ModalScript script;
        script.Then("Tftop", [](QWidget* window) { window->findChild<QPushButton*>("tlkonec")->click(); });
        program.Start({"cz"});
        QVERIFY(script.Done());
        Tftidewell& window = *program.window;
        // The home page and the totals belong to the root of the tree, so the test first makes
        // sure that it is the focused node.
        QCOMPARE(window.FocusedTreeNode(), window.RootNode());
        // Compares three places with one number: the database, the text of the info panel and the
        // home page's file. A count refreshed in just one of them fails.
        const auto check = [&](int64_t feeds) {
            QCOMPARE(CountOf("feeds"), feeds);
            const QString info = window.findChild<QLabel*>("idata")->text();
            QVERIFY2(info.contains("Počet zdrojů: " + QString::number(feeds)), qPrintable(info));
            const QString page = QString::fromUtf8(Bytes(window.HomePageFile()));
            // The space after the number is part of the match, so that an expected 1 does not
            // accept 12.
            QVERIFY2(page.contains("Zdrojů: " + QString::number(feeds) + " "), qPrintable(page));
        };
        check(1);

        const QString file = program.folder.filePath("group.opml");
        WriteFile(file, Group);
        // This import starts from the menu, so the file dialog is asked, and this is its answer.
        program.dialogs.Files = {file};
        script.Then("Tfimprss", [](QWidget* dialog) { dialog->findChild<QPushButton*>("Button1")->click(); },
                    [](QWidget* dialog) { return !static_cast<Tfimprss*>(dialog)->StatusText().isEmpty(); });
        window.Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        // One default feed from the wizard and two from the group: 1 + 2 = 3.
        check(3);
    }

    void TheCatalogueChoiceComesBackToTheLastPage()
    {
        Program program;
        program.Services = AllServices();
        program.Start({"cz"});
        int catalogueRuns = 0;
        // Counts how often the action fires, to show that the wizard opens the catalogue through
        // it, and once.
        connect(program.window->Action("a_onlinecat"), &QAction::triggered, this, [&] { ++catalogueRuns; });
        uint8_t pageAfterCatalogue = 0;
        ModalScript script;
        script
            .Then("Tftop",
                  [](QWidget* window) {
                      auto* top = static_cast<Tftop*>(window);
                      top->tlnextClick();
                      top->mode(0)->setChecked(true);
                      top->tlnextClick();
                  })
            // The catalogue's wizard, left at once.
            .Then("Tfonlinecat", [](QWidget* window) { static_cast<QDialog*>(window)->reject(); })
            .Then("Tftop", [&](QWidget* window) {
                auto* top = static_cast<Tftop*>(window);
                pageAfterCatalogue = top->CurrentPage;
                // The one default feed ticked from the start is unticked, so finishing with the
                // next button adds nothing and the total stays 0.
                top->deffeed(1)->setChecked(false);
                top->tlnextClick();
            });
        program.window->Action("a_topform")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(catalogueRuns, 1);
        QCOMPARE(pageAfterCatalogue, uint8_t(4));
        QCOMPARE(CountOf("feeds"), int64_t(0));
    }

    // A build without the catalogue and the default feeds: the wizard starts on the groups, and
    // leaving it there subscribes nothing.
    void WithoutServicesTheWizardStartsOnTheGroupsAndSubscribesNothing()
    {
        Program program;
        QTemporaryDir app;
        OfferTheGroup(program, app);
        program.Services = {};
        program.FirstStartWizard = true;
        uint8_t firstPage = 0;
        // Starts at -1, so a wizard that never opened is not mistaken for one that offers nothing.
        int offered = -1;
        ModalScript script;
        script.Then("Tftop", [&](QWidget* window) {
            auto* top = static_cast<Tftop*>(window);
            firstPage = top->CurrentPage;
            // Adds one for each offer that is not hidden: the catalogue choice and Label3 here,
            // the three default feeds in the loop. The sum has to be 0.
            offered = !top->mode(0)->isHidden() + !top->findChild<QLabel*>("Label3")->isHidden();
            for (int index = 1; index <= 3; ++index) offered += !top->deffeed(index)->isHidden();
            window->grab().save(QDir::current().filePath("wizard-without-services.png"));
            top->button("tlkonec")->click();
        });
        program.Start({"cz"});
        QVERIFY(script.Done());
        QCOMPARE(firstPage, uint8_t(3));
        QCOMPARE(offered, 0);
        QCOMPARE(CountOf("feeds"), int64_t(0));
        // The folder for the default feeds must not be made either when there is no feed to put in
        // it.
        QCOMPARE(CountOf("cats"), int64_t(0));
        // The first start counts as done even though the wizard had nothing to subscribe.
        QCOMPARE(program.window->dm()->ReadSysValue("firststart"), std::string("no"));
    }

    void WithoutTheCatalogueTheWayToFeedsIsAGroupOrAnotherWay()
    {
        QTemporaryDir app;
        Wizard wizard(app.path() + "/");
        // The addresses are cleared after the wizard is built but before it is shown, so the first
        // page and the offers have to be worked out from the state at that later time.
        wizard.state.Services.Catalogue.clear();
        wizard.state.Services.DefaultFeeds[1].clear();
        Tftop& top = wizard.top;
        top.show();
        QCOMPARE(top.CurrentPage, uint8_t(3));
        top.tlprevClick();
        QCOMPARE(top.CurrentPage, uint8_t(2));
        QVERIFY(top.mode(0)->isHidden());
        // With the catalogue hidden another choice has to be checked, or the next button would act
        // on a choice the user cannot see.
        QVERIFY(top.mode(1)->isChecked());
        QVERIFY(top.findChild<QLabel*>("Label8")->isHidden());
        top.tlnextClick();
        QCOMPARE(top.CurrentPage, uint8_t(3));
        top.SetPage(4);
        // A single empty address hides just its own feed; clearing index 1 takes away feed 2 and
        // leaves 1 and 3.
        QVERIFY(top.OffersFeed(1) && !top.OffersFeed(2) && top.OffersFeed(3));
        QVERIFY(!top.deffeed(1)->isHidden() && top.deffeed(2)->isHidden() && !top.deffeed(3)->isHidden());
        top.hide();
    }

private:
    // The wizard on its own, over a program folder.
    struct Wizard {
        // The folder has to end with a slash, as the callers pass it. State is filled in after top
        // has been built, so the wizard must read it later, when it sets up its pages.
        explicit Wizard(const QString& appDir)
        {
            state.AppDir = appDir.toStdString();
            state.Services = AllServices();
        }
        ReaderState state;
        vellum::test_support::RecordingUi ui;
        // Declared last because it takes the two members above, which have to exist before it and
        // outlive it.
        Tftop top{state, ui};
    };
};

TIDEWELL_UI_TEST(utop_test);
#include "utop_test.moc"
