// The main window's layout and the view state it keeps across starts.
#include "tests/ui/UiTest.h"

#include "ui/main/LayoutStore.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>

#include <map>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Checks that the main window builds its panels and bars and that its view state outlives a
// restart. The first test drives LayoutStore alone against an in-memory registry; the others start
// a whole Program of their own, so no test depends on another. In those, an action or handler
// changes the window, the window's sto takes the new value, and Restart shows whether it came back
// through the registry. After a Restart the window is fetched from program.window again rather
// than kept from before.
class MapRegistry : public IRegistry {
public:
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override
    {
        // Section and name are joined the same way here and in WriteValue, so "Main" and
        // "left_panel" meet at "Main/left_panel".
        auto it = values.find(section + "/" + name);
        // A name that was never written gives nullopt, which stays distinct from a stored empty
        // text.
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    bool WriteValue(const std::string& section, const std::string& name, const std::string& value) override
    {
        // A second write to the same name replaces the first.
        values[section + "/" + name] = value;
        return true;
    }
    // Public so that a test can look at the stored keys, or plant a value without going through a
    // store.
    std::map<std::string, std::string> values;
};

} // namespace

// Qt Test runs each private slot as a test. Q_OBJECT in a .cpp needs the generated .moc included
// after the class, at the end of the file.
class utidewell_layout_test : public QObject {
    Q_OBJECT
private slots:
    void TheStoreKeepsItsValuesUnderMain()
    {
        MapRegistry registry;
        LayoutStore store;
        store.Restore(registry);
        // The registry is still empty, so this and the next two checks read the store's defaults:
        // "1", -1 and an empty text.
        QCOMPARE(store.Value("info_panel"), std::string("1"));
        QCOMPARE(store.Integer("sel_lng"), std::optional<int32_t>(-1));
        QCOMPARE(store.Value("tbvis"), std::string());
        QVERIFY(registry.values.empty());  // reading writes nothing
        store.SetInteger("left_panel", 230);
        store.SetValue("tbvis", "YYYYNYY");
        QVERIFY(store.Save(registry));
        QCOMPARE(registry.values.at("Main/left_panel"), std::string("230"));
        // Nothing here set list_setup, and Save leaves no key for it.
        QVERIFY(!registry.values.count("Main/list_setup"));
        // Planted straight in the map, because SetInteger could not store a text that is no
        // number.
        registry.values["Main/hd_panel"] = "wide";
        // A fresh store holds nothing from the first one, so what it returns has come from the
        // registry.
        LayoutStore next;
        next.Restore(registry);
        QCOMPARE(next.Value("tbvis"), std::string("YYYYNYY"));
        QCOMPARE(next.Integer("hd_panel"), std::nullopt);  // unreadable: the form's own size stays
    }

