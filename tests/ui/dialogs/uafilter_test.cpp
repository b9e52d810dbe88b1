// The filter editor over the program: numbers, switching, keywords and options published to the
// workers at once, the feeds that use a filter, and filters.dat written when it closes.
#include "tests/ui/UiTest.h"

#include "ui/dialogs/uafilter.h"
#include "ui_uafilter.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Only the number, title, switch and Occurs are set; the rest keeps what TFilter starts with. The
// default is an inactive filter, so a test that needs a ticked one says so, as with Filter(1,
// "Jedna", true).
TFilter Filter(int32_t fid, const std::string& title, bool active = false)
{
    TFilter filter;
    filter.Fid = fid;
    filter.Title = title;
    filter.Active = active;
    filter.Occurs = true;
    return filter;
}

// Replaces the program's whole filter set with a new constant one instead of changing the current
// one. The tests call it before FormActivate, so the editor opens on these filters and works out
// its free number from them.
void Publish(ReaderState& state, std::vector<TFilter> filters)
{
    state.PublishFilters(std::make_shared<const TFilterSet>(std::move(filters)));
}

// Finds a line by its whole title, not by a part of it. With two equal titles the first line wins,
// and nullptr means the list shows no such filter. The line belongs to the list, so look it up
// again after a step that may rebuild the list.
QTreeWidgetItem* LineOf(Tfafilter& editor, const QString& title)
{
    const auto found = editor.Form().list->findItems(title, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
}

// Goes the way a user does: plus opens the title box, the text enables ok, and ok stores the
// filter and makes it the current line. The order matters, because a click on a disabled button
// does nothing.
void AddWithTitle(Tfafilter& editor, const QString& title)
{
    editor.Form().plus->click();
    editor.Form().ftitle->setText(title);
    editor.Form().ok->click();
}

} // namespace

// Each test starts a Program of its own, so neither the filters nor filters.dat carry over.
// FormActivate is called directly, which fills the form without showing the window. The tests then
// work the form's widgets and compare with the set in program.state, which shows that an edit was
// published and not only displayed. They end with reject, the step that writes the file.
class uafilter_test : public QObject {
    Q_OBJECT
private slots:
    void NewFilterTakesTheFirstFreeNumberAndIsInactiveUntilTicked()
    {
        Program program;
        program.Start({"cz"});
        QVERIFY(program.window->Action("a_setfilter")->shortcuts().contains(QKeySequence("Ctrl+T")));
        // Numbers 1 and 3 are taken, so the first gap is 2, not 4. A count of the filters plus one
        // would give 3, which is already used.
        Publish(*program.state, {Filter(1, "Jedna", true), Filter(3, "Tři")});
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        QCOMPARE(editor.GetFid(), 2);

        editor.Form().plus->click();
        QVERIFY(!editor.Form().ok->isEnabled());
        // While the title box is open the list is locked, so the selection cannot move away in the
        // middle of an edit.
        QVERIFY(!editor.Form().list->isEnabled());
        // Typed spaces do not count as a title, so ok stays disabled as it is for an empty box.
        QTest::keyClicks(editor.Form().ftitle, "   ");
        QVERIFY(!editor.Form().ok->isEnabled());
        editor.Form().ftitle->clear();
        editor.Form().ftitle->setText("Nový");
        editor.Form().ok->click();

        // Read from the published set, not from the editor's own list, so this fails if ok changes
        // only the form.
        const TFilter* made = program.state->Filters()->FilterSlots(2);
        QVERIFY(made);
        QCOMPARE(made->Title, std::string("Nový"));
        QVERIFY(!made->Active);
        QVERIFY(made->Occurs);
        QVERIFY(made->Keywords.empty());
        QCOMPARE(made->Reserved, -1);
        // The newest filter stands first, so it is written first.
        QCOMPARE(editor.Filters().front().Fid, 2);
        QTreeWidgetItem* line = LineOf(editor, "Nový");
        QVERIFY(line);
        QCOMPARE(editor.Form().list->currentItem(), line);
        QCOMPARE(line->checkState(0), Qt::Unchecked);

        // Ticking the line is enough to publish the switch: no button is pressed and the editor is
        // still open. The filter is looked up again afterwards, because the pointer taken above
        // belongs to the earlier lookup.
        line->setCheckState(0, Qt::Checked);
        QVERIFY(program.state->Filters()->FilterSlots(2)->Active);
        LineOf(editor, "Jedna")->setCheckState(0, Qt::Unchecked);
        QVERIFY(!program.state->Filters()->FilterSlots(1)->Active);
        editor.reject();
    }

