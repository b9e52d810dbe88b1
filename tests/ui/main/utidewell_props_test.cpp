// Folder and common properties, the columns dialog and the item properties in the started
// program, over a small tree in the real "MEMORY" engine:
//   F1 News: Alpha, Zeta; F2 Local (in F1): Gamma, Delta; F4 World (in F1): Eps
//   F3 Empty; F5 Parent with F6 Child, no feeds; Beta at the top level.
#include "tests/ui/UiTest.h"

#include "tests/ui/ModalScript.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsList.h"
#include "ui/main/NewsListModel.h"
#include "ui/dialogs/ucolsetup.h"
#include "ui/dialogs/ufoler.h"
#include "ui/dialogs/ugprops.h"
#include "ui/dialogs/umsgdet.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>

#include <sys/stat.h>

using namespace tidewell;
using namespace tidewell::test;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string Value(const std::string& sql)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(sql);
    query.Open();
    return query.Eof() ? std::string("<none>") : query.FieldByName("v")->AsString();
}
std::string FeedValue(int id, const char* field)
{
    return Value("SELECT " + std::string(field) + " AS v FROM feeds WHERE id=" + std::to_string(id));
}
std::string FolderValue(const char* key, const char* field)
{
    return Value("SELECT " + std::string(field) + " AS v FROM cats WHERE treeid='" + key + "'");
}

