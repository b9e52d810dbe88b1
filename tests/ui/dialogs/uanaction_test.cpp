// The action editor in the started program, over one folder, two feeds and their items in the
// real "MEMORY" engine, with a spawner that records what it would start.
#include "tests/ui/UiTest.h"

#include "tests/support/ReaderPorts.h"
#include "tests/ui/ModalScript.h"
#include "ui/dialogs/uanaction.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Turns the program's UTF-8 strings into QString, so they compare with what widgets show.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Adds an unread item of folder F1 to the feed. Title and link are pasted into the statement as
// they are, so they must not contain an apostrophe. The link is stored raw, with entities such as
// "&amp;" left in.
void AddItem(int feed, const char* title, const char* link)
{
    RunSql(std::string("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, deleted, "
                       "author, pubdate, datalen, active, isfav) VALUES ('") +
           std::to_string(feed) + "', 'F1', '20261213140512', '" + title + "', '" + link +
           "', 'text', 'N', 'N', 'N', 'ann', '20261213140512', 10, 'Y', 'N')");
}

// The engine numbers the items, so tests find them by title instead of assuming a number. Titles
// must therefore be unique among the added items.
int32_t ItemId(const char* title)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(std::string("SELECT id FROM fdata WHERE title='") + title + "'");
    query.Open();
    return query.FieldByName("id")->AsInteger();
}

} // namespace

