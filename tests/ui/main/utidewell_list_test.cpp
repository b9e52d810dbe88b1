// The news list, the content view and the item commands in the started program, over a small
// fixture of two folders, three feeds and their items in the real "MEMORY" engine.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "reader/PreviewQueue.h"
#include "reader/uPreviewControl.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsList.h"
#include "ui/main/NewsListModel.h"
#include "ui/dialogs/usetup.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Records the addresses the program would open.
class RecordingSpawner : public ISpawner {
public:
    bool Start(const std::vector<std::string>& argv) override
    {
        Started.push_back(argv.back());
        return true;
    }
    std::vector<std::string> Started;
};

struct Item {
    int feed;
    const char* folder;
    const char* title;
    const char* getdate;
    bool unread;
    bool marked = false;
    const char* description = "text";
};

void AddItem(const Item& item)
{
    RunSql(std::string("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, deleted, "
                       "author, pubdate, datalen, active, isfav) VALUES ('") +
           std::to_string(item.feed) + "', '" + item.folder + "', '" + item.getdate + "', " + SqlQuoted(item.title) +
           ", 'http://127.0.0.1/" + std::to_string(item.feed) + "/" + item.getdate + "', '" + item.description +
           "', '" + (item.unread ? "N" : "Y") + "', '" + (item.marked ? "Y" : "N") + "', 'N', 'ann', '" +
           item.getdate + "', 10, 'Y', 'N')");
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

void SetDescription(const char* title, const std::string& description)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(std::string("UPDATE fdata SET description=:d WHERE title='") + title + "'");
    query.Params().ParamByName("d").SetAsMemo(description);
    query.ExecSQL();
}

} // namespace