// Encodes a 16 by 16 picture of one colour as PNG. The tests store these bytes under .ico names,
// so the program has to accept PNG content there. Equal colours give equal bytes, which lets a
// test compare a copied icon with a fresh call.
QByteArray IconBytes(QColor colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class utidewell_props_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;

    Tftidewell& W() { return *program->window; }
    ReaderState& S() { return *program->state; }
    // A missing node ends the run with its key in the message, so callers can use the result
    // without a null check. They look the node up again after each action instead of keeping the
    // pointer.
    TreeNode* Node(const std::string& key)
    {
        TreeNode* node = W().FindNodeByKey(W().RootNode(), key);
        if (node == nullptr) qFatal("no node %s", key.c_str());
        return node;
    }
    // The focus decides what some actions do: a_props opens the folder dialog from the tree but
    // the item properties from the list. The action states are therefore updated last, once the
    // node is chosen and the tree has the focus.
    void FocusTree(const std::string& key)
    {
        W().FocusTreeNode(Node(key));
        W().Action("a_reloadlist")->trigger();
        W().activateWindow();
        QApplication::setActiveWindow(&W());
        W().tvx()->setFocus();
        W().UpdateActionStates();
    }
    // Goes through FocusTree first, so the list is loaded for the node, then waits until the list
    // really has the focus, which may need the event loop to run.
    void FocusList(const std::string& key)
    {
        FocusTree(key);
        W().dlist()->setFocus();
        QTRY_VERIFY(W().dlist()->hasFocus());
    }
    // An own icon is found by the node's key: F1 has its picture in F1.ico in this directory.
    QString IconFile(const char* name) const { return program->folder.filePath("data/Tidewell 2/icons/") + name; }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start({"cz"}, false);
        W().resize(1000, 700);
        // The folder's own values, Y and n.wav, differ from those of its feeds, N and first.wav,
        // so a test can tell which of the two a dialog shows.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, allowpop, snd) VALUES ('F1', 0, 'TOP', 'News', 'Y', 'n.wav')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 1, 'F1', 'Local')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F4', 1, 'F1', 'World')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F3', 0, 'TOP', 'Empty')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, allowpop, snd) VALUES ('F5', 0, 'TOP', 'Parent', 'N', "
               "'own.wav')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F6', 1, 'F5', 'Child')");
        // The order fixes the feed numbers: Alpha 1, Beta 2, Gamma 3, Delta 4, Eps 5, Zeta 6.
        // Everything except Beta lies in F1 or in a folder below it, which is why the tests loop
        // over 1, 3, 4, 5 and 6.
        const char* feeds[][2] = {{"Alpha", "F1"}, {"Beta", "F"}, {"Gamma", "F2"},
                                  {"Delta", "F2"}, {"Eps", "F4"}, {"Zeta", "F1"}};
        for (const auto& [title, folder] : feeds)
            RunSql(std::string("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid, allowpop, snd) "
                               "VALUES ('") +
                   title + "', 'http://x/" + title + "', 'http://x/site%zz', 'Y', 4, 'N', '" + folder +
                   "', 'N', 'first.wav')");
        // The markup in the title and the invalid escape %zz in the link must both reach the
        // properties window unchanged.
        RunSql("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, deleted, author, "
               "pubdate, datalen, active, isfav) VALUES ('1', 'F1', '20261213140512', '<b>x</b>', "
               "'http://x/a%zz', 'text', 'N', 'N', 'N', 'ann', '20261212093000', 1234, 'Y', 'N')");
        // The link is stored with an HTML entity, so the window has to turn &amp; into a plain
        // ampersand. Author and publication date are left empty.
        RunSql("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, deleted, author, "
               "pubdate, datalen, active, isfav) VALUES ('2', 'F', '20261213100000', 'top item', "
               "'http://x/b?x=1&amp;y=2', 'text', 'N', 'N', 'N', '', '', 5, 'Y', 'N')");
        // The icon has to be on disk before starterTimer runs, because the tests expect node F1 to
        // carry its own picture from the start.
        WriteFile(IconFile("F1.ico"), IconBytes(Qt::red));
        W().starterTimer();
    }
    void cleanup() { program.reset(); }

    // ---- Folder properties

    void TheFolderDialogShowsWhatTheFolderHolds()
    {
        FocusTree("F1");
        ModalScript script;
        // The step must be in the script before the action is triggered, because it works the
        // dialog while the trigger is still running. Done() afterwards proves that the dialog
        // really appeared.
        script.Then("Tffolder", [&](QWidget* w) {
            auto* dialog = static_cast<Tffolder*>(w);
            QCOMPARE(dialog->windowTitle(), QString("News - vlastnosti"));
            QCOMPARE(dialog->title()->text(), QString("News"));
            // Counts what lies below the folder at any depth but not the folder itself: F2 and F4,
            // and the five feeds other than Beta. The common properties dialog counts the folder
            // too and shows 3.
            QCOMPARE(dialog->contain()->text(), QString("Složek: 2  Zdrojů: 5"));
            QCOMPARE(dialog->fullpath()->text(), QString("\\News"));
            QCOMPARE(dialog->snd()->text(), QString("n.wav"));
            QVERIFY(dialog->ap()->isChecked());
            QCOMPARE(dialog->IconFile, IconFile("F1.ico"));
            // The dialog sets its help context while it is open, and closing it must bring back 0,
            // as checked after the trigger.
            QCOMPARE(S().CurrentHelpContext, 38);
            dialog->tlcancel()->click();
        });
        W().Action("a_props")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(S().CurrentHelpContext, 0);
    }

    void TheTitleIsWrittenOnlyWhenChanged_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // The stored title differs from the node's, so a rename with the same title shows.
        QTest::newRow("unchanged") << "News" << "Stored";
        QTest::newRow("changed") << "Headlines" << "Headlines";
    }
    void TheTitleIsWrittenOnlyWhenChanged()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // Runs after the tree was loaded, so the node still says News while the row says Stored.
        // If OK wrote an unchanged title, Stored would be overwritten with News.
        RunSql("UPDATE cats SET title='Stored' WHERE treeid='F1'");
        FocusTree("F1");
        ModalScript script;
        script.Then("Tffolder", [&](QWidget* w) {
            auto* dialog = static_cast<Tffolder*>(w);
            dialog->title()->setText(typed);
            // The popup flag and the sound change in both data rows, which shows that they are
            // saved even when the title is not.
            dialog->ap()->setChecked(false);
            dialog->snd()->setText("new.wav");
            dialog->tlok()->click();
        });
        W().Action("a_props")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(Q(FolderValue("F1", "title")), stored);
        QCOMPARE(Q(Node("F1")->Data.Caption), typed);
        QCOMPARE(FolderValue("F1", "allowpop"), std::string("N"));
        QCOMPARE(FolderValue("F1", "snd"), std::string("new.wav"));
    }

    void TheDefaultIconDeletesTheFolderIcon()
    {
        // Checked before the dialog opens, so the folder picture found afterwards is known to come
        // from the reset.
        QCOMPARE(Node("F1")->Data.ImageIndex, int32_t(PictureOwnIcon));
        FocusTree("F1");
        ModalScript script;
        script.Then("Tffolder", [&](QWidget* w) {
            auto* dialog = static_cast<Tffolder*>(w);
            dialog->defico()->click();
            // Here the icon is only cleared in the dialog. After OK the file must be gone, the
            // node must show the standard folder pictures and the tree's icon store must have no
            // entry for F1.
            QVERIFY(dialog->IconFile.isEmpty());
            dialog->tlok()->click();
        });
        W().Action("a_props")->trigger();
        QVERIFY(script.Done());
        QVERIFY(!QFile::exists(IconFile("F1.ico")));
        QCOMPARE(Node("F1")->Data.ImageIndex, int32_t(PictureFolder));
        QCOMPARE(Node("F1")->Data.SelectedIndex, int32_t(PictureFolderOpen));
        QVERIFY(!W().Tree().Icons.Has("F1"));
    }

    void AChosenIconIsCopiedAndTheChosenFileStays()
    {
        const QString chosen = program->folder.filePath("mine/chosen.ico");
        WriteFile(chosen, IconBytes(Qt::blue));
        // The next file choice is answered with this path, so the click on chicon needs no real
        // file dialog.
        program->dialogs.Files = {chosen};
        FocusTree("F3");
        ModalScript script;
        script.Then("Tffolder", [&](QWidget* w) {
            auto* dialog = static_cast<Tffolder*>(w);
            dialog->chicon()->click();
            // Until OK the dialog refers to the chosen file itself. The copy named after the
            // node's key is expected once the dialog is confirmed.
            QCOMPARE(dialog->IconFile, chosen);
            dialog->tlok()->click();
        });
        W().Action("a_props")->trigger();
        QVERIFY(script.Done());
        QVERIFY(QFile::exists(chosen));
        // The copy must match byte for byte, so the picture is not encoded again on the way.
        QCOMPARE(Bytes(IconFile("F3.ico")), IconBytes(Qt::blue));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(IconFile("F3.ico")).constData(), &info), 0);
        // The mask leaves only the permission bits: the copy may be read and written by its owner
        // and by nobody else.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(Node("F3")->Data.ImageIndex, int32_t(PictureOwnIcon));
        QCOMPARE(W().Tree().Icons.Icon("F3").pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));

        // A file that is no picture leaves the default.
        const QString junk = program->folder.filePath("mine/junk.ico");
        WriteFile(junk, "not a picture");
        program->dialogs.Files = {junk};
        // Offscreen, the focus does not come back to the tree when a dialog closes.
        FocusTree("F3");
        ModalScript again;
        again.Then("Tffolder", [&](QWidget* w) {
            auto* dialog = static_cast<Tffolder*>(w);
            dialog->chicon()->click();
            // F3 has its own icon by now, yet choosing an unreadable picture still empties the
            // field instead of keeping the earlier path.
            QVERIFY(dialog->IconFile.isEmpty());
            dialog->tlcancel()->click();
        });
        W().Action("a_props")->trigger();
        QVERIFY(again.Done());
    }

    // ---- Common properties

    void AFolderWithoutFeedsStartsWithItsOwnValues()
    {
        FocusTree("F5");
        ModalScript script;
        script.Then("Tfgprops", [&](QWidget* w) {
            auto* dialog = static_cast<Tfgprops*>(w);
            // The count includes the folder itself: F5 and its child F6.
            QCOMPARE(dialog->foldercount()->text(), QString("2"));
            QCOMPARE(dialog->feedcount()->text(), QString("0"));
            QVERIFY(!dialog->dperiod()->isEnabled());
            // An index of -1 means that nothing is selected. With no feed below the folder there
            // is no refresh class to show or change.
            QCOMPARE(dialog->dperiod()->currentIndex(), -1);
            QVERIFY(!dialog->ap()->isChecked());
            QCOMPARE(dialog->snd()->text(), QString("own.wav"));
            // The three labels mark changed properties, so they stay hidden while the dialog still
            // holds its starting values.
            QVERIFY(dialog->lbap()->isHidden() && dialog->lbsnd()->isHidden() && dialog->lbdperiod()->isHidden());
            QCOMPARE(S().CurrentHelpContext, 45);
            dialog->tlok()->click();
        });
        W().Action("a_gprops")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(FolderValue("F5", "snd"), std::string("own.wav"));
    }

    // In each row at most one property is changed, and the test then checks that the others keep
    // their stored values in every feed and folder.
    void OnlyChangedPropertiesAreWrittenBelowTheFolder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << "";
        QTest::newRow("refresh class") << "dperiod";
        QTest::newRow("sound") << "snd";
    }
    void OnlyChangedPropertiesAreWrittenBelowTheFolder()
    {
        QFETCH(QString, change);
        FocusTree("F1");
        ModalScript script;
        script.Then("Tfgprops", [&](QWidget* w) {
            auto* dialog = static_cast<Tfgprops*>(w);
            // The first feed's values.
            QCOMPARE(dialog->feedcount()->text(), QString("5"));
            QCOMPARE(dialog->foldercount()->text(), QString("3"));
            // The position in the box equals the stored dperiod: 4 from the feed shows as index 4,
            // and index 7 is later stored as 7.
            QCOMPARE(dialog->dperiod()->currentIndex(), 4);
            // The starting values come from feed 1, not from the folder, whose own sound is n.wav
            // and whose popup flag is Y.
            QCOMPARE(dialog->snd()->text(), QString("first.wav"));
            QVERIFY(!dialog->ap()->isChecked());
            if (change == "dperiod") dialog->dperiod()->setCurrentIndex(7);
            if (change == "snd") dialog->snd()->setText("all.wav");
            // A label appears as soon as its property differs from the starting value, before OK
            // is pressed.
            QCOMPARE(dialog->lbdperiod()->isVisible(), change == "dperiod");
            QCOMPARE(dialog->lbsnd()->isVisible(), change == "snd");
            dialog->tlok()->click();
        });
        W().Action("a_gprops")->trigger();
        QVERIFY(script.Done());
        for (int id : {1, 3, 4, 5, 6}) {
            QCOMPARE(FeedValue(id, "dperiod"), std::string(change == "dperiod" ? "7" : "4"));
            QCOMPARE(FeedValue(id, "snd"), std::string(change == "snd" ? "all.wav" : "first.wav"));
            QCOMPARE(FeedValue(id, "allowpop"), std::string("N"));
        }
        QCOMPARE(FeedValue(2, "dperiod"), std::string("4"));
        QCOMPARE(FeedValue(2, "snd"), std::string("first.wav"));
        // A changed sound reaches the folder and both subfolders. Otherwise F1 keeps n.wav, and F2
        // and F4 read back as empty because their rows were inserted without a sound.
        for (const char* key : {"F1", "F2", "F4"})
            QCOMPARE(FolderValue(key, "snd"),
                     change == "snd" ? std::string("all.wav") : (key == std::string("F1") ? "n.wav" : ""));
        // The dialog showed the flag unchecked, taken from the first feed. If unchanged properties
        // were written as well, this Y would have become N.
        QCOMPARE(FolderValue("F1", "allowpop"), std::string("Y"));
        QCOMPARE(FolderValue("F3", "snd"), std::string(""));
        QCOMPARE(FolderValue("F5", "snd"), std::string("own.wav"));
    }

    void TheFoldersRootReachesEveryRow()
    {
        FocusTree("F");
        ModalScript script;
        script.Then("Tfgprops", [&](QWidget* w) {
            auto* dialog = static_cast<Tfgprops*>(w);
            // The root also covers Beta, which lies in no folder, so all six feeds are counted.
            QCOMPARE(dialog->feedcount()->text(), QString("6"));
            dialog->ap()->setChecked(true);
            dialog->tlok()->click();
        });
        W().Action("a_gprops")->trigger();
        QVERIFY(script.Done());
        // The argument is the text after FROM, so it can carry a condition. The next check expects
        // all six folders, F1 to F6, to be reached as well.
        QCOMPARE(CountOf("feeds WHERE allowpop='Y'"), int64_t(6));
        QCOMPARE(CountOf("cats WHERE allowpop='Y'"), int64_t(6));
    }

    void AFailingStatementIsLoggedAndTheEarlierOnesStay()
    {
        FocusTree("F1");
        // The folders' table goes away: the feeds' statements run, the first folder statement fails.
        W().dm()->cats.Close();
        DropTable("cats");
        ModalScript script;
        script.Then("Tfgprops", [&](QWidget* w) {
            auto* dialog = static_cast<Tfgprops*>(w);
            dialog->ap()->setChecked(true);
            dialog->snd()->setText("all.wav");
            dialog->tlok()->click();
        });
        W().Action("a_gprops")->trigger();
        QVERIFY(script.Done());
        // The feed updates are not undone when the folder statement fails: both changed properties
        // are stored.
        QCOMPARE(FeedValue(1, "allowpop"), std::string("Y"));
        QCOMPARE(FeedValue(1, "snd"), std::string("all.wav"));
        QVERIFY(!program->dialogs.Boxes.empty());
        QVERIFY(program->LogTexts().back().startsWith("[ERROR] Chyba při aktualizaci společných vlastností!\r\r"));
        QCOMPARE(program->dialogs.Boxes.back().Kind, MsgDlgType::Error);
    }

    // From the feed list, x and -1 are dropped and 3, 7 and 12 stay. A folder key must be F
    // followed by digits only, with or without quotes, so F3 and F12 pass, while F7x, TOP, a bare
    // F and the text with an inner quote are dropped.
    void GroupRowsTakeOnlyNumbersAndFolderKeys()
    {
        const GroupRows rows = GroupRowsOf(false, "3,x,7,-1,12", "'F3','F7x','TOP','F',F12,'F1'' OR 1=1'");
        QCOMPARE(rows.FeedIds, (std::vector<int32_t>{3, 7, 12}));
        QCOMPARE(rows.FolderKeys, (std::vector<std::string>{"F3", "F12"}));
        QVERIFY(!rows.Every);
    }

    // ---- Columns

    void CommonColumnsOnAFeedOnlyOpenTheColumnsDialog()
    {
        FocusTree("R1");
        // The action's data tells the two cases apart: 1 on a feed, 0 on a folder.
        QCOMPARE(W().Action("a_gcols")->data().toInt(), 1);
        ModalScript script;
        script.Then("Tfcolsetup", [&](QWidget* w) {
            auto* dialog = static_cast<Tfcolsetup*>(w);
            dialog->shgrid()->setChecked(true);
            dialog->tlok()->click();
        });
        W().Action("a_gcols")->trigger();
        QVERIFY(script.Done());
        // The layout holds the sort field, its direction, the stripes flag, the grid flag and then
        // the columns as number|width. Checking shgrid sets the fourth part, and 4|100 is column 4
        // with a width of 100.
        QCOMPARE(FeedValue(1, "fil"), std::string("getdate]DESC]N]Y]1|220;2|100;4|100;3|100;"));
        for (int id : {2, 3, 6}) QCOMPARE(FeedValue(id, "fil"), std::string(""));
        QCOMPARE(FolderValue("F1", "fil"), std::string(""));
    }

    void CommonColumnsOnAFolderCopyAConfirmedLayoutBelowIt_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void CommonColumnsOnAFolderCopyAConfirmedLayoutBelowIt()
    {
        QFETCH(bool, confirm);
        FocusTree("F1");
        QCOMPARE(W().Action("a_gcols")->data().toInt(), 0);
        ModalScript script;
        script.Then("Tfcolsetup", [&](QWidget* w) {
            auto* dialog = static_cast<Tfcolsetup*>(w);
            dialog->shstripes()->setChecked(true);
            dialog->list()->setCurrentRow(3);  // author
            // Removes the author, column 3, so the layout expected below ends with 4|100 and has
            // no 3|100.
            dialog->tldel()->click();
            (confirm ? dialog->tlok() : dialog->tlcancel())->click();
        });
        W().Action("a_gcols")->trigger();
        QVERIFY(script.Done());
        // Checking shstripes sets the third part of the layout to Y. A cancelled dialog leaves the
        // layout empty in every row below the folder.
        const std::string layout = confirm ? "getdate]DESC]Y]N]1|220;2|100;4|100;" : "";
        for (int id : {1, 3, 4, 5, 6}) QCOMPARE(FeedValue(id, "fil"), layout);
        for (const char* key : {"F1", "F2", "F4"}) QCOMPARE(FolderValue(key, "fil"), layout);
        QCOMPARE(FeedValue(2, "fil"), std::string(""));
        QCOMPARE(FolderValue("F3", "fil"), std::string(""));
        // The tag is 1 once the folder has a confirmed layout and stays 0 after a cancel.
        QCOMPARE(W().SetcolTag(), confirm ? 1 : 0);
    }

    void TheColumnsDialogKeepsItsListsApart()
    {
        FocusTree("R1");
        ModalScript script;
        script.Then("Tfcolsetup", [&](QWidget* w) {
            auto* dialog = static_cast<Tfcolsetup*>(w);
            QListWidget* av = dialog->av();
            QListWidget* list = dialog->list();
            // Reads the field names behind the entries, since the visible texts are translated, as
            // in Titulek for title.
            const auto fields = [](QListWidget* l) {
                QStringList out;
                for (int i = 0; i < l->count(); ++i) out << Tfcolsetup::EntryField(l, i);
                return out;
            };
            QCOMPARE(fields(list), (QStringList{"title", "getdate", "feedid", "author"}));
            QCOMPARE(fields(av), (QStringList{"treeid", "pubdate", "link", "datalen", "dcsubject"}));
            QCOMPARE(list->item(0)->text(), QString("Titulek"));
            // Up on the first and down on the last entry change nothing.
            list->setCurrentRow(0);
            dialog->tlup()->click();
            list->setCurrentRow(3);
            dialog->tldown()->click();
            QCOMPARE(fields(list), (QStringList{"title", "getdate", "feedid", "author"}));
            list->setCurrentRow(1);
            dialog->tldown()->click();
            QCOMPARE(fields(list), (QStringList{"title", "feedid", "getdate", "author"}));
            // The selection moves down with the entry, so repeated clicks keep moving the same
            // column.
            QCOMPARE(list->currentRow(), 2);
            // Adding moves the entry across; the lists never share a field.
            for (const char* field : {"datalen", "link", "dcsubject"}) {
                // The row is looked up by name each time, because every added entry leaves the
                // list and shifts the rows after it.
                av->setCurrentRow(int(fields(av).indexOf(field)));
                dialog->tladd()->click();
            }
            QCOMPARE(fields(av), (QStringList{"treeid", "pubdate"}));
            for (const QString& field : fields(list)) QVERIFY(!Tfcolsetup::ExistInTV(av, field));
            // A width that is no number becomes 50, one below 10 becomes 10.
            list->item(0)->setData(Qt::UserRole, "title|abc");
            list->item(1)->setData(Qt::UserRole, "feedid|5");
            dialog->tlok()->click();
        });
        W().Action("a_setcol")->trigger();
        QVERIFY(script.Done());
        // Traced from the entries: title has abc and gets 50, feedid has 5 and gets 10, getdate
        // and author keep 100. The added datalen, link and dcsubject come with 60, 220 and 100.
        const std::vector<ListColumn> expected = {{1, 50}, {4, 10}, {2, 100}, {3, 100}, {8, 60}, {7, 220}, {9, 100}};
        QVERIFY(W().ListModel()->Columns() == expected);
        QCOMPARE(W().dm()->GetFeedLayout(1), std::string("getdate]DESC]N]N]1|50;4|10;2|100;3|100;8|60;7|220;9|100;"));
        NewsListModel& model = *W().ListModel();
        // The model puts its marker columns before those of the layout, so an offset of 4 is the
        // fifth layout column, datalen, whose numbers are aligned to the right.
        QCOMPARE(model.data(model.index(0, MarkerColumns + 4), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 int(Qt::AlignRight));
        // Links and categories do not sort.
        QHeaderView* header = W().dlist()->horizontalHeader();
        // Offsets 5 and 6 are link and dcsubject. Asking to sort by either must send the indicator
        // back to offset 2, getdate, the current sort column.
        for (int column : {MarkerColumns + 5, MarkerColumns + 6}) {
            header->setSortIndicator(column, Qt::AscendingOrder);
            QCOMPARE(header->sortIndicatorSection(), MarkerColumns + 2);
        }
    }

    // Text that is no number gives 50, while a number below 10 is raised to 10. So -40 gives 10
    // and not 50, because it does parse.
    void ColumnWidths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("number") << "120" << 120;
        QTest::newRow("no number") << "abc" << 50;
        QTest::newRow("empty") << "" << 50;
        QTest::newRow("too narrow") << "5" << 10;
        QTest::newRow("negative") << "-40" << 10;
    }
    void ColumnWidths()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QCOMPARE(ColumnEntryWidth(text), width);
    }

    // ---- Item properties

    void TheItemPropertiesShowTheCurrentItemAsPlainText()
    {
        FocusList("R1");
        ModalScript script;
        QStringList seen;
        script.Then("Tfmsgdet", [&](QWidget* w) {
            auto* window = static_cast<Tfmsgdet*>(w);
            for (const char* name : {"lb_src", "lb_url2", "lb_title", "lb_url", "lb_author", "lb_folder", "lb_getdate",
                                     "lb_pubdate", "lb_datalen"}) {
                // Plain text format keeps the label from reading <b>x</b> as markup, so the title
                // appears with its tags.
                QCOMPARE(window->Label(name)->textFormat(), Qt::PlainText);
                seen << window->Label(name)->text();
            }
            window->reject();
        });
        W().Action("a_props")->trigger();
        QVERIFY(script.Done());
        const QString got = Q(FormatStampWeekday(S(), "20261213140512").value());
        const QString published = Q(FormatStampWeekday(S(), "20261212093000").value());
        // The values follow the order of the label names above, from the feed's title and site
        // link to the item's size.
        QCOMPARE(seen, (QStringList{"Alpha", "http://x/site%zz", "<b>x</b>", "http://x/a%zz", "ann", "News", got,
                                    published, "1234 bajtů"}));
    }

    void ItemProperties_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("link");
        QTest::newRow("top-level feed") << "2" << "kořenová složka" << "http://x/b?x=1&y=2";
        QTest::newRow("missing item") << "999999" << "" << "";
        QTest::newRow("no number") << "abc" << "" << "";
    }
    void ItemProperties()
    {
        QFETCH(QString, id);
        QFETCH(QString, folder);
        QFETCH(QString, link);
        Tfmsgdet& window = W().fmsgdet();
        // Item 1 is shown first so that every label holds text. Only then can the test see that a
        // missing item clears them.
        window.MessageId = "1";
        window.FormShow();
        QCOMPARE(window.Label("lb_title")->text(), QString("<b>x</b>"));
        // The row named 2 stands for the top-level item, whose real number is looked up by title.
        // The other two values are used as they are.
        window.MessageId = id == "2" ? Q(Value("SELECT id AS v FROM fdata WHERE title='top item'")) : id;
        window.FormShow();
        QCOMPARE(window.Label("lb_folder")->text(), folder);
        QCOMPARE(window.Label("lb_url")->text(), link);
        // An empty folder text marks the rows without an item. An item of a top-level feed shows
        // the name of the root folder instead.
        if (folder.isEmpty()) {
            for (const char* name : {"lb_src", "lb_title", "lb_author", "lb_datalen", "lb_url2"})
                QVERIFY2(window.Label(name)->text().isEmpty(), name);
            // The stored links are cleared along with the labels, so no link of the item shown
            // before remains in the window.
            QVERIFY(window.ItemLink.empty() && window.FeedLink.empty());
        }
    }

private:
    // Asks whether the table exists first, so the call does nothing when there is no table of that
    // name.
    static void DropTable(const char* name)
    {
        vellum::TVellumTable probe;
        probe.SetTableName(name);
        if (probe.Exists()) probe.DeleteTable();
    }
};

TIDEWELL_UI_TEST(utidewell_props_test);
#include "utidewell_props_test.moc"
