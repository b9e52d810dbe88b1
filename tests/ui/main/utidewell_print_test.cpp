// Printing the news list's items: the pages go to a PDF writer through a target that records
// each page's texts, so the test sees what each page holds.
#include "tests/ui/UiTest.h"

#include "ui/main/NewsListModel.h"
#include "ui/main/PrintPages.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QItemSelectionModel>
#include <QPageSize>
#include <QPdfWriter>
#include <QTableView>

using namespace tidewell;
using namespace tidewell::test;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Draws on a PDF writer and keeps the texts of each page in the order drawn.
class RecordingPages : public PainterPageTarget {
public:
    RecordingPages(QPdfWriter& writer, std::vector<QStringList>& pages) : PainterPageTarget(writer), pages_(pages)
    {
        // The first page is drawn without a NewPage call, so its record must exist before DrawText
        // writes to the last one.
        pages_.emplace_back();
    }
    void DrawText(const QRect& rect, int flags, const QString& text) override
    {
        pages_.back() << text;
        PainterPageTarget::DrawText(rect, flags, text);
    }
    bool NewPage() override
    {
        // The new record is added before the base class turns the page, so texts drawn after this
        // call no longer land in the previous page's list.
        pages_.emplace_back();
        return PainterPageTarget::NewPage();
    }

private:
    // Refers to the list in FakePrinting, so the recorded pages are still there once the print job
    // has destroyed its target.
    std::vector<QStringList>& pages_;
};

// Replaces the printer and the range dialog. A test sets Installed, Range and PageSize before it
// triggers the action, then reads Title, Pages and Pdf, which BeginJob and the drawing fill in.
class FakePrinting : public IPrinting {
public:
    bool PrinterInstalled() override { return Installed; }
    std::optional<PrintRange> ChooseRange(QWidget*) override { return Range; }
    std::unique_ptr<IPageTarget> BeginJob(const QString& title) override
    {
        Title = title;
        Pages.clear();
        buffer = std::make_unique<QBuffer>(&Pdf);
        buffer->open(QIODevice::WriteOnly);
        // The returned target works on this writer, so the writer and its buffer are kept as
        // members and not as locals of BeginJob.
        writer = std::make_unique<QPdfWriter>(buffer.get());
        writer->setResolution(300);
        writer->setPageSize(QPageSize(PageSize, QPageSize::Millimeter));
        // Without margins the whole sheet can be drawn on, so PageSize alone decides how much
        // fits: at 300 dots per inch a height of 40 mm is about 472 dots.
        writer->setPageMargins(QMarginsF(0, 0, 0, 0));
        return std::make_unique<RecordingPages>(*writer, Pages);
    }

    bool Installed = true;
    std::optional<PrintRange> Range = PrintRange::Selection;
    QSizeF PageSize{210, 297};
    QString Title;
    std::vector<QStringList> Pages;
    QByteArray Pdf;

private:
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QPdfWriter> writer;
};

// The values go into the SQL text unescaped, so none may contain a single quote. The title also
// forms the link, and getdate is stored as pubdate too.
void AddItem(int feed, const char* folder, const char* title, const char* getdate, const char* author,
             const char* description = "text")
{
    RunSql(std::string("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, deleted, "
                       "author, pubdate, datalen, active, isfav) VALUES ('") +
           std::to_string(feed) + "', '" + folder + "', '" + getdate + "', '" + title + "', 'http://x/" + title +
           "', '" + description + "', 'N', 'N', 'N', '" + author + "', '" + getdate + "', 10, 'Y', 'N')");
}

} // namespace

