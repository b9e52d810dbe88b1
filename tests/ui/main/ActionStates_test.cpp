// The commands' enabled states and the counts text, by tables of cases; and the window built from
// the action table.
#include "tests/ui/UiTest.h"

#include "reader/LocalizedTexts.h"
#include "ui/main/Actions.h"
#include "ui/main/WindowState.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSignalSpy>

#include <map>
#include <set>

using namespace tidewell;

// Lets the tables below have an InputFocus column, since Qt Test stores each cell by its
// meta-type; the macro specialises a Qt template, so it stands at global scope and ahead of the
// first use. The tests come in two kinds: some pass plain values to UpdateActionStates and
// CountsText and need no window, the others start a test::Program and compare its live actions and
// menus with fixed expectations or with ActionTable and MenuTable.
Q_DECLARE_METATYPE(tidewell::InputFocus)

class ActionStates_test : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the function of the same name without "_data", then calls that one
    // once per row. A row names only the actions that matter to its case; an action left out is
    // not checked. Rows are counted from 0, and -1 means no current row.
    void StatesFollowTheNodeAndTheList_data()
    {
        // The names and types here must match the QFETCH calls, and the order must match the
        // values streamed into each row.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("atFirst");
        QTest::addColumn<InputFocus>("focus");
        // Enabled actions ("+name") and disabled ones ("-name").
        QTest::addColumn<QString>("expected");
        const auto tree = InputFocus::Tree;
        const auto list = InputFocus::List;
        // The expected text is split at spaces, so a piece continued on the next line must end
        // with one: without it "-a_sellall" and "-a_locatefeed" would join into one unknown name.
        QTest::newRow("empty list, folder") << "F3" << 0 << -1 << false << tree
            << "-a_forward -a_back -a_open -a_copy -a_readunread -a_markunmark -a_action -a_action2 -a_sellall "
               "-a_locatefeed -a_locatefolder -a_emailit -a_listdn -a_listup +a_props +a_delete -a_addfav";
        QTest::newRow("empty list, feed") << "R7" << 0 << -1 << false << tree
            << "-a_forward -a_back -a_open +a_action +a_action2 +a_addfav +a_actdeact +a_refrone -a_checkfolder";
        // The same node as in the row above, with only the focus moved to the list: a_actdeact
        // goes from enabled to disabled, while a_refrone stays enabled.
        QTest::newRow("empty list, list focused") << "R7" << 0 << -1 << false << list
            << "-a_props -a_delete -a_actdeact +a_refrone";
        // With 3 rows the last index is 2, so the forward and down commands are off and their
        // opposites are on.
        QTest::newRow("last row") << "L" << 3 << 2 << false << list
            << "-a_forward +a_back -a_forwardun -a_listdn +a_backun +a_listup +a_open +a_props +a_delete +a_action";
        QTest::newRow("first row") << "L" << 3 << 0 << true << list
            << "+a_forward -a_back +a_forwardun -a_backun -a_listupun +a_open +a_readunread +a_markunmark";
        // Rows without a current one are not the same as an empty list: a_forward and a_copy stay
        // enabled, while a_open, which needs a row to act on, does not.
        QTest::newRow("no current row") << "L" << 3 << -1 << false << list
            << "+a_forward -a_back -a_open -a_openprev +a_copy -a_action";
        // The bare "F" is the root, which has no properties and cannot be deleted; "F5" two rows
        // below differs in just those two actions.
        QTest::newRow("folders root, tree") << "F" << 0 << -1 << false << tree
            << "-a_props -a_delete +a_gprops +a_gcols +a_checkfolder -a_actdeact";
        QTest::newRow("folder, tree") << "F5" << 0 << -1 << false << tree
            << "+a_props +a_delete +a_gprops +a_gcols +a_checkfolder";
        QTest::newRow("all items, tree") << "L" << 0 << -1 << false << tree
            << "-a_props -a_gprops -a_gcols -a_checkfolder -a_addfav";
        QTest::newRow("nothing focused") << "" << 2 << 1 << false << InputFocus::None
            << "-a_props -a_delete -a_actdeact -a_refrone -a_addfav -a_stop";
        // A text that has the focus is what Copy and Select All act on, with or without rows.
        QTest::newRow("empty list, a text focused") << "R7" << 0 << -1 << false << InputFocus::Text
            << "+a_copy +a_sellall -a_open -a_forward -a_props -a_delete -a_actdeact -a_refrone +a_action";
        // The current row still enables a_open although the text has the focus, but the commands
        // for properties, deletion and activation stay off.
        QTest::newRow("rows, a text focused") << "F5" << 2 << 1 << false << InputFocus::Text
            << "+a_copy +a_sellall +a_open -a_props -a_delete -a_actdeact";
    }
    void StatesFollowTheNodeAndTheList()
    {
        QFETCH(QString, key);
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(bool, atFirst);
        QFETCH(InputFocus, focus);
        QFETCH(QString, expected);
        ActionInput in;
        in.Key = key.toStdString();
        in.Rows = rows;
        in.Row = row;
        in.AtFirstRow = atFirst;
        in.Focus = focus;
        const ActionStates states = UpdateActionStates(in);
        // For "-a_back" the name looked up is "a_back" and the expected state is false; any first
        // character other than '+' counts as disabled.
        for (const QString& item : expected.split(' ')) {
            const std::string name = item.mid(1).toStdString();
            // Checked before at(), which would throw on a missing key: a misspelt name in the
            // table then fails with that name as the message.
            QVERIFY2(states.Enabled.count(name), name.c_str());
            QVERIFY2(states.Enabled.at(name) == (item[0] == '+'), qPrintable(item));
        }
    }

    // The row belongs to feed 7 in folder F2. With "R7" selected the feed is already where the
    // user stands, so only the folder can be located; with "F2" selected it is the other way
    // round.
    void LocatingLeadsNeverToTheFocusedNode()
    {
        ActionInput in;
        in.Rows = 2;
        in.Row = 0;
        in.RowFeedId = "7";
        in.RowTreeId = "F2";
        in.Key = "R7";
        auto states = UpdateActionStates(in);
        QVERIFY(!states.Enabled.at("a_locatefeed"));
        QVERIFY(states.Enabled.at("a_locatefolder"));
        in.Key = "F2";
        states = UpdateActionStates(in);
        QVERIFY(states.Enabled.at("a_locatefeed"));
        QVERIFY(!states.Enabled.at("a_locatefolder"));
    }

    // One input is reused and only its Key changes, so the differences in visibility come from the
    // node alone: "R4" a feed, "F4" a folder, "M" neither.
    void FolderCommandsShowOnlyForFolders()
    {
        ActionInput in;
        in.Key = "R4";
        auto states = UpdateActionStates(in);
        QVERIFY(!states.Visible.at("a_checkfolderco"));
        QVERIFY(!states.Visible.at("a_gprops"));
        QVERIFY(states.Visible.at("a_gcols"));
        // a_gcols is shown for feeds and folders alike, and the tag tells the two apart: 1 for a
        // feed, 0 for a folder.
        QCOMPARE(states.GcolsTag, 1);
        in.Key = "F4";
        states = UpdateActionStates(in);
        QVERIFY(states.Visible.at("a_checkfolderco"));
        QCOMPARE(states.GcolsTag, 0);
        in.Key = "M";
        QVERIFY(!UpdateActionStates(in).Visible.at("a_gcols"));
        // The key is still "M" here, so it is the queue that enables a_stop, which a row of the
        // table above expects disabled when this is not set.
        in.QueueHolds = true;
        QVERIFY(UpdateActionStates(in).Enabled.at("a_stop"));
    }

    // Czech has separate forms for 1, for 2 to 4, and for 0 or 5 and more, and each number picks
    // its own: 4 with 3 unread gives "položky" and "nepřečteny", 12 with 5 gives "položek" and
    // "nepřečtených". With nothing unread the second part is left out.
    void CountsTextReadsAsASentence_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0 << 0 << "0 položek";
        QTest::newRow("one unread") << 1 << 1 << "1 položka, 1 nepřečtena";
        QTest::newRow("three, one unread") << 3 << 1 << "3 položky, 1 nepřečtena";
        QTest::newRow("four, three unread") << 4 << 3 << "4 položky, 3 nepřečteny";
        QTest::newRow("twelve, five unread") << 12 << 5 << "12 položek, 5 nepřečtených";
        // The total equals the limit of 500 that the test passes, which is enough for the text to
        // say that the list was cut.
        QTest::newRow("cut at the limit") << 500 << 0 << "zobrazeno prvních 500 položek";
        // A count below zero reads like none unread, so no negative number reaches the text.
        QTest::newRow("negative unread") << 2 << -1 << "2 položky";
    }
    void CountsTextReadsAsASentence()
    {
        QFETCH(int, total);
        QFETCH(int, unread);
        QFETCH(QString, text);
        LocalizedTexts texts;
        QCOMPARE(QString::fromStdString(CountsText(texts, 500, total, unread)), text);
    }

    void CommandsHaveTheirShortcutsAndNoTwoShareOne_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("keys");
        QTest::newRow("description page") << "a_sw1" << "Ctrl+Alt+Return";
        QTest::newRow("preview page") << "a_sw2" << "Alt+Return";
        QTest::newRow("live page") << "a_sw3" << "Ctrl+Return";
        QTest::newRow("item action") << "a_action2" << "Ctrl+X";
        QTest::newRow("read all") << "a_readall" << "Ctrl+Shift+R";
        QTest::newRow("refresh") << "a_refresh" << "Ctrl+R";
    }
    void CommandsHaveTheirShortcutsAndNoTwoShareOne()
    {
        QFETCH(QString, action);
        QFETCH(QString, keys);
        test::Program program;
        program.Start({"cz"}, false);
        Tftidewell& window = *program.window;
        // Asks only that the key is among the action's shortcuts, so an action may have further
        // ones.
        QVERIFY(window.Action(action)->shortcuts().contains(QKeySequence(keys)));
        // A key two actions share runs neither.
        std::map<QString, QString> owners;
        for (QAction* each : window.actions())
            for (const QKeySequence& key : each->shortcuts()) {
                const QString text = key.toString(QKeySequence::PortableText);
                // emplace keeps the first owner when the key is already there, so the message can
                // name both actions. An action that lists one key twice fails here too.
                QVERIFY2(owners.emplace(text, each->objectName()).second,
                         qPrintable(text + ": " + owners[text] + ", " + each->objectName()));
            }
        QCOMPARE(window.Action("a_action2")->toolTip(), QString("Specifická akce"));
    }

    void TheTrayMenuBeginsWithWhatIsThis()
    {
        for (const QString& language : {QString("cz"), QString("en")}) {
            test::Program program;
            program.Start({language}, false);
            Tftidewell& window = *program.window;
            QAction* first = window.Menu("poptray")->actions().first();
            QCOMPARE(first->text(), language == "cz" ? QString("Co je to?") : QString("What is this?"));
            // The spy is a receiver of its own, so the disconnect from the window further down
            // does not stop it counting.
            QSignalSpy about(window.Action("a_about"), &QAction::triggered);
            window.Action("a_about")->setEnabled(false);
            QVERIFY(!first->isEnabled());
            // Needed before the trigger below: a disabled QAction emits nothing when triggered.
            window.Action("a_about")->setEnabled(true);
            // The about window itself is not wanted here: its handler is kept out.
            window.Action("a_about")->disconnect(&window);
            first->trigger();
            QCOMPARE(about.size(), 1);
            // Compared again after a_about has changed its state twice: the menu item follows its
            // enabled state but must keep its own caption.
            QCOMPARE(first->text(), language == "cz" ? QString("Co je to?") : QString("What is this?"));
        }
    }

    void EveryActionAndMenuItemComesFromTheTables()
    {
        std::set<std::string_view> names;
        for (const ActionDef& def : ActionTable) {
            // insert reports a repeated name through second. The message is read up to a
            // terminating zero, so the views in the table must be over whole string literals.
            QVERIFY2(names.insert(def.Name).second, def.Name.data());
            if (!def.CaptionKey.empty()) QVERIFY2(LocalizedTexts().Has(def.CaptionKey), def.Name.data());
        }
        test::Program program;
        program.Start({"cz"}, false);
        Tftidewell& window = *program.window;
        for (const ActionDef& def : ActionTable) {
            QAction* action = window.Action(QString::fromUtf8(def.Name.data(), def.Name.size()));
            QVERIFY(action);
            QCOMPARE(action->isChecked(), def.Checked);
        }
        QVERIFY(!window.Action("a_forward")->isEnabled());
        QVERIFY(window.Action("a_tbdescr")->isChecked());
        QCOMPARE(window.Action("a_addfav")->text(), QStringLiteral("Přidat do oblíbených"));
        QCOMPARE(window.Action("a_home")->shortcuts().size(), 2);
        for (const MenuItemDef& def : MenuTable) {
            QVERIFY2(window.Menu(QString::fromUtf8(def.Menu.data(), def.Menu.size())), def.Menu.data());
            const QString item = QString::fromUtf8(def.Item.data(), def.Item.size());
            // A "-" names no action. An item with '@' leads to a menu, its name being the rest;
            // otherwise the part after the last '=' is the action, so "x=a_home" gives "a_home",
            // and so does plain "a_home".
            if (item == "-") continue;
            if (item.startsWith('@')) QVERIFY2(window.Menu(item.mid(1)), qPrintable(item));
            else QVERIFY2(window.Action(item.section('=', -1)), qPrintable(item));
        }
        // An item of its own follows its action.
        QMenu* poptree = window.Menu("poptree");
        // Found by object name among the menu's children, so this is a separate QAction and not
        // a_addfav itself; its text and enabled state have to be carried over, which the checks
        // below confirm.
        auto* own = poptree->findChild<QAction*>("addfavcontainer");
        QVERIFY(own);
        QCOMPARE(own->text(), window.Action("a_addfav")->text());
        window.Action("a_addfav")->setEnabled(true);
        QVERIFY(own->isEnabled());
        program.Stop();
    }
};

TIDEWELL_UI_TEST(ActionStates_test);

#include "ActionStates_test.moc"