    void TheWindowHasItsPanelsAndBars()
    {
        Program program;
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        // Plain C strings, so that the same name finds the control and serves as the failure
        // message.
        for (const char* name : {"maindesk", "hd", "hd_panel", "Panel11", "left_panel", "tree_panel", "tvx", "sbinfo",
                                 "info_panel", "idata", "ntb", "search_panel", "dlist", "detail_panel", "msg_header",
                                 "btpanel", "swdetail", "spec_url", "stclock", "stcounts", "pbdownbox", "dpbox"})
            QVERIFY2(window.Control(name), name);
        // isHidden asks about the widget's own state; isVisible would also be false just because a
        // parent is not shown.
        QVERIFY(window.Control("search_panel")->isHidden());
        QVERIFY(window.findChild<QToolBar*>("tbdetail"));
        QCOMPARE(window.Bar(0)->objectName(), QStringLiteral("mainmenu"));
        QCOMPARE(window.Bar(2)->windowTitle(), QStringLiteral("Zdroj"));
        QCOMPARE(window.Bar(1)->iconSize(), QSize(24, 24));
        QCOMPARE(window.Bar(1)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(window.Bar(1)->actions().size(), 4);
        QCOMPARE(window.Action("a_new")->iconText(), QStringLiteral("Zdroj"));
        QVERIFY(window.Menu("poptb")->findChild<QAction*>("vtoolbar4"));
        QVERIFY(window.Menu("TBXSubmenuItem8")->findChild<QAction*>("vvmainmenu"));
        window.ShowListCounts(3, 1);
        // The leading space belongs to the text, and the counts 3 and 1 take different Czech
        // endings.
        QCOMPARE(window.StatusCounts(), QStringLiteral(" 3 položky, 1 nepřečtena"));
    }

    void AHiddenInfoPanelStaysHiddenAtTheNextStart()
    {
        Program program;
        program.Start({"cz"});
        QWidget* info = program.window->Control("info_panel");
        QVERIFY(!info->isHidden());
        program.window->info_panelRightButtonClick();
        QVERIFY(info->isHidden());
        program.Restart({"cz"});
        QVERIFY(program.window->Control("info_panel")->isHidden());
        // The hidden state is stored as "0", against the default "1".
        QCOMPARE(program.window->Registry().ReadValue("Main", "info_panel"), std::optional<std::string>("0"));
        program.window->Action("a_setinfo")->trigger();
        QVERIFY(!program.window->Control("info_panel")->isHidden());
        QCOMPARE(program.window->sto.Value("info_panel"), std::string("1"));
        // A second restart shows that the return to "1" is kept too, and that the earlier "0" does
        // not linger.
        program.Restart({"cz"});
        QVERIFY(!program.window->Control("info_panel")->isHidden());
    }

    void TheInfoTextFillsItsPanelAndStatusPanelsHoldTheirTexts()
    {
        Program program;
        program.Start({"en"});
        program.window->resize(900, 560);
        // Lets the layout settle at the new size before widths are read.
        QApplication::processEvents();
        QWidget* info = program.window->Control("info_panel");
        QWidget* text = program.window->Control("idata");
        QVERIFY(text->width() >= info->contentsRect().width() - 2);
        for (const char* name : {"stclock", "stcounts", "iauto"}) {
            auto* panel = qobject_cast<QLabel*>(program.window->Control(name));
            // Only iauto gets a new text to measure; the other two are given the text they already
            // hold.
            panel->setText(name == std::string("iauto") ? QStringLiteral("Auto") : panel->text());
            QVERIFY2(panel->width() >= panel->fontMetrics().horizontalAdvance(panel->text()), name);
        }
    }

    void SplittersStoreTheirSizesOnlyAfterTheStart()
    {
        Program program;
        // With false the start stops short of the starter timer, which the test fires itself
        // below.
        program.Start({"cz"}, false);
        auto* splitter = program.window->findChild<QSplitter*>("mainsplitter");
        splitter->setSizes({240, 500});
        // setSizes does not emit splitterMoved, so the signal a user's drag would send is emitted
        // by hand.
        emit splitter->splitterMoved(240, 1);
        QCOMPARE(program.window->sto.Value("left_panel"), std::string("0"));
        program.window->starterTimer();
        emit splitter->splitterMoved(240, 1);
        // Compared with the panel's real width, not 240, since the splitter may adjust the sizes
        // it is asked for.
        QCOMPARE(program.window->sto.Integer("left_panel"), std::optional<int32_t>(program.window->Control("left_panel")->width()));
        // An empty optional compares less than any number, so a missing value fails here as well.
        QVERIFY(program.window->sto.Integer("left_panel") > 0);
        program.Exit();
        QVERIFY(program.window->Registry().ReadValue("Main", "left_panel") != std::optional<std::string>("0"));
    }

    void BarsKeepTheirLookAndVisibility()
    {
        Program program;
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        for (size_t i = 0; i < 6; ++i) QVERIFY(!window.Bar(i)->isHidden());
        window.Action("a_bigi")->trigger();
        QCOMPARE(window.Bar(3)->iconSize(), QSize(16, 16));
        // The stored flag is the reverse of the action: a_bigi unchecked gives "1" and 16-pixel
        // icons.
        QCOMPARE(window.sto.Value("smlico"), std::string("1"));
        QAction* item = window.Menu("poptb")->findChild<QAction*>("vtoolbar4");
        item->trigger();
        QVERIFY(window.Bar(4)->isHidden());
        // Index 0 of the text belongs to a_tbdescr, so bar 4 is at index 5: hiding it turns the
        // sixth letter to N.
        QCOMPARE(window.sto.Value("tbvis"), std::string("YYYYYNY"));
        window.Action("a_tbdescr")->trigger();
        QCOMPARE(window.sto.Value("tbvis").substr(0, 1), std::string("N"));
        QCOMPARE(window.Bar(1)->toolButtonStyle(), Qt::ToolButtonIconOnly);
        program.Restart({"cz"});
        Tftidewell& next = *program.window;
        QVERIFY(next.Bar(4)->isHidden());
        // The neighbouring bar must stay, which would catch a shift by one between letters and
        // bars.
        QVERIFY(!next.Bar(3)->isHidden());
        QVERIFY(!next.Action("a_bigi")->isChecked());
        QVERIFY(!next.Action("a_tbdescr")->isChecked());
        QCOMPARE(next.Bar(1)->iconSize(), QSize(16, 16));
        QCOMPARE(next.Bar(1)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }

    void TheTreeMenuHidesWhatDoesNotApply()
    {
        Program program;
        program.Start({"cz"});
        QMenu* menu = program.window->Menu("poptree");
        program.window->poptreePopup();
        // No node focused: nothing to read, no favourite to add or remove.
        QVERIFY(!program.window->Action("a_readall")->isVisible());
        // A QAction's isVisible is its own property, so it can be read without the menu being
        // open.
        QVERIFY(!menu->findChild<QAction*>("addfavcontainer")->isVisible());
        QVERIFY(!menu->findChild<QAction*>("remfavcontainer")->isVisible());
        QVERIFY(!menu->findChild<QAction*>("refronecontainer")->isVisible());
    }

    // A screen reader names each control it reaches: the list's marker cells and their titles,
    // the arrow buttons beside the header, the info panel's menu button and the bars' buttons
    // for what does not fit.
    void EveryControlAScreenReaderReachesHasAName()
    {
        Program program;
        program.Start({"cz"});
        // The first feed in the new database; the items below refer to it as feedid 1 and the tree
        // as R1.
        RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn) VALUES "
               "('Alpha', 'http://127.0.0.1/1', 'Y', 'N', 'F', 2, 1)");
        // a1 is unread, marked and a day newer than a2, which puts it in row 0 for the cell names
        // checked at the end.
        RunSql("INSERT INTO fdata (feedid, tcrc, title, readed, marked, treeid, active, isfav, getdate, author) "
               "VALUES (1, 11, 'a1', 'N', 'Y', 'F', 'Y', 'N', '20261213140512', 'ann')");
        RunSql("INSERT INTO fdata (feedid, tcrc, title, readed, marked, treeid, active, isfav, getdate, author) "
               "VALUES (1, 12, 'a2', 'Y', 'N', 'F', 'Y', 'N', '20261212140512', 'ann')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        // Narrow: the bars cannot show all their buttons.
        window.resize(420, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.FocusTreeNode(window.FindNodeByKind(7, "R1"));
        window.Action("a_reloadlist")->trigger();
        QVERIFY(window.findChild<QWidget*>("info_menu")->isVisible());
        // Qt gives a toolbar's overflow button this object name and shows it only when some
        // buttons do not fit.
        const auto chevronShown = [&] {
            for (size_t i = 0; i < 6; ++i)
                if (window.Bar(i)->findChild<QWidget*>("qt_toolbar_ext_button")->isVisible()) return true;
            return false;
        };
        // Retried, because the bars are laid out as events are processed.
        QTRY_VERIFY(chevronShown());

        QStringList unnamed;
        // A std::function, so that the lambda can call itself by name.
        std::function<void(QAccessibleInterface*, const QString&)> walk = [&](QAccessibleInterface* at,
                                                                              const QString& path) {
            // An invisible element ends the walk for its whole subtree, and a null child is passed
            // over.
            if (!at || at->state().invisible) return;
            static const QSet<QAccessible::Role> controls = {
                QAccessible::Button,       QAccessible::PushButton,   QAccessible::CheckBox,
                QAccessible::RadioButton,  QAccessible::ComboBox,     QAccessible::SpinBox,
                QAccessible::ButtonMenu,   QAccessible::ButtonDropDown, QAccessible::Cell,
                QAccessible::ColumnHeader, QAccessible::PageTab,      QAccessible::TreeItem,
                QAccessible::ListItem};
            // The path gathers object names and hexadecimal roles from the window down, so a
            // warning can locate a control that has no name.
            const QString here = path + '/' + (at->object() ? at->object()->objectName() : QString()) + ':' +
                                 QString::number(at->role(), 16);
            if (controls.contains(at->role()) && at->text(QAccessible::Name).trimmed().isEmpty()) unnamed << here;
            for (int i = 0; i < at->childCount(); ++i) walk(at->child(i), here);
        };
        walk(QAccessible::queryAccessibleInterface(&window), QString());
        // Every unnamed control is printed before the single check fails, so one run lists them
        // all.
        for (const QString& line : unnamed) qWarning("no name: %s", qPrintable(line));
        QVERIFY(unnamed.isEmpty());

        // The marker cells say the item's state.
        QAccessibleTableInterface* list = QAccessible::queryAccessibleInterface(window.dlist())->tableInterface();
        QVERIFY(list);
        QStringList names;
        // The four marker columns of row 0, which is a1.
        for (int column = 0; column < 4; ++column) names << list->cellAt(0, column)->text(QAccessible::Name);
        // "Nepřečteno" follows from a1's readed 'N' and "Označeno" from its marked 'Y'.
        QCOMPARE(names, (QStringList{"Dříve staženo", "Nepřečteno", "Označeno", "Bez náhledu"}));
    }
};

TIDEWELL_UI_TEST(utidewell_layout_test);

#include "utidewell_layout_test.moc"