class utidewell_print_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    FakePrinting printing;

    Tftidewell& W() { return *program->window; }
    // The list is reloaded after the focus moves, so it holds the items of the node with this key
    // before a test picks rows or prints.
    void Show(const std::string& key)
    {
        W().FocusTreeNode(W().FindNodeByKey(W().RootNode(), key));
        W().Action("a_reloadlist")->trigger();
    }
    // Joins the pages in order, footers included, so positions can be compared across page breaks.
    QStringList AllTexts() const
    {
        QStringList all;
        for (const QStringList& page : printing.Pages) all << page;
        return all;
    }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start({"cz"}, false);
        W().Printing = &printing;
        // Assigning a fresh object resets the settings and results of the previous test but keeps
        // the address, so the pointer given to the window stays valid.
        printing = FakePrinting();
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 0, 'TOP', 'News')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Alpha', 'http://a/rss', 'http://a/', 'Y', 4, 'N', 'F1')");
        RunSql("INSERT INTO feeds (title, url, link, active, dperiod, isfav, treeid) VALUES "
               "('Beta', 'http://b/rss', 'http://b/', 'Y', 4, 'N', 'F')");
        // Feed numbers 1 and 2 follow from the order of the two inserts above. Each item is a day
        // older than the one before it, which makes the newest-first list run first, second,
        // third. The description's second line is a marker line that must not be printed.
        AddItem(1, "F1", "first", "20261213140500", "ann", "Body of the first\r\n<@SUBJECT@>Sport");
        AddItem(1, "F1", "second", "20261212140500", "");
        AddItem(1, "F1", "third", "20261211140500", "bob");
        AddItem(2, "F", "top", "20261210140500", "");
        W().starterTimer();
    }
    void cleanup() { program.reset(); }

    void WithoutAPrinterABoxSaysSo()
    {
        printing.Installed = false;
        Show("R1");
        W().Action("a_print")->trigger();
        QCOMPARE(program->dialogs.Boxes.size(), size_t(1));
        QCOMPARE(Q(program->dialogs.Boxes[0].Text), QString("K počítači není připojena žádná tiskárna!"));
        QCOMPARE(program->dialogs.Boxes[0].Kind, MsgDlgType::Warning);
        // BeginJob's target adds a page record at once, so an empty list proves that no job was
        // started.
        QVERIFY(printing.Pages.empty());
    }

    void TheRangeAllPrintsEveryRowInListOrder()
    {
        printing.Range = PrintRange::All;
        Show("R1");
        W().SetCurrentListRow(1);
        W().Action("a_print")->trigger();
        QCOMPARE(printing.Title, QString("Tidewell"));
        const QStringList texts = AllTexts();
        QCOMPARE(texts.indexOf("first") < texts.indexOf("second"), true);
        QCOMPARE(texts.indexOf("second") < texts.indexOf("third"), true);
        // A missing text has index -1, which would pass the first comparison. With this check the
        // chain 0 <= first < second < third proves that all three were printed.
        QVERIFY(texts.indexOf("first") >= 0);
        QCOMPARE(W().CurrentListRow(), 1);
        QVERIFY(printing.Pdf.startsWith("%PDF"));
    }

    void TheSelectionPrintsTheSelectedRowsAndTheCurrentOneInTheOrderTheyWereSelected()
    {
        Show("R1");
        W().SetCurrentListRow(2);
        // Adds row 0 to the selection without moving the current row, which stays at 2. Selection
        // order is then third, first, the reverse of list order.
        W().dlist()->selectionModel()->select(W().ListModel()->index(0, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        W().Action("a_print")->trigger();
        const QStringList texts = AllTexts();
        QVERIFY(texts.contains("first") && texts.contains("third"));
        QVERIFY(!texts.contains("second"));
        QVERIFY(texts.indexOf("third") < texts.indexOf("first"));
    }

    void AnItemPrintsItsTitleSourceLinkAndDescription()
    {
        Show("R1");
        W().SetCurrentListRow(0);
        W().Action("a_print")->trigger();
        QCOMPARE(printing.Pages.size(), size_t(1));
        const QStringList& page = printing.Pages[0];
        const QString date = Q(FormatStampWeekday(*program->state, "20261213140500").value());
        // The source line is built from the feed, its folder in brackets, the author and the date.
        QCOMPARE(page.mid(0, 4), (QStringList{"first", "Alpha (News) ann - " + date, "http://x/first",
                                              "Body of the first"}));
        // The footer: product and version, the date, the page number.
        const QString today = Q(FormatStampDate(*program->state, NowStamp(SystemClock())));
        // Taking everything from the fifth text on also proves that nothing is drawn after the
        // page number.
        QCOMPARE(page.mid(4), (QStringList{"Tidewell - 2 beta 9", today, "- 1 -"}));
    }

    void AnItemOfATopLevelFeedHasNoFolderInItsSource()
    {
        Show("R2");
        W().Action("a_print")->trigger();
        // This item has no author either, so both the brackets and the name drop out and only the
        // feed and the date remain.
        QCOMPARE(AllTexts().mid(0, 2), (QStringList{"top", "Beta - " + Q(FormatStampWeekday(*program->state,
                                                                                             "20261210140500")
                                                                              .value())}));
    }

    void AnItemThatDoesNotFitBeginsTheNextPage()
    {
        // A page a little taller than one item with its margins and footer.
        printing.PageSize = QSizeF(120, 40);
        printing.Range = PrintRange::All;
        Show("R1");
        W().Action("a_print")->trigger();
        // Three items give exactly three pages, so no empty page follows the last item. Each page
        // ends with its own footer, which means the footer is drawn before the next page begins.
        QCOMPARE(printing.Pages.size(), size_t(3));
        QCOMPARE(printing.Pages[0].first(), QString("first"));
        QCOMPARE(printing.Pages[0].last(), QString("- 1 -"));
        QCOMPARE(printing.Pages[1].first(), QString("second"));
        QCOMPARE(printing.Pages[1].last(), QString("- 2 -"));
        QCOMPARE(printing.Pages[2].first(), QString("third"));
        QCOMPARE(printing.Pages[2].last(), QString("- 3 -"));
    }
};

TIDEWELL_UI_TEST(utidewell_print_test);
#include "utidewell_print_test.moc"