    void WithAllNumbersTakenAddDoesNothing()
    {
        Program program;
        program.Start({"cz"});
        std::vector<TFilter> filters;
        // Fills each number from 1 to MaxFilters, which leaves no gap for a new filter.
        for (int32_t fid = 1; fid <= MaxFilters; ++fid) filters.push_back(Filter(fid, "F" + std::to_string(fid)));
        Publish(*program.state, filters);
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        // -1 stands for no free number.
        QCOMPARE(editor.GetFid(), -1);
        // The click must leave the form as it was: had the title box opened, it would be enabled
        // and the list locked, and the new filter would have no number to go under.
        editor.Form().plus->click();
        QVERIFY(!editor.Form().ftitle->isEnabled());
        QVERIFY(editor.Form().list->isEnabled());
        QCOMPARE(editor.Form().list->topLevelItemCount(), MaxFilters);
        editor.reject();
    }

    void KeywordsAndOptionsActAtOnceAndTheFileIsWrittenOnClose()
    {
        Program program;
        program.Start({"cz"});
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        // Without a filter there is nothing the options could apply to, so the heading says that
        // none is set and the option pages are disabled until the first one is added.
        QCOMPARE(editor.Form().title->text(), QString::fromStdString(program.state->Texts.Text("filternotset")));
        QVERIFY(!editor.Form().tbc->isEnabled());
        AddWithTitle(editor, "Daně");
        // The filter added last becomes the current one, so the keywords below go to "Sport" and
        // not to "Daně".
        AddWithTitle(editor, "Sport");
        QVERIFY(editor.Form().tbc->isEnabled());

        // Keywords of the selected filter ("Sport").
        for (const char* word : {"fotbal", "hokej"}) {
            // Each keyword needs its own round of plusw, text and okw, and the filter list is
            // locked meanwhile, so the word cannot land in another filter.
            editor.Form().plusw->click();
            QVERIFY(!editor.Form().list->isEnabled());
            QTest::keyClicks(editor.Form().wtitle, word);
            editor.Form().okw->click();
        }
        // The line carries the filter's number in its user data. The number stays the same when
        // the title changes, so it still finds the filter after the renaming below.
        const int32_t sport = editor.Form().list->currentItem()->data(0, Qt::UserRole).toInt();
        // Each keyword is followed by a semicolon, the last one too: two words give
        // "fotbal;hokej;".
        QCOMPARE(program.state->Filters()->FilterSlots(sport)->Keywords, std::string("fotbal;hokej;"));
        editor.Form().listw->setCurrentRow(0);
        editor.Form().modiw->click();
        // The old word is preselected, so typing replaces it instead of adding to it.
        QCOMPARE(editor.Form().wtitle->selectedText(), QString("fotbal"));
        editor.Form().wtitle->setText("tenis");
        editor.Form().okw->click();
        // After the change the rows are "tenis" and "hokej", so deleting row 1 leaves "tenis;".
        editor.Form().listw->setCurrentRow(1);
        editor.Form().delw->click();
        QCOMPARE(program.state->Filters()->FilterSlots(sport)->Keywords, std::string("tenis;"));

        editor.Form().no->click();
        editor.Form().automark->click();
        // The quotes around a pasted path are taken off both in the stored filter and in the box,
        // so the two agree.
        editor.Form().sname->setText("\"/tmp/zvuk.wav\"");
        // Fetched after the three edits, so one lookup shows that none of them undid another.
        const TFilter* stored = program.state->Filters()->FilterSlots(sport);
        QVERIFY(!stored->Occurs);
        QVERIFY(stored->AutoMark);
        QCOMPARE(stored->SoundFile, std::string("/tmp/zvuk.wav"));
        QCOMPARE(editor.Form().sname->text(), QString("/tmp/zvuk.wav"));

        // Renaming.
        editor.Form().modi->click();
        QCOMPARE(editor.Form().ftitle->selectedText(), QString("Sport"));
        // Renaming keeps the number, so the filter stays in its place and keeps what refers to it
        // by number.
        editor.Form().ftitle->setText("Sporty");
        editor.Form().ok->click();
        QCOMPARE(program.state->Filters()->FilterSlots(sport)->Title, std::string("Sporty"));

        // Closing writes the file; the edits before it were published without being read back from
        // disk here.
        editor.reject();
        QFile file(program.DataFile("filters.dat"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3);  // two lines and the empty rest after the last LF
        QCOMPARE(lines[0].size(), qsizetype(FilterLineBytes + 1));
        // The newest filter is written first, so "Sporty" comes before "Daně". The second check
        // stops before the "ě" and so does not depend on how that letter is encoded.
        QVERIFY(lines[0].startsWith("NSporty"));
        QVERIFY(lines[1].startsWith("NDan"));
        QCOMPARE(program.state->CurrentHelpContext, 0);
    }

    // Enter ends the edit of the box it is typed in; the dialog's default button ("Add filter")
    // must not take the key as well.
    void EnterInAnEditBoxNeverAddsAFilter()
    {
        Program program;
        program.Start({"cz"});
        Publish(*program.state, {Filter(1, "Jedna")});
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        // Shown here, unlike in the other tests, because the test is about keyboard focus and
        // about a key that could travel on from the box to the dialog.
        editor.show();
        Ui::Tfafilter& form = editor.Form();
        struct Case {
            const char* what;
            QAbstractButton* opens;  // nullptr: the box is always open
            QLineEdit* box;
            const char* typed;
            int page;        // of tbc
            size_t filters;  // after Enter
            std::string keywords;
        };
        // The cases build on each other, so their order matters. The first adds "Dva" and selects
        // it, the second renames it to "Tri", the third gives it the keyword, and the last must
        // leave that keyword alone. The filter count goes from 1 to 2 in the first case and then
        // stays.
        const Case cases[] = {
            {"new filter", form.plus, form.ftitle, "Dva", 0, 2, ""},
            {"rename", form.modi, form.ftitle, "Tri", 0, 2, ""},
            {"keyword", form.plusw, form.wtitle, "slovo", 0, 2, "slovo;"},
            {"mail address", nullptr, form.email, "a@b.cz", 1, 2, "slovo;"},
        };
        for (const Case& c : cases) {
            form.tbc->setCurrentIndex(c.page);
            if (c.opens) {
                // click() alone does not move the focus as a mouse click would, so the button gets
                // it first.
                c.opens->setFocus();
                c.opens->click();
            }
            c.box->setFocus();
            // Typing then replaces the old content; without this the rename would give "DvaTri" or
            // similar.
            c.box->selectAll();
            QTest::keyClicks(c.box, c.typed);
            QTest::keyClick(c.box, Qt::Key_Return);
            QVERIFY2(!form.ftitle->isEnabled(), c.what);
            QVERIFY2(!form.wtitle->isEnabled(), c.what);
            // Had Enter also pressed plus, a new title box would be open and the list locked.
            QVERIFY2(form.plus->isEnabled() && form.list->isEnabled(), c.what);
            QCOMPARE(editor.Filters().size(), c.filters);
            const int32_t selected = form.list->currentItem()->data(0, Qt::UserRole).toInt();
            QCOMPARE(program.state->Filters()->FilterSlots(selected)->Keywords, c.keywords);
        }
        QVERIFY(LineOf(editor, "Tri"));
        QVERIFY(editor.isVisible());
        editor.reject();
    }

    void FeedsOfAFilterAreGivenTakenAndDroppedWithIt()
    {
        Program program;
        program.Start({"cz"});
        for (int i = 1; i <= 2; ++i) {
            RunSql("INSERT INTO feeds (title, url, active, isfav, treeid) VALUES ('Zdroj " + std::to_string(i) +
                   "', 'http://127.0.0.1/" + std::to_string(i) + "', 'Y', 'N', 'F')");
            // The row is inserted past the program, so the title is handed to dm() as well; the
            // editor's feed list shows feeds by title.
            program.window->dm()->SetFeedTitle(i, "Zdroj " + std::to_string(i));
        }
        Publish(*program.state, {Filter(4, "Čtyři"), Filter(5, "Pět")});
        // Filter 5 has feed 2 before the editor opens, so the test can see whether work on filter
        // 4 touches it.
        RunSql("INSERT INTO fselect (feedid, fid) VALUES (2, 5)");
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        editor.Form().list->setCurrentItem(LineOf(editor, "Čtyři"));
        editor.Form().aktall->click();
        // One row for each of the two feeds.
        QCOMPARE(CountOf("fselect WHERE fid=4"), int64_t(2));
        QCOMPARE(editor.Form().flist->toPlainText(), QString("[Zdroj 1]; [Zdroj 2]; "));
        editor.Form().deaktall->click();
        QCOMPARE(CountOf("fselect WHERE fid=4"), int64_t(0));
        QCOMPARE(editor.Form().flist->toPlainText(), QString());

        editor.Form().list->setCurrentItem(LineOf(editor, "Pět"));
        // Taking the feeds from filter 4 left the row of filter 5 in place.
        QCOMPARE(editor.Form().flist->toPlainText(), QString("[Zdroj 2]; "));
        editor.Form().del->click();
        // The rows must go with the filter: its number becomes free, and a new filter that took it
        // would otherwise inherit these feeds.
        QCOMPARE(CountOf("fselect"), int64_t(0));
        QVERIFY(!program.state->Filters()->FilterUsed(5));
        QCOMPARE(editor.Form().list->topLevelItemCount(), 1);
        editor.reject();
    }

    void AFailedWriteKeepsTheFiltersAndSaysSo()
    {
        Program program;
        program.Start({"cz"});
        // A folder where the file should be: the rename over it fails.
        QVERIFY(QDir().mkpath(program.DataFile("filters.dat")));
        Publish(*program.state, {Filter(1, "Jedna")});
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        // Counted first, so that only a box shown by the closing is measured.
        const size_t boxes = program.dialogs.Boxes.size();
        editor.reject();
        QCOMPARE(program.dialogs.Boxes.size(), boxes + 1);
        QCOMPARE(program.dialogs.Boxes.back().Text, program.state->Texts.Text("filtersaveerror"));
        // The filters stay in memory although they could not be written, so the running program
        // goes on using them.
        QVERIFY(program.state->Filters()->FilterUsed(1));
        QVERIFY(QFileInfo(program.DataFile("filters.dat")).isDir());
    }

    void PlayingAMissingSoundSaysSo()
    {
        Program program;
        program.Start({"cz"});
        Publish(*program.state, {Filter(1, "Jedna")});
        Tfafilter& editor = *program.window->fafilter();
        editor.FormActivate();
        // Setting the text is enough for the button to use the name; the message repeats it as it
        // was entered.
        editor.Form().sname->setText("nothere.wav");
        editor.Form().sbtn->click();
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("Soubor \"nothere.wav\" nenalezen!"));
        editor.reject();
    }
};

// Q_OBJECT stands in a .cpp here, so the generated moc code has to be included after the class, as
// the next line does.
TIDEWELL_UI_TEST(uafilter_test);
#include "uafilter_test.moc"