// Qt Test calls init before and cleanup after each test function and each data row, so every run
// has a new program with the same folder, feeds and items. A test usually sets the actions with
// Define, opens the editor with Open, calls the editor's slots directly and compares the widgets
// with the shared state. In that state an action is known by its index, and FeedActions maps a
// feed number to such an index, or to -1 for none.
class uanaction_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    // Lives as long as the test object and so outlasts each program that points to it. That is
    // also why init has to clear what earlier tests recorded.
    vellum::test_support::RecordingSpawner spawner;

    // These three reach through program, so they work only between init and cleanup.
    Tftidewell& W() { return *program->window; }
    ReaderState& S() { return *program->state; }
    Tfanaction& E() { return W().fanaction(); }

    // Each tuple is title, kind and command, where kind 0 is a web action and 1 a local program.
    // The position in the list becomes the action's index, the number that FeedActions refers to.
    // Call it before Open, which fills the editor's list from these slots, and with no more than
    // MaxActions entries.
    void Define(const std::vector<std::tuple<std::string, uint8_t, std::string>>& actions)
    {
        S().ActionCount = int32_t(actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            S().ActionTitles[i] = std::get<0>(actions[i]);
            S().ActionKinds[i] = std::get<1>(actions[i]);
            S().ActionCommands[i] = std::get<2>(actions[i]);
        }
    }
    // Shows the editor for the feed and item as the item-action command does, but not modally.
    void Open(int32_t feedId, int32_t itemId)
    {
        // The editor takes its feed and item as text from these two fields, so they are set before
        // it is shown. Item 0 means no item. A failed check in here leaves only this helper, not
        // the test that called it.
        E().srcid()->setText(QString::number(feedId));
        E().msgid()->setText(QString::number(itemId));
        E().show();
        QVERIFY(E().isVisible());
    }
    // Reads the list as displayed, so a test can tell whether the editor refreshed it after the
    // state changed.
    QStringList ListTitles()
    {
        QStringList titles;
        for (int i = 0; i < E().alist()->topLevelItemCount(); ++i) titles << E().alist()->topLevelItem(i)->text(0);
        return titles;
    }
    // Changing the current line from code does not count as a click, so the click slot is called
    // by hand after the line is current and selected. The index must be that of an existing line.
    void Select(int index)
    {
        QTreeWidgetItem* item = E().alist()->topLevelItem(index);
        E().alist()->setCurrentItem(item);
        item->setSelected(true);
        E().alistClick();
    }
    QString ActionsFile() const { return program->DataFile("actions.dat"); }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start({"cz"}, false);
        // Set before a test can run an action, so a started program is recorded and no process is
        // launched.
        W().Spawner = &spawner;
        spawner.Started.clear();
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'News')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Alpha', 'http://alpha.example/rss', 'http://alpha.example/', 'Y', 4, 'N', 'F1')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Beta', 'http://beta.example/rss', 'http://beta.example/', 'Y', 4, 'N', 'F1')");
        // The space in the title separates encoded from plain values, "a+b" from "a b", and the
        // entity in the link shows whether it is decoded.
        AddItem(1, "a b", "http://alpha.example/1?x=1&amp;y=2");
        // "%zz" is no valid percent escape, so this link cannot be decoded.
        AddItem(1, "broken", "http://alpha.example/a%zz");
        // Called by hand, once the folder, feeds and items exist.
        W().starterTimer();
    }
    void cleanup()
    {
        // An editor left open by a test is hidden before the program goes. The first two
        // conditions cover an init that did not get as far as a window.
        if (program && program->window && W().fanaction().isVisible()) W().fanaction().hide();
        program.reset();
    }

    void OpeningShowsTheFeedTheItemAndTheAssignedAction()
    {
        Define({{"Search", 0, "http://s/?q={ITITLE}"}, {"Run", 1, "prog {ITITLE}"}});
        // Feed 1 gets the action with index 1, "Run", so the editor must select the second line
        // and not simply the first.
        S().FeedActions.Set(1, 1);
        Open(1, ItemId("a b"));
        QCOMPARE(E().windowTitle(), QString("Alpha - nastavení akce pro zdroj"));
        QCOMPARE(E().lbsrc()->text(), QString("Alpha"));
        QCOMPARE(E().lbmsg()->text(), QString("a b"));
        // The stored "&amp;" is shown as a plain "&".
        QCOMPARE(E().lburl()->text(), QString("http://alpha.example/1?x=1&y=2"));
        QCOMPARE(ListTitles(), (QStringList{"Search", "Run"}));
        QCOMPARE(E().alist()->currentItem()->text(0), QString("Run"));
        QCOMPARE(E().lbact()->text(), QString("Run"));
        QVERIFY(E().m2()->isChecked());
        QCOMPARE(E().aparam()->text(), QString("prog {ITITLE}"));
        // A local action gets the title as it is, with the space; a web action would show "a+b".
        QCOMPARE(E().lbprev()->text(), QString("prog a b"));
        // The command can be changed only while adding or editing.
        QVERIFY(!E().aparam()->isEnabled());
        QVERIFY(E().tladel()->isEnabled() && E().tlatest()->isEnabled());
        QCOMPARE(S().CurrentHelpContext, 36);
        // Values taken from feeds are plain text; only the placeholder lists are links.
        for (QLabel* label : {E().lbsrc(), E().lbmsg(), E().lburl(), E().lbact(), E().lbprev()})
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!E().info()->openExternalLinks() && !E().HTMLabel1()->openExternalLinks());

        // Without an assignment the first action is selected and nothing can be run.
        E().hide();
        // -1 is no assignment, and item 0 below leaves the item's title and address empty.
        S().FeedActions.Set(2, -1);
        Open(2, 0);
        QCOMPARE(E().lbact()->text(), QString("{ akce není přiřazena }"));
        QCOMPARE(E().alist()->currentItem()->text(0), QString("Search"));
        // Assigning needs only a selected action, whereas removing and testing need an assigned
        // one, so the buttons differ.
        QVERIFY(E().tlass()->isEnabled());
        QVERIFY(!E().tladel()->isEnabled() && !E().tlatest()->isEnabled());
        QVERIFY(E().lbmsg()->text().isEmpty() && E().lburl()->text().isEmpty());
    }

    void ALinkThatDoesNotDecodeIsShownAsStored()
    {
        Define({{"Search", 0, "http://s/?q={ITITLE}"}});
        Open(1, ItemId("broken"));
        // When decoding fails the address falls back to the stored text, and the title and the
        // preview still work.
        QCOMPARE(E().lburl()->text(), QString("http://alpha.example/a%zz"));
        QCOMPARE(E().lbmsg()->text(), QString("broken"));
        QCOMPARE(ListTitles(), QStringList{"Search"});
        QCOMPARE(E().lbprev()->text(), QString("http://s/?q=broken"));
    }

    void AddingStopsAtTheLastSlot()
    {
        std::vector<std::tuple<std::string, uint8_t, std::string>> actions;
        // Takes up all the slots, so there is no room for another action.
        for (int i = 0; i < MaxActions; ++i) actions.emplace_back("a" + std::to_string(i), 0, "http://x/");
        Define(actions);
        Open(1, 0);
        QVERIFY(!E().plus()->isEnabled());
        E().alist()->setCurrentItem(E().alist()->topLevelItem(3));
        // One deletion frees one slot, and plus is enabled again without reopening the editor.
        E().delClick();
        QCOMPARE(S().ActionCount, MaxActions - 1);
        QVERIFY(E().plus()->isEnabled());
    }

    void AddingStoresTheTitleAndCommandCutToTheirSlots()
    {
        Open(1, 0);
        QVERIFY(E().plus()->isEnabled());
        E().plusClick();
        QVERIFY(!E().ok()->isEnabled());
        // Fifteen two-byte letters fill the 30 bytes of a title; the sixteenth does not fit.
        const QString title = QString(16, QChar(0x159));
        E().ftitle()->setText(title);
        // A title alone is not enough; ok also waits for a command.
        QVERIFY(!E().ok()->isEnabled());
        E().m2()->setChecked(true);
        // 14 characters and 250 more make 264 bytes, which are cut to the 255 of a command slot.
        E().aparam()->setText("/usr/bin/prog " + QString(250, 'x'));
        QVERIFY(E().ok()->isEnabled());
        E().okClick();
        QCOMPARE(S().ActionCount, 1);
        // The cut falls between letters: 16 letters need 32 bytes, 15 fit exactly into 30, and no
        // half of a letter is left at the end.
        QCOMPARE(Q(S().ActionTitles[0]), QString(15, QChar(0x159)));
        QCOMPARE(S().ActionTitles[0].size(), size_t(30));
        QCOMPARE(S().ActionCommands[0].size(), size_t(255));
        QCOMPARE(S().ActionKinds[0], ActionKindLocal);
        // The list shows the title as stored, not as typed.
        QCOMPARE(ListTitles(), QStringList{QString(15, QChar(0x159))});
        QVERIFY(!E().ftitle()->isEnabled() && E().plus()->isEnabled() && E().alist()->isEnabled());

        // Editing replaces the selected action.
        E().modiClick();
        QCOMPARE(E().Mode(), QString("edit"));
        E().ftitle()->setText("Web");
        E().m1()->setChecked(true);
        E().aparam()->setText("http://w/?{IID}");
        E().okClick();
        // The count stays 1, so ok in edit mode overwrites the slot and does not append.
        QCOMPARE(S().ActionCount, 1);
        QCOMPARE(S().ActionTitles[0], std::string("Web"));
        QCOMPARE(S().ActionCommands[0], std::string("http://w/?{IID}"));
        QCOMPARE(S().ActionKinds[0], ActionKindWeb);
        QCOMPARE(ListTitles(), QStringList{"Web"});
    }

    void DeletingMovesTheLaterActionsAndTheirAssignmentsDown()
    {
        Define({{"a0", 0, "c0"}, {"a1", 0, "c1"}, {"a2", 1, "c2"}, {"a3", 0, "c3"}, {"a4", 1, "c4"}});
        // Feed 1 uses the action about to be deleted and feed 2 one behind it, which are the two
        // cases a deletion has to handle.
        S().FeedActions.Set(1, 2);
        S().FeedActions.Set(2, 4);
        Open(1, 0);
        Select(2);
        E().delClick();
        QCOMPARE(S().ActionCount, 4);
        QCOMPARE(ListTitles(), (QStringList{"a0", "a1", "a3", "a4"}));
        QCOMPARE(S().FeedActions.Get(1), -1);
        // Actions behind the deleted one move down by one, so "a4" goes from index 4 to 3 and the
        // assignment has to follow. An index left at 4 would point past the four remaining
        // actions.
        QCOMPARE(S().FeedActions.Get(2), 3);
        // Title, command and kind are kept in separate arrays, so each must move by the same step
        // or an action would get its neighbour's command.
        QCOMPARE(S().ActionCommands[3], std::string("c4"));
        QCOMPARE(S().ActionKinds[3], ActionKindLocal);
        QCOMPARE(E().lbact()->text(), QString("{ akce není přiřazena }"));

        // Closing writes the file, which reads back as the editor left the actions.
        QFile::remove(ActionsFile());
        E().close();
        QVERIFY(QFile::exists(ActionsFile()));
        // The file is read into a new state, so what is compared can come only from the file.
        ReaderState read;
        ReadActionsImage(Bytes(ActionsFile()).toStdString(), read);
        QCOMPARE(read.ActionCount, 4);
        QCOMPARE(read.FeedActions.Get(1), -1);
        QCOMPARE(read.FeedActions.Get(2), 3);
        QCOMPARE(read.ActionTitles[2], std::string("a3"));
        QCOMPARE(read.ActionTitles[3], std::string("a4"));
    }

    void EscapeClosesOnlyOutsideAddingAndEditing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("closes");
        QTest::newRow("adding") << "add" << false;
        QTest::newRow("editing") << "edit" << false;
        QTest::newRow("browsing") << "" << true;
    }
    void EscapeClosesOnlyOutsideAddingAndEditing()
    {
        QFETCH(QString, mode);
        QFETCH(bool, closes);
        Define({{"a0", 0, "http://x/"}});
        Open(1, 0);
        // The mode strings of the table select the step that leads into that mode; the empty one
        // leaves the editor browsing.
        if (mode == "add") E().plusClick();
        if (mode == "edit") E().modiClick();
        // Removed first, so that its existence afterwards tells whether Escape closed the editor
        // and wrote it.
        QFile::remove(ActionsFile());
        // A disabled widget takes no keys. The command box is enabled only while adding or
        // editing, so otherwise the key goes to the list.
        QTest::keyClick(E().aparam()->isEnabled() ? static_cast<QWidget*>(E().aparam()) : E().alist(), Qt::Key_Escape);
        QCOMPARE(!E().isVisible(), closes);
        QCOMPARE(QFile::exists(ActionsFile()), closes);
        if (closes) QCOMPARE(S().CurrentHelpContext, 0);
    }

    void ThePreviewFollowsEachKeystroke_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("preview");
        QTest::newRow("web action, values encoded") << false << "http://x/?t={ITITLE}" << "http://x/?t=a+b";
        QTest::newRow("local action, values plain") << true << "prog {ITITLE}" << "prog a b";
    }
    void ThePreviewFollowsEachKeystroke()
    {
        QFETCH(bool, local);
        QFETCH(QString, command);
        QFETCH(QString, preview);
        Open(1, ItemId("a b"));
        // Opens an empty new action, which enables the command box for typing.
        E().plusClick();
        (local ? E().m2() : E().m1())->setChecked(true);
        E().ftitle()->setText("t");
        // Without its closing brace "{ITITLE" is no placeholder yet, so the preview repeats the
        // text as typed. The last key completes it, and the preview changes to the item's title.
        QTest::keyClicks(E().aparam(), command.chopped(1));
        QCOMPARE(E().lbprev()->text(), command.chopped(1));
        QTest::keyClick(E().aparam(), '}');
        QCOMPARE(E().lbprev()->text(), preview);
        QCOMPARE(Seen(E().lbprev()->toolTip()), preview);
        QVERIFY(E().ok()->isEnabled());
    }

    void APlaceholderLinkInsertsOnlyWhileEditing()
    {
        Define({{"a0", 0, "http://x/"}});
        Open(1, 0);
        // Emits the signal a click on the link would send. Outside of editing this gives a message
        // and leaves the command alone.
        emit E().info()->linkActivated("FURL");
        QCOMPARE(program->dialogs.Boxes.size(), size_t(1));
        QCOMPARE(Q(program->dialogs.Boxes.back().Text), QString("Nyní nelze!\rNejste v režimu editace."));
        QCOMPARE(E().aparam()->text(), QString("http://x/"));

        E().modiClick();
        E().aparam()->setCursorPosition(7);  // after "http://"
        emit E().info()->linkActivated("FURL");
        QCOMPARE(E().aparam()->text(), QString("http://{FURL}x/"));
        emit E().HTMLabel1()->linkActivated("IPLINK,param");
        // The cursor stands behind the inserted text, so the second placeholder follows the first:
        // 7 plus the 6 characters of "{FURL}" puts it at 13.
        QCOMPARE(E().aparam()->text(), QString("http://{FURL}{IPLINK,param}x/"));
        // Still the one box from before the editing began.
        QCOMPARE(program->dialogs.Boxes.size(), size_t(1));
    }

    void TheSampleFollowsTheKind()
    {
        Open(1, 0);
        E().plusClick();
        // A new action starts as a web action, so the web sample comes first; choosing m2 switches
        // it at once.
        QCOMPARE(E().lbsam()->text(), "Příklad: " + Tfanaction::SampleCommand(false));
        E().m2()->setChecked(true);
        QCOMPARE(E().lbsam()->text(), QString("Příklad: /usr/local/bin/program {ILINK}"));
        // A click on the sample puts the bare command into the box, without the word in front.
        E().lbsamClick();
        QCOMPARE(E().aparam()->text(), QString("/usr/local/bin/program {ILINK}"));
        QVERIFY(Tfanaction::SampleCommand(false).contains("example.com"));
    }

    void AssigningAndTheTestRunStartTheProgramByArgumentVector()
    {
        Define({{"Run", 1, "prog --title {ITITLE}"}, {"Web", 0, "http://s/?q={ITITLE}"}});
        Open(1, ItemId("a b"));
        Select(0);
        E().tlassClick();
        QCOMPARE(S().FeedActions.Get(1), 0);
        QCOMPARE(E().lbact()->text(), QString("Run"));
        E().tlatestClick();
        QCOMPARE(spawner.Started.size(), size_t(1));
        // The title stays one argument in spite of its space. If the command were split only after
        // the title was put in, the program would get "a" and "b" separately.
        QCOMPARE(spawner.Started[0], (std::vector<std::string>{"prog", "--title", "a b"}));
        E().tladelClick();
        QCOMPARE(S().FeedActions.Get(1), -1);
        // Once the assignment is gone there is nothing left to test, so the button is disabled
        // again.
        QVERIFY(!E().tlatest()->isEnabled());
    }

    void AFeedWithoutAnAssignmentSlotCannotBeAssigned()
    {
        Define({{"a0", 0, "http://x/"}});
        Open(501, 0);
        QVERIFY(E().alist()->currentItem() != nullptr);
        QVERIFY(!E().tlass()->isEnabled());
        // Called past the disabled button, so the slot itself must also refuse a feed that has no
        // place for an assignment.
        E().tlassClick();
        QCOMPARE(S().FeedActions.Get(501), -1);
    }

    void TheItemCommandRunsTheAssignedActionOrOpensTheEditor()
    {
        Define({{"Run", 1, "prog {ITITLE}"}});
        const int32_t item = ItemId("a b");
        // No action assigned: the editor opens for the feed and the item.
        ModalScript script;
        QString shownFor;
        // The step is queued before the call, because RunFeedAction does not return while the
        // editor is open. The step closes the editor and so lets it return.
        script.Then("Tfanaction", [&](QWidget* w) {
            auto* editor = static_cast<Tfanaction*>(w);
            shownFor = editor->lbsrc()->text() + "|" + editor->lbmsg()->text();
            editor->close();
        });
        W().RunFeedAction(true, true, item, 1);
        QVERIFY(script.Done());
        QCOMPARE(shownFor, QString("Alpha|a b"));
        // Opening the editor for a missing assignment must not start a program as well.
        QVERIFY(spawner.Started.empty());

        // Index 0 is a real assignment, distinct from -1, so the same call now starts the program.
        S().FeedActions.Set(1, 0);
        W().RunFeedAction(true, true, item, 1);
        QCOMPARE(spawner.Started.size(), size_t(1));
        QCOMPARE(spawner.Started[0], (std::vector<std::string>{"prog", "a b"}));
    }
};

TIDEWELL_UI_TEST(uanaction_test);
#include "uanaction_test.moc"