class utidewell_list_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    RecordingSpawner spawner;

    Tftidewell& W() { return *program->window; }
    NewsListModel& M() { return *W().ListModel(); }
    template <class T> T* C(const char* name) { return W().findChild<T*>(QString::fromLatin1(name)); }

    // Focuses the node of the key in the tree and shows it, as a click on it does.
    void Show(const std::string& key)
    {
        TreeNode* node = W().FindNodeByKind(uint8_t(NodeKindOfKey(key)), key);
        QVERIFY2(node, key.c_str());
        W().FocusTreeNode(node);
        W().Action("a_reloadlist")->trigger();
        QCOMPARE(program->state->CurrentNodeKey, key);
    }
    QStringList Titles()
    {
        QStringList titles;
        for (int row = 0; row < M().Rows(); ++row) titles << Q(M().Row(row)->Title);
        return titles;
    }
    // The titles of the unread items, stored, in order.
    QStringList UnreadTitles()
    {
        QStringList titles;
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT title FROM fdata WHERE readed='N' ORDER BY title");
        query.Open();
        for (; !query.Eof(); query.Next()) titles << Q(query.FieldByName("title")->AsString());
        return titles;
    }
    QString FeedString(int id, const char* field)
    {
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT " + std::string(field) + " AS v FROM feeds WHERE id=" + std::to_string(id));
        query.Open();
        return Q(query.FieldByName("v")->AsString());
    }
    // Whether the list draws the cell's text cut: the cell drawn at its width differs from the
    // same cell drawn wider and cut to that width.
    bool Elided(int row, int column)
    {
        QTableView* view = W().dlist();
        const int width = view->columnWidth(column), height = view->rowHeight(row);
        QStyleOptionViewItem option;
        option.font = view->font();
        option.palette = view->palette();
        const auto drawn = [&](int drawnWidth) {
            QImage image(drawnWidth, height, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            option.rect = QRect(0, 0, drawnWidth, height);
            view->itemDelegate()->paint(&painter, option, M().index(row, column));
            painter.end();
            return image.copy(0, 0, width, height);
        };
        return drawn(width) != drawn(width + 100);
    }
    // Chooses the command in the Edit menu: it is there for the focused control, and runs with the
    // focus where it was, as a window manager keeps it while a menu is open.
    void ChooseInEditMenu(const char* name)
    {
        QAction* action = W().Action(QString::fromLatin1(name));
        QVERIFY2(W().Menu(QStringLiteral("mnedit"))->actions().contains(action), name);
        QVERIFY2(action->isEnabled(), name);
        action->trigger();
    }
    void FocusList()
    {
        W().activateWindow();
        QApplication::setActiveWindow(&W());
        W().dlist()->setFocus();
        QTRY_VERIFY(W().dlist()->hasFocus());
    }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start({"cz"}, false);
        W().resize(1000, 700);
        W().Spawner = &spawner;
        spawner.Started.clear();
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'News')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 2, 'F1', 'Local')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F3', 1, 'TOP', 'Empty')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid, language, encoding) VALUES "
               "('Alpha', 'HTTP://abcdefghijklmnopqrstuvwxy', 'http://alpha.example/', 'Y', 4, 'N', 'F1', 'CS', "
               "'utf-8')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Beta', 'http://beta.example/rss', 'http://beta.example/', 'Y', 4, 'N', 'F')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Gamma', 'http://gamma.example/rss', 'http://gamma.example/', 'Y', 4, 'N', 'F2')");
        AddItem({1, "F1", "a1", "20261213140512", true});
        AddItem({1, "F1", "a2", "20261212093000", false, true});
        AddItem({1, "F1", "it's here", "20261210081500", true});
        AddItem({2, "F", "b1", "20261213100000", true});
        AddItem({2, "F", "b2", "20261211100000", false});
        AddItem({3, "F2", "c1", "20261209100000", true, true});
        RunSql("UPDATE feeds SET cnt=3, cntn=2 WHERE id=1");
        RunSql("UPDATE feeds SET cnt=2, cntn=1 WHERE id=2");
        RunSql("UPDATE feeds SET cnt=1, cntn=1 WHERE id=3");
        W().starterTimer();
        program->state->TodayDate = "20261213";
        program->state->YesterdayDate = "20261212";
    }
    void cleanup() { program.reset(); }

    void ANodeWithoutALayoutShowsTheDefaultColumnsNewestFirst()
    {
        Show("R1");
        QCOMPARE(W().dm()->fdata.IndexName(), std::string("getdate_r"));
        QCOMPARE(Titles(), (QStringList{"a1", "a2", "it's here"}));
        QCOMPARE(M().columnCount(), MarkerColumns + 4);
        QHeaderView* header = W().dlist()->horizontalHeader();
        const std::vector<ListColumn> expected = {{1, 220}, {2, 100}, {4, 100}, {3, 100}};
        QVERIFY(M().Columns() == expected);
        // The title takes the spare width, the date at least its own.
        QVERIFY(header->sectionSize(MarkerColumns) >= 220);
        QVERIFY(header->sectionSize(MarkerColumns + 1) >= 100);
        for (int i = 2; i < 4; ++i) QCOMPARE(header->sectionSize(MarkerColumns + i), expected[size_t(i)].Width);
        QCOMPARE(header->sortIndicatorSection(), MarkerColumns + 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(M().data(M().index(0, MarkerColumns + 1), Qt::DisplayRole).toString(), QString("dnes 14:05"));
        QCOMPARE(M().data(M().index(1, MarkerColumns + 1), Qt::DisplayRole).toString(), QString("včera 09:30"));
        QCOMPARE(M().data(M().index(0, MarkerColumns + 2), Qt::DisplayRole).toString(), QString("Alpha"));
    }

    void SortingByATitleIsStoredForTheNextVisit()
    {
        Show("R1");
        W().dlist()->horizontalHeader()->setSortIndicator(MarkerColumns, Qt::AscendingOrder);  // title
        QCOMPARE(Titles(), (QStringList{"a1", "a2", "it's here"}));
        QCOMPARE(W().dm()->GetFeedLayout(1), std::string("title]ASC]N]N]1|220;2|100;4|100;3|100;"));
        Show("R2");
        QCOMPARE(W().dm()->fdata.IndexName(), std::string("getdate_r"));
        W().dlist()->horizontalHeader()->setSortIndicator(MarkerColumns, Qt::DescendingOrder);
        QCOMPARE(Titles(), (QStringList{"b2", "b1"}));
        Show("R1");
        QCOMPARE(W().dm()->fdata.IndexName(), std::string("title"));
        QCOMPARE(W().dlist()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(W().dlist()->horizontalHeader()->sortIndicatorSection(), MarkerColumns);
        // A link column does not sort: the indicator stays where it was.
        W().dm()->SetFeedLayout(1, "title]ASC]N]N]1|220;7|100;");
        Show("R1");
        W().dlist()->horizontalHeader()->setSortIndicator(MarkerColumns + 1, Qt::AscendingOrder);
        QCOMPARE(W().dlist()->horizontalHeader()->sortIndicatorSection(), MarkerColumns);
        QCOMPARE(W().dm()->GetFeedLayout(1), std::string("title]ASC]N]N]1|220;7|100;"));
    }

    // The items of one fetch share their download time: they come out in the order of their ids
    // (the feed's order) in both directions of a sort, and again after the next start.
    void ItemsOfOneFetchKeepTheirOrderInBothDirectionsAndAfterAStart()
    {
        QStringList ascending;
        for (int i = 1; i <= 200; ++i) {
            const std::string title = "n" + std::to_string(1000 + i);
            AddItem({2, "F", title.c_str(), "20261214080000", i % 2 == 0});
            ascending << Q(title);
        }
        QStringList descending(ascending.rbegin(), ascending.rend());
        const auto fetched = [&] { return Titles().filter(QRegularExpression("^n")); };
        const auto check = [&] {
            Show("R2");
            QHeaderView* header = W().dlist()->horizontalHeader();
            QCOMPARE(fetched(), descending);  // newest first
            header->setSortIndicator(MarkerColumns + 1, Qt::AscendingOrder);
            QCOMPARE(fetched(), ascending);
            header->setSortIndicator(MarkerColumns + 3, Qt::DescendingOrder);  // one author for all
            QCOMPARE(fetched(), descending);
            header->setSortIndicator(MarkerColumns + 3, Qt::AscendingOrder);
            QCOMPARE(fetched(), ascending);
            header->setSortIndicator(MarkerColumns + 1, Qt::DescendingOrder);
            QCOMPARE(fetched(), descending);
        };
        check();
        program->Restart({"cz"});
        check();
    }

    void TheMarkerColumnsKeepTheirPlaces()
    {
        Show("L");
        QHeaderView* header = W().dlist()->horizontalHeader();
        header->moveSection(MarkerColumns + 2, 1);
        QCOMPARE(header->visualIndex(MarkerColumns + 2), MarkerColumns + 2);
        header->moveSection(MarkerColumns + 3, MarkerColumns);
        QCOMPARE(W().dm()->ReadSysValue("columns1"), std::string("getdate]DESC]N]N]3|100;1|220;2|100;4|100;"));
    }

    void AListNarrowerThanItsColumnsStartsAtItsFirstColumn()
    {
        // The window starts small, shows a node with a current row, and is then made larger.
        W().resize(420, 700);
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
        Show("R1");
        QVERIFY(W().CurrentListRow() >= 0);
        QCOMPARE(W().dlist()->columnViewportPosition(0), 0);
        W().resize(1000, 700);
        QCOMPARE(W().dlist()->columnViewportPosition(0), 0);
        Show("L");
        QCOMPARE(W().dlist()->columnViewportPosition(0), 0);
    }

    // The title column takes the width the other columns leave; a date column is never narrower
    // than the dates it shows at the user's font (unread rows bold), also when dragged.
    void TheTitleTakesTheSpareWidthAndDatesShowWhole()
    {
        for (int fontSize : {20, 0}) {  // 0: the system's font
            program->state->ChangeSettings([fontSize](ReaderSettings& s) { s.lifontsize = fontSize; });
            program->Restart({"cz"});
            W().resize(1000, 700);
            W().show();
            QVERIFY(QTest::qWaitForWindowExposed(&W()));
            Show("R1");
            QHeaderView* header = W().dlist()->horizontalHeader();
            const int title = MarkerColumns, date = MarkerColumns + 1;
            QFont bold = W().dlist()->font();
            bold.setBold(true);
            const auto widestDate = [&] {
                int widest = 0;
                QStringList texts = {Q(program->state->Texts.Text("yesterday")) + " 23:58"};
                for (int day = 1; day <= 31; ++day)  // every weekday with one and two digits
                    texts << Q(FormatStampWeekday(*program->state, QString("202512%1235800").arg(day, 2, 10, QChar('0')).toStdString())
                                   .value_or("?"));
                for (int row = 0; row < M().Rows(); ++row) texts << M().index(row, date).data().toString();
                for (const QString& text : texts) widest = std::max(widest, QFontMetrics(bold).horizontalAdvance(text));
                return widest;
            };
            QVERIFY2(widestDate() + 4 <= header->sectionSize(date), qPrintable(QString::number(fontSize)));
            QTRY_COMPARE(header->length(), W().dlist()->viewport()->width());
            QVERIFY(header->sectionSize(title) > 220);
            header->resizeSection(date, 30);
            QVERIFY(widestDate() + 4 <= header->sectionSize(date));
            QCOMPARE(header->length(), W().dlist()->viewport()->width());
            // The layout keeps the title's own width, not the spare width it shows.
            header->setSortIndicator(title, Qt::AscendingOrder);
            QVERIFY(QString::fromStdString(W().dm()->GetFeedLayout(1)).startsWith("title]ASC]N]N]1|220;2|"));
            W().dm()->SetFeedLayout(1, "");
        }
    }

    // Whatever the list's font, a date column shows each of its dates whole: in some fonts digits
    // differ in width, or do once hinted, so a few sample dates do not make the widest.
    void NoDateCellIsElided_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");  // 0: the system's
        QTest::newRow("the system's font") << "" << 0;
        QTest::newRow("the default font") << "Tahoma" << 8;
        QTest::newRow("Nimbus Sans 11") << "Nimbus Sans" << 11;
        QTest::newRow("Nimbus Sans 22") << "Nimbus Sans" << 22;
        QTest::newRow("URW Gothic 6") << "URW Gothic" << 6;
        QTest::newRow("DejaVu Serif 9") << "DejaVu Serif" << 9;
    }
    void NoDateCellIsElided()
    {
        QFETCH(QString, family);
        QFETCH(int, size);
        program->state->ChangeSettings([&](ReaderSettings& s) {
            s.lifont = family.toStdString();
            s.lifontsize = size;
        });
        program->Restart({"en"});
        W().resize(1400, 700);
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
        // 10 to 14 December 2025, today and yesterday, each at times with every digit; unread
        // rows are bold.
        std::vector<std::string> days = {"20251210", "20251211", "20251212", "20251213", "20251214",
                                         program->state->TodayDate, program->state->YesterdayDate};
        for (const std::string& day : days)
            for (const char* time : {"000700", "000000", "111100", "235800", "095900", "174700", "202000", "084800"})
                AddItem({3, "F2", "dated", (day + time).c_str(), true});
        // Both date columns, the publication date's stored narrower than its dates.
        W().dm()->SetFeedLayout(3, "getdate]DESC]N]N]1|220;2|100;6|60;");
        Show("R3");
        QTableView* view = W().dlist();
        for (int date : {MarkerColumns + 1, MarkerColumns + 2}) {
            for (int row = 0; row < M().Rows(); ++row)
                QVERIFY2(!Elided(row, date), qPrintable(M().index(row, date).data().toString() + " in " +
                                                        QString::number(view->columnWidth(date))));
        }
    }

    // A list font set in the settings of a running window widens the date columns at once, and
    // the next node shown keeps them wide enough.
    void TheDateColumnsFollowAFontChangedWhileTheWindowRuns()
    {
        W().resize(1400, 700);
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
        for (const char* time : {"000700", "111100", "235800", "202000"})
            AddItem({3, "F2", "dated", ("20251210" + std::string(time)).c_str(), true});
        W().dm()->SetFeedLayout(3, "getdate]DESC]N]N]1|220;2|60;6|60;");
        Show("R3");
        QTableView* view = W().dlist();
        const int before = view->columnWidth(MarkerColumns + 1);
        ModalScript script;
        script.Then(QStringLiteral("Tfsetup"), [](QWidget* window) {
            auto& dialog = *static_cast<Tfsetup*>(window);
            qobject_cast<QSpinBox*>(dialog.Control("lfontsize"))->setValue(24);
            static_cast<QPushButton*>(dialog.Control("tlok"))->click();
        });
        W().Action("a_setup")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(view->font().pointSize(), 24);
        QVERIFY(view->columnWidth(MarkerColumns + 1) > before);
        const auto noneElided = [&](const char* when) {
            for (int date : {MarkerColumns + 1, MarkerColumns + 2})
                for (int row = 0; row < M().Rows(); ++row)
                    QVERIFY2(!Elided(row, date), qPrintable(QString("%1: %2 in %3")
                                                                .arg(when, M().index(row, date).data().toString())
                                                                .arg(view->columnWidth(date))));
        };
        noneElided("after the change");
        Show("R1");
        Show("R3");
        noneElided("shown again");
    }

    // The title names what is shown: a feed, a folder or a node of the tree, the program on the
    // home page; the items a folder lists do not change it.
    void TheWindowTitleFollowsWhatIsShown()
    {
        const QString program = QStringLiteral("Tidewell");
        const std::pair<const char*, QString> cases[] = {
            {"R1", "Alpha - " + program},
            {"O", program + " " + QString::fromUtf8(AppVersion.data(), AppVersion.size())},
            {"F1", "News - " + program},
            {"F3", "Empty - " + program},
            {"L", QString::fromUtf8("Všechny zprávy - ") + program},
        };
        for (const auto& [key, title] : cases) {
            Show("R2");
            Show(key);
            QCOMPARE(W().windowTitle(), title);
        }
    }

    void ItemsOfThisRoundShowTheRedMarkerEvenWhenStoredToday()
    {
        Show("L");
        const int row = int(Titles().indexOf("a1"));
        program->state->RoundNewIds = "[" + std::to_string(M().Row(row)->Id) + "]";
        const QIcon red = M().Image(3);
        QCOMPARE(M().data(M().index(row, 0), Qt::DecorationRole).value<QIcon>().cacheKey(), red.cacheKey());
        const int today = int(Titles().indexOf("b1"));
        QCOMPARE(M().data(M().index(today, 0), Qt::DecorationRole).value<QIcon>().cacheKey(), M().Image(4).cacheKey());
        QVERIFY(!M().data(M().index(int(Titles().indexOf("b2")), 0), Qt::DecorationRole).isValid());
    }

    void AnEmptyListHasNoSelectionAndNoScrolling()
    {
        Show("F3");
        QCOMPARE(M().Rows(), 0);
        QVERIFY(!W().dlist()->verticalScrollBar()->isEnabled());
        QVERIFY(!W().dlist()->selectionModel()->hasSelection());
        QCOMPARE(W().CurrentListRow(), -1);
        const QString info = C<QLabel>("idata")->text();
        QCOMPARE(info, QString("<b>Empty</b><hr><br>neobsahuje žádné zprávy"));
        QVERIFY(C<QLabel>("idata")->isVisible());

        FocusList();
        QGuiApplication::clipboard()->setText("before");
        W().a_copyExecute();
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        W().a_readunreadExecute();
        W().a_markunmarkExecute();
        W().a_openExecute();
        W().Action1Execute();
        W().a_openwebExecute();
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        QVERIFY(spawner.Started.empty());
        QCOMPARE(CountOf("fdata WHERE readed='N'"), int64_t(4));
    }

    void TheInfoPanelShowsTheFeedEscapedAndShortened()
    {
        RunSql("UPDATE feeds SET title='A <i>bold</i> one' WHERE id=1");
        // Wide enough for the whole title beside the panel's buttons.
        C<QSplitter>("mainsplitter")->setSizes({400, 600});
        Show("R1");
        const QString info = C<QLabel>("idata")->text();
        QVERIFY2(info.contains("abcdefghijklmnopqrst...</span>"), qPrintable(info));
        QVERIFY(info.contains("href=\"HTTP://abcdefghijklmnopqrstuvwxy\""));
        QVERIFY(info.contains("A &lt;i&gt;bold&lt;/i&gt; one"));
        QVERIFY(info.contains("Status: OK"));  // never fetched
        QVERIFY(info.contains("[<A href=\"gocat\"><span style=\"color:#808080;\">News</span></A>]"));
        QVERIFY(info.contains("font-size:7pt"));
        QCOMPARE(W().CurrentFeedUrl, std::string("abcdefghijklmnopqrstuvwxy"));
        QCOMPARE(W().windowTitle(), QString("Alpha - Tidewell"));
        QCOMPARE(C<QComboBox>("spec_url")->currentText(), QString("http://alpha.example/"));
    }

    // A long title stays on the info panel's first line, elided to the room the panel's buttons
    // leave, however wide the panel is made.
    void ALongFeedTitleEndsBeforeTheInfoPanelsButtons()
    {
        const QString title = QStringLiteral("The very long title of a regional newspaper that goes on and on");
        RunSql("UPDATE feeds SET title='" + title.toStdString() + "' WHERE id=1");
        W().resize(1000, 700);
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
        Show("R1");
        auto* info = C<QLabel>("idata");
        QWidget* buttons = C<QWidget>("info_buttons");
        auto* splitter = W().findChild<QSplitter*>("mainsplitter");
        for (int left : {160, 260, 400, 200}) {
            splitter->setSizes({left, 1000 - left});
            QApplication::processEvents();
            const QString shown = info->text().section(QStringLiteral("</B>"), 0, 0).section(QStringLiteral("<B>"), 1);
            QVERIFY2(shown.endsWith(QChar(CutMark)) && title.startsWith(shown.chopped(1)), qPrintable(shown));
            // Where the buttons stand over the label, the label draws nothing but its background.
            const QImage drawn = info->grab().toImage();
            const QRect under = buttons->geometry().translated(-info->pos()).intersected(drawn.rect());
            QVERIFY(!under.isEmpty());
            const QRgb background = info->palette().color(info->backgroundRole()).rgb();
            for (int y = under.top(); y <= under.bottom(); ++y)
                for (int x = under.left(); x <= under.right(); ++x)
                    QVERIFY2(drawn.pixel(x, y) == background, qPrintable(QString("%1 wide: %2,%3").arg(left).arg(x).arg(y)));
        }
    }

    void TheHeaderAndTheInfoPanelShowTheNodesPictures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("feedMenu");
        QTest::addColumn<bool>("activePicture");
        QTest::newRow("active feed") << "R1" << true << true;
        QTest::newRow("inactive feed") << "R2" << true << false;
        QTest::newRow("folder") << "F3" << false << false;
        QTest::newRow("overview") << "O" << false << false;
        QTest::newRow("all items") << "L" << true << true;  // the shown row's feed
    }
    void TheHeaderAndTheInfoPanelShowTheNodesPictures()
    {
        QFETCH(QString, key);
        QFETCH(bool, feedMenu);
        QFETCH(bool, activePicture);
        RunSql("UPDATE feeds SET active='N' WHERE id=2");
        RunSql("UPDATE fdata SET getdate='20261214000000' WHERE title='a1'");  // L shows a1 first
        W().show();
        Show("R1");  // a feed first, so every row shows what its node leaves
        Show(key.toStdString());
        const TreeNode* node = W().FindNodeByKind(uint8_t(NodeKindOfKey(key.toStdString())), key.toStdString());
        const QImage expected =
            W().Tree().Icons.Picture(node->Data.SelectedIndex, node->Data.Key).pixmap(16, 16).toImage();
        auto* header = C<QLabel>("hdimage");
        QVERIFY(header->isVisible());
        QCOMPARE(header->pixmap().toImage(), expected);
        QVERIFY(C<QLabel>("hd")->indent() > 16);
        QCOMPARE(C<QToolButton>("info_menu")->isVisible(), feedMenu);
        QCOMPARE(!C<QLabel>("info_image")->pixmap().isNull(), activePicture);

        // No node, no picture: the caption starts at the edge again.
        W().ShowNodeView(NodeView{6, "F", "x", 1, 0, -1});
        QVERIFY(!header->isVisible());
        QVERIFY(C<QLabel>("hd")->indent() < 16);
    }

    void TheInfoPanelsFeedButtonOpensItsMenu()
    {
        W().show();
        Show("R1");
        auto* button = C<QToolButton>("info_menu");
        QVERIFY(button->isVisible());
        QMenu* menu = W().Menu("popinfo");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(menu->actions().contains(W().Action("a_validate")));
        QVERIFY((menu->geometry().topLeft() - button->mapToGlobal(QPoint(0, button->height()))).manhattanLength() < 40);
        menu->close();
    }

    void TheDetailAreaShowsTheCurrentItem()
    {
        SetDescription("b1", "Body\r\n<@SUBJECT@>Sport");
        Show("R2");
        QCOMPARE(W().CurrentListRow(), 0);
        QCOMPARE(C<QLabel>("lb_title")->text(), QString("b1"));
        QCOMPARE(C<QLabel>("lb_folder")->text(), QString("kořenová složka"));
        QCOMPARE(C<QLabel>("lb_src")->text(), QString("Beta"));
        QCOMPARE(W().descr_memo()->toPlainText(), QString("Body"));
        QVERIFY(W().Action("a_open")->isEnabled());
        // The list remembers the shown item of the feed.
        int32_t position = 0;
        QVERIFY(W().dm()->GetFeedListPos(2, position));
        QCOMPARE(position, M().Row(0)->Id);
        W().SetCurrentListRow(1);
        W().a_showdetailExecute();
        Show("R1");
        Show("R2");
        QCOMPARE(W().CurrentListRow(), 1);
    }

    // An article shows whole up to the view's bound, which real feeds' articles stay within;
    // past it the view says, in the window's language, that the rest is on the item's page.
    void LongArticlesShowWholeAndACutOneSaysWhereTheRestIs()
    {
        const auto article = [](size_t bytes) {
            std::string text;
            for (int paragraph = 1; text.size() < bytes; ++paragraph) {
                text += "Odstavec " + std::to_string(paragraph) + ":";
                for (int word = 0; word < 40; ++word) text += " slovo" + std::to_string(word % 7);
                text += ". Konec odstavce " + std::to_string(paragraph) + ".\n";
            }
            return text;
        };
        // 300 paragraphs of 75 KB, and 1 MB.
        for (const size_t bytes : {size_t(75) << 10, size_t(1) << 20}) {
            const std::string text = article(bytes);
            SetDescription("b1", text + "\r<@SUBJECT@>Sport");
            Show("R1");
            Show("R2");
            QCOMPARE(C<QLabel>("lb_title")->text(), QString("b1"));
            QVERIFY2(W().descr_memo()->toPlainText() == Q(text), qPrintable(QString::number(text.size())));
        }

        // Past the bound the first part shows, then the cut mark and the note.
        const std::string longest = article(ShownDescriptionBytes + (64 << 10));
        SetDescription("b1", longest);
        const auto cutShown = [&](const QString& note) {
            Show("R1");
            Show("R2");
            const QString shown = W().descr_memo()->toPlainText();
            QVERIFY(!note.isEmpty());
            QVERIFY2(shown.endsWith(QChar(CutMark) + QString("\n\n") + note), qPrintable(shown.right(200)));
            QVERIFY(Q(longest).startsWith(shown.left(shown.size() - note.size() - 3)));
            QVERIFY(shown.size() < Q(longest).size());
            QVERIFY(shown.size() > qsizetype(ShownDescriptionBytes) - 4);
        };
        const QString czech = Q(program->state->Texts.Text("descrcut"));
        cutShown(czech);
        program->Restart({"en"});
        const QString english = Q(program->state->Texts.Text("descrcut"));
        QVERIFY(english != czech);
        cutShown(english);
    }

    // A description of many short lines shows whole, as the view shows an article: in
    // paragraphs of its own making, so that the view's document stays as small as an article's,
    // and scrolled to its end it shows its last line.
    void ManyShortLinesShowWholeInAFewParagraphs()
    {
        const auto lines = [](const char* line) {
            std::string text;
            while (text.size() < (size_t(256) << 10)) text += line;
            return text;
        };
        std::string mixed;
        for (int i = 0; mixed.size() < (size_t(256) << 10); ++i)
            mixed += i % 50 == 0 ? std::string(200, 'p') + " konec\n" : i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "a\n" : "řádek\r";
        const std::pair<const char*, std::string> shapes[] = {
            {"empty lines", lines("\n")},
            {"one character", lines("a\n")},
            {"CR LF", lines("a\r\n")},
            {"mixed", mixed},
        };
        W().show();
        QPlainTextEdit* view = W().descr_memo();
        for (const auto& [name, text] : shapes) {
            SetDescription("b1", text);
            Show("R1");
            Show("R2");
            QCOMPARE(C<QLabel>("lb_title")->text(), QString("b1"));
            // Whole, each line break of the feed a line break of the view.
            QString expected = Q(text);
            expected.replace("\r\n", "\n").replace(u'\r', u'\n');
            QVERIFY2(view->toPlainText() == expected, name);
            // No more paragraphs than a kilobyte of text gives an article.
            QVERIFY2(view->document()->blockCount() <= int(text.size() / 512), qPrintable(QString("%1: %2 paragraphs").arg(name).arg(view->document()->blockCount())));
            for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
                QVERIFY(block.length() <= ShownParagraphChars + 1);
            // Scrolled to the end, the view shows the end; the range grows as paragraphs are laid
            // out, so it is scrolled until it stays.
            QScrollBar* bar = view->verticalScrollBar();
            for (int last = -1; last != bar->maximum();) {
                last = bar->maximum();
                bar->setValue(last);
                view->viewport()->grab();
            }
            QTextCursor end(view->document());
            end.movePosition(QTextCursor::End);
            QVERIFY2(view->viewport()->rect().contains(view->cursorRect(end).center()), name);
            // And scrolled back to the top, the beginning.
            bar->setValue(0);
            view->viewport()->grab();
            QCOMPARE(view->cursorForPosition(QPoint(1, 1)).position(), 0);
        }
    }

    // A copy from the description view gives the text as the feed sent it: without the line
    // breaks the view adds to show a long run, with the feed's own CR LF.
    void ACopyOfTheDescriptionGivesTheFeedsText()
    {
        const std::string address = "http://example.org/" + std::string(size_t(1) << 20, 'x');
        std::string description = "Odkaz:\r\n" + address + " konec\r\n";
        for (int i = 0; i < 2000; ++i) description += "a\r\n";
        description += "Konec.";
        SetDescription("b1", description);
        W().show();
        Show("R2");
        QPlainTextEdit* view = W().descr_memo();
        view->selectAll();
        view->copy();
        QVERIFY(QGuiApplication::clipboard()->text() == Q(description));
        // A part that spans the breaks the view added.
        const QString shown = view->toPlainText();
        QTextCursor part(view->document());
        part.setPosition(int(shown.indexOf("http://")));
        part.setPosition(int(shown.indexOf(" konec")), QTextCursor::KeepAnchor);
        view->setTextCursor(part);
        view->copy();
        QVERIFY(QGuiApplication::clipboard()->text() == Q(address));
    }

    // Ctrl+C copies the selection of the view that has the focus: the list's rows, the
    // description view's text.
    void CtrlCCopiesTheSelectionOfTheFocusedView()
    {
        SetDescription("b1", "Ráno připlula loď.\r\nVítr ustal.");
        W().show();
        Show("R2");
        FocusList();
        QTest::keyClick(W().dlist(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("b1\r\nRáno připlula loď.\r\nVítr ustal.\r\n\r\n"));

        QPlainTextEdit* view = W().descr_memo();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTextCursor part(view->document());
        part.setPosition(5);
        part.setPosition(int(view->toPlainText().indexOf("Vítr")) + 4, QTextCursor::KeepAnchor);
        view->setTextCursor(part);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("připlula loď.\r\nVítr"));
        // The window's Copy in its menu copies the same.
        QGuiApplication::clipboard()->clear();
        W().Action("a_copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("připlula loď.\r\nVítr"));
        // Without a selection the clipboard keeps what it holds.
        view->moveCursor(QTextCursor::End);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("připlula loď.\r\nVítr"));
    }

    // Ctrl+A selects all of the view that has the focus, as Ctrl+C copies from it: in the
    // description view its text, which Ctrl+C then copies whole, leaving the list's selection;
    // in the list every row.
    void CtrlASelectsAllOfTheFocusedView()
    {
        SetDescription("b1", "Ráno připlula loď.\r\nVítr ustal.");
        W().show();
        Show("R2");
        FocusList();
        W().SetCurrentListRow(0);
        const std::vector<int> selected = W().SelectedListRows();
        QCOMPARE(M().Rows(), 2);

        QPlainTextEdit* view = W().descr_memo();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QGuiApplication::clipboard()->setText("before");
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("Ráno připlula loď.\r\nVítr ustal."));
        QCOMPARE(W().SelectedListRows(), selected);

        FocusList();
        QTest::keyClick(W().dlist(), Qt::Key_A, Qt::ControlModifier);
        std::vector<int> all = W().SelectedListRows();
        std::sort(all.begin(), all.end());
        QCOMPARE(all, (std::vector<int>{0, 1}));
    }

    // Edit > Select All and Edit > Copy act on the text that has the focus, whatever control holds
    // it, and leave the list's selection as it was: each case gives the control its text and
    // focuses it, and says what the menu's Select All then selects and its Copy copies.
    void TheEditMenuActsOnTheFocusedText()
    {
        SetDescription("b1", "Ráno připlula loď.\r\nVítr ustal.");
        W().show();
        Show("R2");
        FocusList();
        // The current row, b1, is the one the description view shows.
        W().SetCurrentListRow(0);
        const std::vector<int> selected = W().SelectedListRows();
        QCOMPARE(selected, std::vector<int>{0});

        // Controls of kinds the window does not show yet, in a strip of its own.
        auto* strip = new QWidget(W().centralWidget());
        auto* layout = new QHBoxLayout(strip);
        auto* plain = new QPlainTextEdit(QStringLiteral("řádek jedna\nřádek dva"));
        auto* rich = new QTextEdit;
        rich->setHtml(QStringLiteral("<p><b>Tučně</b> a dál</p>"));
        auto* browser = new QTextBrowser;
        browser->setHtml(QStringLiteral("<p>Jen ke <i>čtení</i></p>"));
        auto* spin = new QSpinBox;
        spin->setRange(0, 100);
        spin->setValue(42);
        spin->setSuffix(QStringLiteral(" min"));
        auto* box = new QComboBox;
        box->setEditable(true);
        box->addItems({QStringLiteral("http://127.0.0.1/a"), QStringLiteral("http://127.0.0.1/b")});
        box->setCurrentIndex(1);
        for (QWidget* control : std::initializer_list<QWidget*>{plain, rich, browser, spin, box})
            layout->addWidget(control);
        strip->setGeometry(0, 0, 900, 80);
        strip->show();

        QComboBox* address = C<QComboBox>("spec_url");
        address->setEditText(QStringLiteral("http://127.0.0.1/feed.xml"));
        QLineEdit* search = C<QLineEdit>("whatsearch");
        C<QWidget>("search_panel")->show();
        search->setText(QStringLiteral("loď"));
        QWebEngineView* web = W().ibrowser();
        C<QTabWidget>("swdetail")->setCurrentWidget(C<QWidget>("tsorig"));
        QSignalSpy loaded(web, &QWebEngineView::loadFinished);
        web->setHtml(QStringLiteral("<html><body><p>Stránka zprávy</p></body></html>"));
        QTRY_VERIFY(!loaded.isEmpty());

        struct Case {
            const char* name;
            QWidget* control;
            QString text;  // what Select All selects and Copy copies
            std::function<QString()> selection;
        };
        const auto selectionOf = [](auto* control) {
            return [control] { return control->textCursor().selection().toPlainText(); };
        };
        const Case cases[] = {
            {"the address box", address, "http://127.0.0.1/feed.xml", [address] { return address->lineEdit()->selectedText(); }},
            {"a plain line", search, "loď", [search] { return search->selectedText(); }},
            // The view shows the feed's CR LF as a line break, and copies it as it came.
            {"the description view", W().descr_memo(), "Ráno připlula loď.\r\nVítr ustal.",
             [this] { return W().descr_memo()->textCursor().selection().toPlainText().replace("\n", "\r\n"); }},
            {"a plain text edit", plain, "řádek jedna\nřádek dva", selectionOf(plain)},
            {"a rich text edit", rich, "Tučně a dál", selectionOf(rich)},
            {"a text browser", browser, "Jen ke čtení", selectionOf(browser)},
            {"a spin box", spin, "42", [spin] { return spin->findChild<QLineEdit*>()->selectedText(); }},
            {"an editable box", box, "http://127.0.0.1/b", [box] { return box->lineEdit()->selectedText(); }},
            {"a web page", web, "Stránka zprávy", [web] { return web->page()->selectedText(); }},
        };
        for (const Case& c : cases) {
            c.control->setFocus();
            QTRY_VERIFY2(c.control->hasFocus(), c.name);
            QVERIFY2(c.selection().isEmpty() || c.selection() != c.text, c.name);
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            ChooseInEditMenu("a_sellall");
            QTRY_VERIFY2(c.selection() == c.text, qPrintable(QString("%1: %2").arg(c.name, c.selection())));
            ChooseInEditMenu("a_copy");
            QTRY_VERIFY2(QGuiApplication::clipboard()->text() == c.text,
                         qPrintable(QString("%1: %2").arg(c.name, QGuiApplication::clipboard()->text())));
            QVERIFY2(W().SelectedListRows() == selected, c.name);
        }
    }

    // The list has nothing to select or copy, the address box has: the menu's entries are there
    // for it while it has the focus, and for nothing once the list has it.
    void WithAnEmptyListTheEditMenuServesTheFocusedText()
    {
        W().show();
        Show("F3");
        QCOMPARE(M().Rows(), 0);
        QComboBox* address = C<QComboBox>("spec_url");
        address->setEditText(QStringLiteral("http://127.0.0.1/a.xml"));
        address->setFocus();
        QTRY_VERIFY(address->hasFocus());
        ChooseInEditMenu("a_sellall");
        QCOMPARE(address->lineEdit()->selectedText(), QStringLiteral("http://127.0.0.1/a.xml"));
        QGuiApplication::clipboard()->clear();
        ChooseInEditMenu("a_copy");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1/a.xml"));
        FocusList();
        QTRY_VERIFY(!W().Action("a_sellall")->isEnabled() && !W().Action("a_copy")->isEnabled());
    }

    void VisitsOfRootNodesLeaveTheFoldersPositionAlone()
    {
        Show("F1");
        W().SetCurrentListRow(1);
        W().a_showdetailExecute();
        int32_t folderPosition = 0;
        W().dm()->GetFolderListPos("F1", folderPosition);
        const int32_t kept = folderPosition;
        QCOMPARE(kept, M().Row(1)->Id);
        Show("L");
        W().dm()->GetFolderListPos("F1", folderPosition);
        QCOMPARE(folderPosition, kept);
        Show("M");
        W().dm()->GetFolderListPos("F1", folderPosition);
        QCOMPARE(folderPosition, kept);
    }

    void TheReadToggleChangesEverySelectedRowAndRecountsTheirFeeds()
    {
        RunSql("UPDATE fdata SET readed='N' WHERE title='b2'");
        RunSql("UPDATE fdata SET readed='Y' WHERE title='b1'");
        Show("L");
        const QStringList titles = Titles();
        FocusList();
        // Three rows of two feeds: the current one unread, one more unread, one read.
        W().SetCurrentListRow(int(titles.indexOf("a1")));
        auto* selection = W().dlist()->selectionModel();
        for (const char* title : {"b2", "a2"})
            selection->select(M().index(int(titles.indexOf(title)), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(W().SelectedListRows().size(), size_t(3));
        W().Action("a_readunread")->trigger();
        QCOMPARE(CountOf("fdata WHERE readed='N' AND title IN ('a1','b2','a2')"), int64_t(0));
        QCOMPARE(CountOf("fdata WHERE readed='N'"), int64_t(2));
        QCOMPARE(FeedString(1, "cntn"), QString("1"));
        QCOMPARE(FeedString(2, "cntn"), QString("0"));
        QCOMPARE(FeedString(2, "cnt"), QString("2"));
        QCOMPARE(W().SelectedListRows().size(), size_t(3));
        QCOMPARE(Q(M().Row(W().CurrentListRow())->Title), QString("a1"));
    }

    void TheMarkedToggleOnTheMarkedNodeEndsWithNoSelection()
    {
        Show("M");
        QCOMPARE(Titles(), (QStringList{"a2", "c1"}));
        FocusList();
        W().dlist()->selectAll();
        W().Action("a_markunmark")->trigger();
        QCOMPARE(CountOf("fdata WHERE marked='Y'"), int64_t(0));
        QCOMPARE(M().Rows(), 0);
        QVERIFY(!W().dlist()->selectionModel()->hasSelection());
        Show("R1");
        FocusList();
        W().Action("a_markunmark")->trigger();
        QCOMPARE(CountOf("fdata WHERE marked='Y'"), int64_t(1));
        QCOMPARE(W().CurrentListRow(), 0);
    }

    void ReadAllOnTheFoldersRootReadsEveryItem()
    {
        Show("F");
        QCOMPARE(Titles(), (QStringList{"b1", "b2"}));
        W().Action("a_readall")->trigger();
        QCOMPARE(CountOf("fdata WHERE readed='N'"), int64_t(0));
        QCOMPARE(FeedString(3, "cntn"), QString("0"));
        Show("F1");
        W().Action("a_unreadall")->trigger();
        // The folder and the folder below it.
        QCOMPARE(CountOf("fdata WHERE readed='N'"), int64_t(4));
        QCOMPARE(FeedString(3, "cntn"), QString("1"));
    }

    // Read all and unread all change exactly the node's items: a feed's own, a folder's and its
    // subfolder's; a search narrowing the list does not narrow them.
    void ReadAllChangesTheNodesItemsOnly_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("unread");
        QTest::addColumn<QString>("counts");  // feed 1, 2, 3: cnt/cntn
        QTest::newRow("a feed") << "R1" << "" << "a_readall" << QStringList{"b1", "c1"} << "3/0 2/1 1/1";
        QTest::newRow("a feed, its list searched") << "R1" << "a1" << "a_readall" << QStringList{"b1", "c1"}
                                                   << "3/0 2/1 1/1";
        QTest::newRow("a folder and its subfolder") << "F1" << "" << "a_readall" << QStringList{"b1"}
                                                    << "3/0 2/1 1/0";
        QTest::newRow("a feed made unread") << "R2" << "" << "a_unreadall"
                                            << QStringList{"a1", "b1", "b2", "c1", "it's here"} << "3/2 2/2 1/1";
        // Nothing changed, nothing recounted: the stored counts stay as they were.
        QTest::newRow("a feed with nothing to change") << "R2" << "" << "a_readall" << QStringList{"a1", "c1", "it's here"}
                                                       << "3/2 2/1 1/1";
    }
    void ReadAllChangesTheNodesItemsOnly()
    {
        QFETCH(QString, node);
        QFETCH(QString, search);
        QFETCH(QString, command);
        QFETCH(QStringList, unread);
        QFETCH(QString, counts);
        if (QString(QTest::currentDataTag()) == "a feed with nothing to change")
            RunSql("UPDATE fdata SET readed='Y' WHERE feedid='2'");
        Show(node.toStdString());
        if (!search.isEmpty()) {
            C<QLineEdit>("whatsearch")->setText(search);
            W().a_dosearchExecute();
            QCOMPARE(Titles(), QStringList{search});
        }
        W().Action(command)->trigger();
        QCOMPARE(UnreadTitles(), unread);
        QStringList stored;
        for (int feed = 1; feed <= 3; ++feed) stored << FeedString(feed, "cnt") + "/" + FeedString(feed, "cntn");
        QCOMPARE(stored.join(' '), counts);
    }

    // On the marked items, read all and unread all change the marked items of every feed and no
    // other item: each feed holds marked and unmarked items (b1 is marked too), all of them
    // unread for read all, read for unread all.
    void ReadAllOnTheMarkedItemsChangesTheMarkedOnly_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("unreadBefore");
        QTest::addColumn<QStringList>("unread");
        QTest::addColumn<QString>("counts");  // feed 1, 2, 3: cnt/cntn, stored and in the tree
        QTest::newRow("read all") << "a_readall" << true << QStringList{"a1", "b2", "it's here"} << "3/2 2/1 1/0";
        QTest::newRow("unread all") << "a_unreadall" << false << QStringList{"a2", "b1", "c1"} << "3/1 2/1 1/1";
    }
    void ReadAllOnTheMarkedItemsChangesTheMarkedOnly()
    {
        QFETCH(QString, command);
        QFETCH(bool, unreadBefore);
        QFETCH(QStringList, unread);
        QFETCH(QString, counts);
        RunSql("UPDATE fdata SET marked='Y' WHERE title='b1'");
        RunSql(std::string("UPDATE fdata SET readed='") + (unreadBefore ? "N" : "Y") + "'");
        W().RecountFeeds("[1][2][3]");
        Show("M");
        QStringList marked = Titles();
        marked.sort();
        QCOMPARE(marked, (QStringList{"a2", "b1", "c1"}));
        W().Action(command)->trigger();

        QCOMPARE(UnreadTitles(), unread);
        QStringList stored;
        QStringList shown;
        for (int feed = 1; feed <= 3; ++feed) {
            stored << FeedString(feed, "cnt") + "/" + FeedString(feed, "cntn");
            const std::string key = "R" + std::to_string(feed);
            const TreeNode* node = W().FindNodeByKind(uint8_t(NodeKindOfKey(key)), key);
            QVERIFY(node);
            shown << QString("%1/%2").arg(node->Data.Total).arg(node->Data.Unread);
        }
        QCOMPARE(stored.join(' '), counts);
        QCOMPARE(shown.join(' '), counts);
    }

    // After read all or unread all the status bar shows the node's new counts, the ones its tree
    // node holds, on every kind of node: the fixed ones, the folders' root, a folder, a feed and
    // a feed's copies among the active feeds and the favourites (Beta is made one).
    void TheStatusBarFollowsReadAllOnEveryNode_data()
    {
        QTest::addColumn<QString>("position");  // key;parent key
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("unread");
        QTest::newRow("marked items") << "M" << "a_readall" << " 2 položky" << 0;
        QTest::newRow("all items") << "L" << "a_readall" << " 6 položek" << 0;
        QTest::newRow("active feeds") << "A" << "a_readall" << " 6 položek" << 0;
        QTest::newRow("favourites") << "V" << "a_readall" << " 2 položky" << 0;
        QTest::newRow("the folders' root") << "F" << "a_readall" << " 2 položky" << 0;
        QTest::newRow("a folder") << "F1" << "a_readall" << " 3 položky" << 0;
        QTest::newRow("a feed") << "R1;F1" << "a_readall" << " 3 položky" << 0;
        QTest::newRow("a feed among the active feeds") << "R1;A" << "a_readall" << " 3 položky" << 0;
        QTest::newRow("a feed among the favourites") << "R2;V" << "a_readall" << " 2 položky" << 0;
        QTest::newRow("marked items made unread") << "M" << "a_unreadall" << " 2 položky, 2 nepřečteny" << 2;
        QTest::newRow("all items made unread") << "L" << "a_unreadall" << " 6 položek, 6 nepřečtených" << 6;
        QTest::newRow("a feed made unread") << "R1;F1" << "a_unreadall" << " 3 položky, 3 nepřečteny" << 3;
    }
    void TheStatusBarFollowsReadAllOnEveryNode()
    {
        QFETCH(QString, position);
        QFETCH(QString, command);
        QFETCH(QString, shown);
        QFETCH(int, unread);
        Show("R2");
        W().Action("a_addfav")->trigger();
        W().FocusTreePosition(position.toStdString());
        W().Action("a_reloadlist")->trigger();
        const TreeNode* node = W().FocusedTreeNode();
        QVERIFY(node);
        const QStringList keys = position.split(';');
        QCOMPARE(Q(node->Data.Key), keys[0]);
        if (keys.size() > 1) QCOMPARE(Q(node->Parent()->Data.Key), keys[1]);
        // There is something to change: the bar shows other counts before.
        QVERIFY(W().StatusCounts() != shown);
        W().Action(command)->trigger();
        QCOMPARE(W().StatusCounts(), shown);
        QCOMPARE(node->Data.Unread, unread);
    }

    void AutoreadMarksTheShownItemOnlyWithOneRowSelected()
    {
        Show("R1");
        FocusList();
        W().SetCurrentListRow(0);
        W().a_showdetailExecute();
        QVERIFY(W().autoread.isActive());
        QTRY_COMPARE_WITH_TIMEOUT(CountOf("fdata WHERE title='a1' AND readed='Y'"), int64_t(1), 2000);

        W().SetCurrentListRow(2);
        W().dlist()->selectionModel()->select(M().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        W().a_showdetailExecute();
        QTest::qWait(1000);
        QCOMPARE(CountOf("fdata WHERE title='it''s here' AND readed='N'"), int64_t(1));
    }

    void OpenMarksReadOnlyASingleRow()
    {
        Show("R1");
        FocusList();
        W().Action("a_open")->trigger();
        QCOMPARE(spawner.Started, (std::vector<std::string>{"http://127.0.0.1/1/20261213140512"}));
        QCOMPARE(CountOf("fdata WHERE title='a1' AND readed='Y'"), int64_t(1));
        W().SetCurrentListRow(2);
        W().dlist()->selectionModel()->select(M().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        W().Action("a_open")->trigger();
        QCOMPARE(CountOf("fdata WHERE title='it''s here' AND readed='N'"), int64_t(1));
    }

    void CopyPutsTitlesAndDescriptionsOnTheClipboard()
    {
        SetDescription("b1", "Body\r\n<@SUBJECT@>Sport");
        Show("R2");
        FocusList();
        W().dlist()->selectAll();
        W().Action("a_copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("b1\r\nBody\r\n\r\nb2\r\ntext\r\n\r\n"));
    }

    void CopyFollowsTheOrderOfSelectionWithTheCurrentRowLast()
    {
        Show("L");
        const QStringList titles = Titles();
        FocusList();
        auto* selection = W().dlist()->selectionModel();
        const auto select = [&](const char* title) {
            selection->select(M().index(int(titles.indexOf(title)), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        W().SetCurrentListRow(int(titles.indexOf("b2")));
        select("c1");
        select("a1");
        W().Action("a_copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("b2\r\ntext\r\n\r\nc1\r\ntext\r\n\r\na1\r\ntext\r\n\r\n"));

        // A row taken out and selected again comes last; the current row, not selected, after it.
        selection->select(M().index(int(titles.indexOf("b2")), 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        select("b2");
        selection->setCurrentIndex(M().index(int(titles.indexOf("b1")), MarkerColumns), QItemSelectionModel::NoUpdate);
        W().Action("a_copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text().split("\r\n\r\n", Qt::SkipEmptyParts).replaceInStrings("\r\ntext", ""),
                 (QStringList{"c1", "a1", "b2", "b1"}));

        // The list read again after a change keeps the selection and its order.
        W().Action("a_readunread")->trigger();
        W().Action("a_copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text().split("\r\n\r\n", Qt::SkipEmptyParts).replaceInStrings("\r\ntext", ""),
                 (QStringList{"c1", "a1", "b2", "b1"}));
    }

    void PreviewsAreMadeAndDeletedForTheSelectedRowsAndTheCurrentOne()
    {
        Show("R1");
        FocusList();
        W().SetCurrentListRow(0);
        W().dlist()->selectionModel()->setCurrentIndex(M().index(2, MarkerColumns), QItemSelectionModel::NoUpdate);
        QCOMPARE(W().SelectedListRows(), std::vector<int>{0});
        // Showing the rows may have asked for the shown item's preview: not counted here.
        W().ClearPreviewQueue();
        W().Action("a_downloadprev")->trigger();
        QCOMPARE(W().Previewer()->Queued(), size_t(2));
        W().ClearPreviewQueue();

        std::vector<std::string> files;
        for (int row : {0, 1, 2}) {
            files.push_back(PreviewFile(*program->state, M().Row(row)->Id));
            WriteFile(Q(files.back()), "<html></html>");
        }
        W().Action("a_delprev")->trigger();
        QVERIFY(!QFile::exists(Q(files[0])));
        QVERIFY(QFile::exists(Q(files[1])));
        QVERIFY(!QFile::exists(Q(files[2])));
    }

    void TheRowMenusReadCommandShowsWhatItMakesOfTheRow()
    {
        Show("R1");
        FocusList();
        W().SetCurrentListRow(0);  // a1, unread
        QAction* read = W().Action("a_readunread");
        const auto picture = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
        W().poplistPopup();
        QCOMPARE(read->text(), QString("Přečteno"));
        QCOMPARE(picture(read->icon()), picture(W().Action("a_readall")->icon()));
        read->trigger();
        QCOMPARE(CountOf("fdata WHERE title='a1' AND readed='Y'"), int64_t(1));
        W().poplistPopup();
        QCOMPARE(read->text(), QString("Nepřečteno"));
        QCOMPARE(picture(read->icon()), picture(W().Action("a_unreadall")->icon()));
        QVERIFY(picture(W().Action("a_readall")->icon()) != picture(W().Action("a_unreadall")->icon()));
        read->trigger();
        W().poplistPopup();
        QCOMPARE(read->text(), QString("Přečteno"));
        QCOMPARE(picture(read->icon()), picture(W().Action("a_readall")->icon()));
    }

    void ADoactionLinkRunsTheFeedsActionAlsoWithoutAnItem()
    {
        program->state->ActionCount = 1;
        program->state->ActionKinds[0] = ActionKindWeb;
        program->state->ActionCommands[0] = "http://127.0.0.1/act";
        program->state->FeedActions.Set(1, 0);
        struct Case {
            QStringList params;
            bool runs;
        };
        for (const Case& c : {Case{{"1", "0"}, true}, Case{{"1", "2"}, true}, Case{{"1", "x"}, false},
                              Case{{"1"}, false}, Case{{"y", "0"}, false}, Case{{"0", "0"}, false}}) {
            spawner.Started.clear();
            TidewellCommand command;
            command.Command = "doaction";
            for (const QString& param : c.params) command.Params.push_back(param.toStdString());
            W().RunTidewellCommand(command);
            QCOMPARE(spawner.Started.size(), size_t(c.runs ? 1 : 0));
            if (c.runs) QVERIFY(Q(spawner.Started[0]).startsWith("http://127.0.0.1/act"));
        }
        QVERIFY(program->dialogs.Boxes.empty());
    }

    // The keys themselves, pressed in the list, as a user does.
    void TheKeysSwitchTheDetailPagesRunTheItemActionAndReadAll()
    {
        program->state->ActionCount = 1;
        program->state->ActionKinds[0] = ActionKindWeb;
        program->state->ActionCommands[0] = "http://127.0.0.1/act";
        program->state->FeedActions.Set(1, 0);
        Show("R1");
        FocusList();
        W().SetCurrentListRow(0);
        auto* pages = C<QTabWidget>("swdetail");
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* page;
        };
        for (const Key& k : {Key{Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, "tspopis"},
                             Key{Qt::Key_Return, Qt::AltModifier, "tsnahled"},
                             Key{Qt::Key_Return, Qt::ControlModifier, "tsorig"},
                             Key{Qt::Key_Enter, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier, "tspopis"},
                             Key{Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, "tsnahled"}}) {
            QTest::keyClick(W().dlist(), k.key, k.modifiers);
            QCOMPARE(pages->currentWidget()->objectName(), QString(k.page));
        }
        // None of them opened the item.
        QVERIFY(spawner.Started.empty());

        QTest::keyClick(W().dlist(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(spawner.Started.size(), size_t(1));
        QVERIFY(Q(spawner.Started[0]).startsWith("http://127.0.0.1/act"));

        QVERIFY(CountOf("fdata WHERE feedid=1 AND readed='N'") > 0);
        QTest::keyClick(W().dlist(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(CountOf("fdata WHERE feedid=1 AND readed='N'"), int64_t(0));
        QCOMPARE(CountOf("fdata WHERE feedid=2 AND readed='N'"), int64_t(1));
    }

    void NextUnreadFindsTheFollowingUnreadRow()
    {
        Show("L");
        QCOMPARE(Titles(), (QStringList{"a1", "b1", "a2", "b2", "it's here", "c1"}));
        W().SetCurrentListRow(0);
        W().Action("a_forwardun")->trigger();
        QCOMPARE(Q(M().Row(W().CurrentListRow())->Title), QString("b1"));
        W().Action("a_forwardun")->trigger();
        QCOMPARE(Q(M().Row(W().CurrentListRow())->Title), QString("it's here"));
        W().Action("a_forwardun")->trigger();
        W().Action("a_forwardun")->trigger();
        QCOMPARE(Q(M().Row(W().CurrentListRow())->Title), QString("c1"));
        // The moved list shows its item a moment later, and the commands follow.
        QTRY_VERIFY(W().Action("a_backun")->isEnabled());
        W().Action("a_backun")->trigger();
        QCOMPARE(Q(M().Row(W().CurrentListRow())->Title), QString("it's here"));
    }

    void TheSearchTakesQuotesAsText()
    {
        Show("L");
        W().Action("a_search")->trigger();
        W().findChild<QLineEdit*>("whatsearch")->setText("it's");
        W().Action("a_dosearch")->trigger();
        QCOMPARE(Titles(), QStringList{"it's here"});
        W().findChild<QLineEdit*>("whatsearch")->setText("x' or 'a'='a");
        W().Action("a_dosearch")->trigger();
        QCOMPARE(M().Rows(), 0);
        // The next showing drops the search.
        W().Action("a_reloadlist")->trigger();
        QCOMPARE(M().Rows(), 6);
    }

    // "%" and "_" are searched for as typed, not as LIKE's wildcards; case still does not matter.
    void TheSearchTakesWildcardsAsText_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("an underscore") << "Caf_" << QStringList{"Caf_ bar"};
        QTest::newRow("an underscore, case aside") << "CAF_ B" << QStringList{"Caf_ bar"};
        QTest::newRow("an underscore alone") << "_" << QStringList{"Caf_ bar", "b2", "Čaj_zelený"};
        QTest::newRow("a percent sign") << "100%" << QStringList{"Sleva 100% jistá"};
        QTest::newRow("in the description") << "30_%" << QStringList{"b2"};
        QTest::newRow("a letter beyond ASCII, case aside") << "čAJ_" << QStringList{"Čaj_zelený"};
        QTest::newRow("without wildcards") << "café" << QStringList{"Café au lait"};
        QTest::newRow("a number") << "100" << QStringList{"Sleva 100 Kč", "Sleva 100% jistá"};
    }
    void TheSearchTakesWildcardsAsText()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        AddItem({2, "F", "Café au lait", "20261201100000", true});
        AddItem({2, "F", "Caf_ bar", "20261201100001", true});
        AddItem({2, "F", "Čaj_zelený", "20261201100002", true});
        AddItem({2, "F", "Sleva 100 Kč", "20261201100003", true});
        AddItem({2, "F", "Sleva 100% jistá", "20261201100004", true});
        SetDescription("b2", "Zlevněno o 30_% dnes");
        Show("L");
        W().Action("a_search")->trigger();
        W().findChild<QLineEdit*>("whatsearch")->setText(search);
        W().Action("a_dosearch")->trigger();
        QStringList titles = Titles();
        titles.sort();
        QCOMPARE(titles, found);
    }

    // A text with "%" or "_" is compared as one without them is: the letters around the wildcards
    // match case aside as they do elsewhere (a final sigma, full-width letters). A NUL pasted into
    // the box widens nothing, and a backslash is a character like any other.
    void TheSearchFindsAlikeWithAndWithoutWildcards_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("a final sigma") << "ος" << QStringList{"ΟΔΟΣ 5%"};
        QTest::newRow("a final sigma, a percent sign") << "ος 5%" << QStringList{"ΟΔΟΣ 5%"};
        QTest::newRow("full-width letters") << "abc" << QStringList{"abc_def", "ＡＢＣ 5%"};
        QTest::newRow("full-width letters, a percent sign") << "abc 5%" << QStringList{"ＡＢＣ 5%"};
        QTest::newRow("an underscore alone") << "_" << QStringList{"abc_def"};
        QTest::newRow("a percent sign alone") << "%" << QStringList{"a%b", "ΟΔΟΣ 5%", "ＡＢＣ 5%"};
        QTest::newRow("a letter, a percent sign") << "a%" << QStringList{"a%b"};
        QTest::newRow("a NUL between them") << QString("a") + QChar(0) + "%" << QStringList{"a%b"};
        QTest::newRow("a backslash") << "\\d" << QStringList{"c:\\dir"};
    }
    void TheSearchFindsAlikeWithAndWithoutWildcards()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        AddItem({2, "F", "ΟΔΟΣ 5%", "20261201100000", true});
        AddItem({2, "F", "ＡＢＣ 5%", "20261201100001", true});
        AddItem({2, "F", "abc_def", "20261201100002", true});
        AddItem({2, "F", "a%b", "20261201100003", true});
        AddItem({2, "F", "c:\\dir", "20261201100004", true});
        Show("L");
        W().Action("a_search")->trigger();
        auto* box = W().findChild<QLineEdit*>("whatsearch");
        box->setText(search);
        QCOMPARE(box->text(), search);
        W().Action("a_dosearch")->trigger();
        QStringList titles = Titles();
        titles.sort();
        QCOMPARE(titles, found);
    }

    void TheUrlBoxOpensAddressesAndKeepsTwenty()
    {
        Show("L");
        auto* box = C<QComboBox>("spec_url");
        for (int i = 1; i <= 21; ++i) {
            box->setEditText(QString("example.com/%1").arg(i));
            W().Action("a_gourl")->trigger();
        }
        box->setEditText("example.com/5");
        W().Action("a_gourl")->trigger();
        QCOMPARE(W().UrlHistory.size(), 20);
        QCOMPARE(W().UrlHistory.front(), QString("example.com/21"));
        QCOMPARE(W().UrlHistory[16], QString("example.com/5"));
        QCOMPARE(box->count(), 20);
        QCOMPARE(spawner.Started.back(), std::string("http://example.com/5"));
        box->setEditText("  ");
        W().Action("a_gourl")->trigger();
        QCOMPARE(spawner.Started.size(), size_t(22));
    }

    void HomePageCommandsActOnlyFromTheHomePage()
    {
        Show("O");
        QCOMPARE(W().findChild<QStackedWidget*>("ntb")->currentIndex(), 1);
        QVERIFY(C<QLabel>("idata")->text().startsWith("<b>Tidewell 2 beta 9</b><hr><br>Celkem zpráv: 6<br>"));
        QWebEngineView* view = W().mainbrowser();
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        QVERIFY(loaded.wait(20000) || !loaded.isEmpty());
        QVERIFY(QFile::exists(W().HomePageFile()));
        QSignalSpy global(W().Action("a_global"), &QAction::triggered);
        view->load(QUrl("TIDEWELL:GOLISTNEW"));
        QTRY_COMPARE_WITH_TIMEOUT(global.size(), 1, 10000);

        // Another page's command does nothing.
        QSignalSpy other(view, &QWebEngineView::loadFinished);
        view->setHtml("<html><body>x</body></html>");
        QVERIFY(other.wait(20000) || !other.isEmpty());
        view->load(QUrl("tidewell:golistnew"));
        QTest::qWait(500);
        QCOMPARE(global.size(), 1);
    }

    // The home page stands over the list of every item: the list made for it, as at every end of
    // a round, shows no item, fetches no preview for the preview page and marks nothing read.
    void TheHomePageShowsNoItemOfTheListUnderIt()
    {
        Show("R2");
        W().Action("a_sw2")->trigger();
        W().ClearPreviewQueue();
        Show("O");
        QVERIFY(M().Rows() > 0);
        QVERIFY(!W().PreviewsQueued());
        QVERIFY(!W().autoread.isActive());
        QCOMPARE(C<QLabel>("lb_title")->text(), QString());
        Show("R2");
        QVERIFY(W().PreviewsQueued());
        QCOMPARE(C<QLabel>("lb_title")->text(), QString("b1"));
    }

    // A user's click on a link of the page: the mouse pressed and released over the link.
    void ClickedHomePageLinksRunTheirCommandsOnlyOnTheHomePage()
    {
        program->state->ActionCount = 1;
        program->state->ActionKinds[0] = ActionKindWeb;
        program->state->ActionCommands[0] = "http://127.0.0.1/act";
        program->state->FeedActions.Set(1, 0);
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
        Show("O");
        QWebEngineView* view = W().mainbrowser();
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        // A cancelled navigation ends with a failed load of its own: a script may run only once
        // the page it clicks on has loaded.
        const auto loadedOk = [](const QSignalSpy& spy) {
            return std::any_of(spy.cbegin(), spy.cend(), [](const QList<QVariant>& args) { return args.value(0).toBool(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(loadedOk(loaded), 20000);
        const auto click = [view](const char* href) {
            // The link is the page's own; the script adds it first when the page has none.
            view->page()->runJavaScript(
                QString("var a = document.querySelector('a[href=\"%1\"]');"
                        "if (!a) { a = document.createElement('a'); a.href = '%1'; a.textContent = 'link';"
                        "document.body.prepend(a); }"
                        "a.click();")
                    .arg(href));
        };
        QSignalSpy search(W().Action("a_search"), &QAction::triggered);
        click("tidewell:gosearch");
        QTRY_COMPARE_WITH_TIMEOUT(search.size(), 1, 10000);
        QVERIFY(C<QWidget>("search_panel")->isVisibleTo(&W()));
        QSignalSpy again(view, &QWebEngineView::loadFinished);
        Show("O");
        QTRY_VERIFY_WITH_TIMEOUT(loadedOk(again), 20000);
        click("tidewell:doaction;1;1");
        QTRY_COMPARE_WITH_TIMEOUT(spawner.Started.size(), size_t(1), 10000);
        QVERIFY(Q(spawner.Started[0]).startsWith("http://127.0.0.1/act"));
        // The page stays: the command's navigation is cancelled.
        QCOMPARE(view->url().toLocalFile(), W().HomePageFile());

        // The same links on any other page do nothing.
        QSignalSpy other(view, &QWebEngineView::loadFinished);
        view->setHtml("<html><body><a href=\"tidewell:gosearch\">search</a></body></html>");
        QTRY_VERIFY_WITH_TIMEOUT(loadedOk(other) && !view->url().isLocalFile(), 20000);
        click("tidewell:gosearch");
        click("tidewell:doaction;1;1");
        QTest::qWait(500);
        QCOMPARE(search.size(), 1);
        QCOMPARE(spawner.Started.size(), size_t(1));
    }

    void TheLivePageLoadsAnItemOnce()
    {
        vellum::test_support::LocalHttpServer server([](const vellum::test_support::HttpRequest&) {
            vellum::test_support::HttpReply reply;
            reply.body = "<html><body style='background:#ddeeff'><h1>The harbour opens</h1><p>Ships come in.</p>"
                         "</body></html>";
            reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
            return reply;
        });
        RunSql("UPDATE fdata SET link='" + server.Url("/harbour") + "' WHERE title='a1'");
        Show("R1");
        QWebEngineView* view = W().ibrowser();
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        W().Action("a_sw3")->trigger();
        QVERIFY(loaded.wait(20000));
        QCOMPARE(view->url().toString(), Q(server.Url("/harbour")));
        // The browser's requests: the preview queue may fetch the same page for the preview tab.
        const auto pageRequests = [&] {
            const auto requests = server.Requests();
            return std::count_if(requests.begin(), requests.end(), [](const vellum::test_support::HttpRequest& r) {
                return r.url == "/harbour" && r.Header("user-agent").find("QtWebEngine") != std::string::npos;
            });
        };
        QCOMPARE(pageRequests(), 1);
        W().a_showdetailExecute();
        QTest::qWait(300);
        QCOMPARE(pageRequests(), 1);

        const QPixmap picture = W().grab();
        const QString file = QDir::current().filePath("main-window.png");
        QVERIFY(picture.save(file));
        // The list area holds drawn rows: more than one colour.
        const QImage list = W().dlist()->viewport()->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < std::min(list.height(), 60); ++y)
            for (int x = 0; x < list.width(); x += 3) colours.insert(list.pixel(x, y));
        QVERIFY(colours.size() > 2);
    }
};

TIDEWELL_UI_TEST(utidewell_list_test);

#include "utidewell_list_test.moc"
