// Values from feeds as the windows show them: markup in a feed is shown as the characters it is
// written with and names no file the program would open, and huge fields neither stall the
// window nor widen it. The feeds come from a server in the test process.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/VisibleTexts.h"

#include "tests/support/LocalHttpServer.h"
#include "ui/DescriptionView.h"
#include "ui/main/FeedTree.h"
#include "ui/ports/UiPorts.h"
#include "ui/main/NewsListModel.h"
#include "ui/dialogs/uanaction.h"
#include "ui/dialogs/umsgdet.h"
#include "ui/notify/uosd.h"
#include "ui/notify/upop.h"
#include "ui/dialogs/usende.h"
#include "ui/dialogs/usrc.h"
#include "ui/dialogs/usrc2.h"
#include "ui_usrc.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QWindow>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeView>

#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// A FIFO watched from a thread of its own: whoever opens it for reading is seen, and let go at
// once, as the watcher's open gives the reader its writer (an open on the window's thread would
// otherwise wait for ever).
class FifoWatch {
public:
    explicit FifoWatch(const QString& path) : path_(QFile::encodeName(path).toStdString())
    {
        created_ = ::mkfifo(path_.c_str(), 0600) == 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FifoWatch()
    {
        stop_ = true;
        thread_.join();
    }
    bool Created() const { return created_; }
    bool Opened() const { return opened_; }

private:
    std::string path_;
    bool created_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

std::string XmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string PercentEncoded(const std::string& text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text), "/").toStdString();
}

// The hints a user sees, shown as Qt shows them: a hint that reads a file does so here.
void ShowHints(QWidget* at, const QStringList& hints)
{
    for (const QString& hint : hints) {
        QToolTip::showText(at->mapToGlobal(QPoint(4, 4)), hint, at);
        QApplication::processEvents();
    }
    QToolTip::hideText();
}

// The lines a view of plain text shows of a text: its line breaks and line separators.
QStringList ShownLines(QString text)
{
    return text.replace(QChar::LineSeparator, u'\n').split(u'\n');
}

// Whether a title elided to its room shows the beginning of the value as written.
bool ShowsStartOf(const QString& title, const QString& value)
{
    const qsizetype mark = title.indexOf(QChar(CutMark));
    return mark < 0 ? title.startsWith(value) : mark > 0 && value.startsWith(title.left(mark));
}

std::string StoredText(const std::string& sql)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(sql);
    query.Open();
    return query.FieldByName("t")->AsString();
}

int32_t ItemId()
{
    vellum::TVellumQuery query;
    query.SQL().SetText("SELECT id FROM fdata");
    query.Open();
    return query.FieldByName("id")->AsInteger();
}

// The longest text a window holds for showing (its edits' values too), and where. A huge field
// that reaches a widget whole stalls the layout; everything shown is meant to be cut long before
// this.
VisibleText LongestShownText(QWidget* window)
{
    VisibleText longest;
    for (const VisibleText& text : VisibleTexts(window, {}, true))
        if (text.Text.size() > longest.Text.size()) longest = text;
    return longest;
}

// The width the window may take: the screens side by side.
int ScreensWidth()
{
    QRect all;
    for (const QScreen* screen : QGuiApplication::screens()) all |= screen->availableGeometry();
    return all.width();
}

// The label of the hint shown now; nullptr without one.
QLabel* TipLabel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    return nullptr;
}

// A server of these bodies by path; any other path is not found.
std::function<HttpReply(const HttpRequest&)> Serving(std::map<std::string, std::string> bodies)
{
    return [bodies = std::move(bodies)](const HttpRequest& request) {
        HttpReply reply;
        if (const auto body = bodies.find(request.url); body != bodies.end())
            reply.body = body->second;
        else
            reply.status = 404;
        return reply;
    };
}

// The program started again in a window of that size, after one round over its feeds (the
// timer's rounds stopped), waited for up to timeout ms.
Tftidewell& RestartAndRefresh(Program& program, QSize size, int timeout)
{
    program.Restart({"cz"});
    Tftidewell& window = *program.window;
    window.gettimer.stop();
    window.resize(size);
    window.Action("a_refresh")->trigger();
    window.process_feedqTimer();
    if (!QTest::qWaitFor([&] { return !program.state->Getting; }, timeout))
        QTest::qFail("The round did not end", __FILE__, __LINE__);
    return window;
}

} // namespace

class ShownText_test : public QObject {
    Q_OBJECT
private slots:
    void AValueIsCutBetweenCharactersWithAMark_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short enough") << "abc" << 3 << "abc";
        QTest::newRow("cut") << "abcd" << 3 << QStringLiteral("abc\u2026");
        QTest::newRow("not inside a letter") << QStringLiteral("ab\u010D") << 3 << QStringLiteral("ab\u2026");
        QTest::newRow("not inside a pair") << QStringLiteral("a\U0001F600b") << 4 << QStringLiteral("a\u2026");
        QTest::newRow("a pair that fits") << QStringLiteral("a\U0001F600b") << 5 << QStringLiteral("a\U0001F600\u2026");
    }
    void AValueIsCutBetweenCharactersWithAMark()
    {
        QFETCH(QString, value);
        QFETCH(int, bytes);
        QFETCH(QString, shown);
        QCOMPARE(ShownText(value.toStdString(), size_t(bytes)), shown);
        QCOMPARE(ShownText(value, size_t(bytes)), shown);
        QCOMPARE(QString::fromStdString(ShownUtf8(value.toStdString(), size_t(bytes))), shown);
    }

    void ALineShowsBreaksAsBlanksAndAHintKeepsThem()
    {
        QCOMPARE(ShownLine(std::string_view("a\r\nb\tc")), QStringLiteral("a  b c"));
        const QString big = ShownLine(std::string(5000, 'x'));
        QCOMPARE(big.size(), qsizetype(ShownLineBytes + 1));
        QVERIFY(big.endsWith(QChar(CutMark)));

        const QString hint = PlainHint(std::string_view("<b>x</b>  &amp;\r\rnext\r\nlast"));
        QVERIFY(Qt::mightBeRichText(hint));
        QCOMPARE(Seen(hint), QStringLiteral("<b>x</b>  &amp;\n\nnext\nlast"));
        QVERIFY(PlainHint(QString()).isEmpty());
        // A hint that Qt would not take for markup goes as it is.
        QCOMPARE(PlainHint(std::string_view("a & b\r-\r1 <")), QStringLiteral("a & b\n-\n1 <"));
        // A huge value is cut, and a run without a blank is broken into lines a hint can show.
        const QString huge = Seen(PlainHint(std::string(100000, 'h')));
        QCOMPARE(QString(huge).remove(u'\n').size(), qsizetype(ShownHintBytes) + 1);
        for (const QString& line : huge.split(u'\n')) QVERIFY(line.size() <= 80);
    }

    void AHintOfMarkupKeepsItsLines()
    {
        QWidget at;
        at.resize(100, 100);
        at.show();
        QVERIFY(QTest::qWaitForWindowExposed(&at));
        const QString value = QStringLiteral("<img src=\"/etc/hostname\"><b>x</b>");
        QToolTip::showText(at.mapToGlobal(QPoint(4, 4)), PlainHint(value), &at);
        QLabel* tip = nullptr;
        QTRY_VERIFY((tip = TipLabel()) != nullptr && tip->isVisible());
        QCOMPARE(Seen(tip->text(), tip->textFormat()), value);
        QVERIFY2(tip->height() < 2 * tip->fontMetrics().lineSpacing(), qPrintable(QString::number(tip->height())));
        // A long line wraps within the screen.
        QToolTip::showText(at.mapToGlobal(QPoint(4, 4)), PlainHint(value + QString(2000, u'w') + QStringLiteral(" end")), &at);
        QTRY_VERIFY(TipLabel()->text().contains(u'w'));
        QVERIFY(TipLabel()->width() <= ScreensWidth());
        QToolTip::hideText();
    }

    void AValueLabelIsElidedAndNeverWidensItsWindow()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* caption = new QLabel(QStringLiteral("Titulek:"), &window);
        auto* value = new QLabel(&window);
        layout->addWidget(caption);
        layout->addWidget(value);
        SetValueText(value, QString(1 << 20, QLatin1Char('w')) + "<b>x</b>");
        QCOMPARE(value->textFormat(), Qt::PlainText);
        QCOMPARE(ValueText(value).size(), qsizetype(ShownLineBytes + 1));
        QVERIFY(window.minimumSizeHint().width() < 200);
        window.resize(300, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.width(), 300);
        QVERIFY(value->text().endsWith(QChar(CutMark)));
        QVERIFY(value->fontMetrics().horizontalAdvance(value->text()) <= value->contentsRect().width());
        // A wider window shows more, a short value shows whole.
        const qsizetype narrow = value->text().size();
        window.resize(600, 40);
        QTRY_VERIFY(value->text().size() > narrow);
        SetValueText(value, QStringLiteral("<i>short</i>\nline"));
        QCOMPARE(value->text(), QStringLiteral("<i>short</i> line"));
    }

    void AWindowTitleShowsTheValueAsWrittenWithinTheWindow()
    {
        QWidget window;
        window.resize(400, 100);
        SetValueTitle(&window, QStringLiteral("Feed [*] news"), QStringLiteral(" - Tidewell"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Feed [*] news - Tidewell"));
        SetValueTitle(&window, QString(100000, QLatin1Char('T')), QStringLiteral(" - Tidewell"));
        const QString title = window.windowHandle()->title();
        QVERIFY(title.endsWith(QStringLiteral("\u2026 - Tidewell")));
        QVERIFY(window.fontMetrics().horizontalAdvance(title) <= 400);
    }

    void ADescriptionIsBoundedAndItsLongRunsBroken()
    {
        // Words stay whole, lines as they were; a run without a place to break is broken into
        // lines.
        const std::string words = "Ráno připlula loď.\nVítr ustal.";
        QCOMPARE(ShownLines(ShownDescription(words)), (QStringList{"Ráno připlula loď.", "Vítr ustal."}));
        const std::string run = "a " + std::string(600, 'r') + " b";
        const QStringList lines = ShownLines(ShownDescription(run));
        QCOMPARE(lines.join(QString()), QString::fromStdString(run));
        for (const QString& line : lines)
            for (const QString& word : line.split(u' ')) QVERIFY(word.size() <= ShownRunChars);
        QCOMPARE(lines.size(), 3);
        // A character outside the basic plane stays whole.
        const QStringList pairs = ShownLines(ShownDescription(QStringLiteral("\U0001D400").repeated(300).toStdString()));
        QCOMPARE(pairs.size(), 3);
        for (const QString& line : pairs) QVERIFY(!line.front().isLowSurrogate());
        const QString huge = ShownDescription(std::string(size_t(10) << 20, 'd'));
        QVERIFY(huge.endsWith(QChar(CutMark)));
        QVERIFY(ShownLines(huge).join(QString()).size() <= qsizetype(ShownDescriptionBytes) + 1);

        // A paragraph too long for the view goes on in new ones after blanks; shorter lines stay.
        std::string paragraph;
        for (int word = 0; paragraph.size() < 3 * size_t(ShownParagraphChars); ++word)
            paragraph += "slovo" + std::to_string(word) + " ";
        const std::string article = "Krátký odstavec.\n" + paragraph + "\nKonec.";
        const QString split = ShownDescription(article);
        const QStringList shown = ShownLines(split);
        QVERIFY(shown.size() >= 2 + 3);
        QCOMPARE(shown.front(), QStringLiteral("Krátký odstavec."));
        QCOMPARE(shown.back(), QStringLiteral("Konec."));
        QCOMPARE(shown.mid(1, shown.size() - 2).join(QString()), QString::fromStdString(paragraph));
        for (qsizetype i = 1; i < shown.size() - 1; ++i) QVERIFY(shown[i].endsWith(u' '));
        for (const QStringView view : QStringView(split).split(u'\n')) QVERIFY(view.size() <= ShownParagraphChars);

        // Paragraphs that end in a number keep their ends and get no break of the view's.
        std::string numbered;
        for (int i = 0; numbered.size() < 3 * size_t(ShownParagraphChars); ++i)
            numbered += "Odstavec: slovo slovo slovo slovo slovo slovo slovo slovo slovo slovo " + std::to_string(i) + ".\n";
        QVERIFY(DescriptionForView(numbered).Anchors.empty());
        QCOMPARE(ShownLines(ShownDescription(numbered)), QString::fromStdString(numbered).split(u'\n'));

        // Cut, it says where the rest is when told; whole, it says nothing.
        const QString note = QStringLiteral("The rest is on the page.");
        QVERIFY(DescriptionSource(article, article.size() - 1, note).endsWith(QChar(CutMark) + QStringLiteral("\n\n") + note));
        const QStringList cut = ShownLines(ShownDescription(article, article.size() - 1, note));
        QCOMPARE(cut.mid(cut.size() - 2), (QStringList{QString(), note}));
        QVERIFY(cut[cut.size() - 3].endsWith(QChar(CutMark)));
        QCOMPARE(ShownDescription(article, article.size(), note), split);
    }

    // The view's text differs from the feed's in line breaks only, and gives the feed's back:
    // every part of it, a character or a range, stands for the feed's text it shows. Lines are
    // joined into paragraphs, so that a description of many short lines makes few.
    void TheViewsTextGivesBackTheFeedsText_data()
    {
        QTest::addColumn<QString>("source");
        const auto repeated = [](const char* line, int times) { return QString::fromUtf8(line).repeated(times); };
        QTest::newRow("lines") << repeated("a\n", 3000);
        QTest::newRow("empty lines") << repeated("\n", 5000);
        QTest::newRow("CR LF") << repeated("řádek\r\n", 1000);
        QTest::newRow("CR") << repeated("a\r", 1000);
        QTest::newRow("separators") << QStringLiteral("a\u2028b\u2029c\uFDD0d\uFDD1e\r\n\r\n").repeated(300);
        QTest::newRow("a long run") << QStringLiteral("http://example.org/") + QString(20000, u'x') + QStringLiteral(" konec");
        QTest::newRow("a long paragraph") << repeated("slovo ", 5000) + QStringLiteral("\r\n") + repeated("a\r\n", 10);
        QTest::newRow("pairs") << QStringLiteral("\U0001D400").repeated(700) + QStringLiteral("\r\n");
        QTest::newRow("mixed") << (repeated("x", 300) + repeated("\r\n", 3) + repeated("b ", 200) + QStringLiteral("\n\r")).repeated(30);
    }
    void TheViewsTextGivesBackTheFeedsText()
    {
        QFETCH(QString, source);
        const std::string utf8 = source.toStdString();
        const ShownDescriptionText shown = DescriptionForView(utf8);
        QCOMPARE(DescriptionSource(utf8), source);
        QCOMPARE(shown.SourceOf(source, 0, shown.Text.size()), source);
        // Shown as the feed's lines, with the view's breaks where it made them.
        QString lines = source;
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const QChar end : {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator), QChar(0xFDD0), QChar(0xFDD1)})
            lines.replace(end, u'\n');
        QString text = shown.Text;
        text.replace(QChar::LineSeparator, u'\n');
        QString each;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QString part = shown.SourceOf(source, i, i + 1);
            each += part;
            // A character of the view's own stands for nothing.
            if (part.isEmpty()) QCOMPARE(text[i], QChar(u'\n'));
        }
        QCOMPARE(each, source);
        QCOMPARE(QString(text).remove(u'\n'), QString(lines).remove(u'\n'));
        for (qsizetype from = 0; from < text.size(); from += 97) {
            const qsizetype to = std::min(text.size(), from + 1000);
            QString parts;
            for (qsizetype i = from; i < to; ++i) parts += shown.SourceOf(source, i, i + 1);
            QCOMPARE(shown.SourceOf(source, from, to), parts);
        }
        // Paragraphs of about ShownBlockChars, none longer than ShownParagraphChars, lines no
        // longer than a paragraph and runs no longer than ShownRunChars.
        const QList<QStringView> paragraphs = QStringView(shown.Text).split(u'\n');
        QVERIFY2(paragraphs.size() <= 2 * source.size() / ShownBlockChars + 2, qPrintable(QString::number(paragraphs.size())));
        for (const QStringView paragraph : paragraphs) {
            QVERIFY(paragraph.size() <= ShownParagraphChars);
            for (const QStringView line : paragraph.split(QChar::LineSeparator))
                for (const QStringView word : line.split(u' ')) QVERIFY(word.size() <= ShownRunChars);
        }
    }

    // A line selected in the description view and copied is the feed's line without its line
    // end, and so is the text up to a line's end; with the break, the feed's own CR LF.
    void ACopiedLineEndsWhereTheFeedsLineEnds_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("CR LF") << QStringLiteral("Ráno připlula loď.\r\nVítr ustal.\r\n\r\nKonec");
        QTest::newRow("CR LF and LF") << QStringLiteral("První\nDruhý\r\nTřetí\r\n");
        QTest::newRow("a run broken by the view") << QString(600, u'x') + QStringLiteral("\r\nza během\r\n");
    }
    void ACopiedLineEndsWhereTheFeedsLineEnds()
    {
        QFETCH(QString, source);
        DescriptionView view;
        view.ShowDescription(source.toStdString());
        const QString shown = view.toPlainText();
        const auto copied = [&](qsizetype from, qsizetype to) {
            QTextCursor part(view.document());
            part.setPosition(int(from));
            part.setPosition(int(to), QTextCursor::KeepAnchor);
            view.setTextCursor(part);
            QGuiApplication::clipboard()->clear();
            view.copy();
            return QGuiApplication::clipboard()->text();
        };
        // The feed's lines with their ends, and where each shown line of the view ends.
        const QStringList lines = source.split(QRegularExpression(QStringLiteral("(?<=\n)")), Qt::SkipEmptyParts);
        qsizetype start = 0;
        qsizetype sourceEnd = 0;
        for (const QString& withEnd : lines) {
            const QString line = QString(withEnd).remove(QRegularExpression(QStringLiteral("\r?\n$")));
            sourceEnd += withEnd.size();
            // The view's line breaks: its own within a long run, then the feed's.
            qsizetype end = start;
            for (qsizetype taken = 0; taken < line.size(); ++end)
                if (shown[end] != u'\n' && shown[end] != QChar::LineSeparator) ++taken;
            QCOMPARE(copied(start, end), line);
            QCOMPARE(copied(0, end), source.first(sourceEnd - (withEnd.size() - line.size())));
            if (end < shown.size()) {
                QCOMPARE(copied(start, end + 1), withEnd);
                QCOMPARE(copied(0, end + 1), source.first(sourceEnd));
            }
            start = end + 1;
        }
    }

    void MarkupInAFeedIsShownAsWrittenAndOpensNoFile()
    {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/twXXXXXX"));
        const QString fifo = folder.filePath(QStringLiteral("f"));
        FifoWatch watch(fifo);
        QVERIFY(watch.Created());
        const std::string picture = "<img src=\"" + fifo.toStdString() + "\">";
        const std::string value = picture + "<b>x</b>";
        // The stored author holds 60 bytes.
        QVERIFY(value.size() <= 60);
        const std::string link = "http://127.0.0.1/" + value;
        const std::string storedLink = "http://127.0.0.1/" + PercentEncoded(value);
        LocalHttpServer server([&](const HttpRequest&) {
            HttpReply reply;
            const std::string v = XmlEscaped(value);
            const std::string html = v;
            reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>" + html +
                         "</title><link>" + XmlEscaped(link) + "</link><description>" + html +
                         "</description><language>" + v + "</language><item><title>" + html + "</title><link>" +
                         storedLink + "</link><description>" + html + "</description><author>" + v +
                         "</author><category>" + v + "</category></item></channel></rss>";
            return reply;
        });
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F1', 0, 'TOP', '" + value +
               "', 0, 0, 1)");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid, fil) VALUES ('" + value + "', '" +
               server.Url("/feed") + "', 'Y', 4, 'N', 'F1', 'getdate]DESC]N]N]1|150;3|150;4|150;5|150;7|150;9|150;')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        // The scheduled round would fetch the feed again and undo the values set below.
        window.gettimer.stop();
        window.resize(1200, 800);
        program.window->Action("a_refresh")->trigger();
        program.window->process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting, 20000);
        QCOMPARE(CountOf("fdata"), int64_t(1));
        const QString shown = QString::fromStdString(value);
        // The parser reads titles and descriptions as HTML and keeps their text only; such fields
        // come from elsewhere too (lists, the feed dialog, earlier versions): they are set here.
        {
            vellum::TVellumQuery update;
            update.SQL().SetText("UPDATE fdata SET title=:v, description=:d");
            update.Params().ParamByName("v").SetAsString(value);
            update.Params().ParamByName("d").SetAsMemo(value + "\r<@SUBJECT@>" + value);
            update.ExecSQL();
            vellum::TVellumQuery feed;
            feed.SQL().SetText("UPDATE feeds SET title=:t, description=:d");
            feed.Params().ParamByName("t").SetAsString(value);
            feed.Params().ParamByName("d").SetAsMemo(value);
            feed.ExecSQL();
            window.dm()->SetFeedTitle(1, value);
            window.RetitleFeedNodes(1, value);
        }
        // Every field holds the markup as written.
        QCOMPARE(QString::fromStdString(StoredText("SELECT title AS t FROM feeds")), QString::fromStdString(value));
        QCOMPARE(QString::fromStdString(StoredText("SELECT description AS t FROM feeds")), QString::fromStdString(value));
        QCOMPARE(QString::fromStdString(StoredText("SELECT link AS t FROM feeds")), QString::fromStdString(link));
        QCOMPARE(QString::fromStdString(StoredText("SELECT title AS t FROM fdata")), QString::fromStdString(value));
        QCOMPARE(QString::fromStdString(StoredText("SELECT author AS t FROM fdata")), QString::fromStdString(value));
        QCOMPARE(QString::fromStdString(StoredText("SELECT description AS t FROM fdata")), QString::fromStdString(value + "\r<@SUBJECT@>" + value));

        // The folder, then the feed: the header, the info panel, the tree.
        TreeNode* folderNode = window.FindNodeByKind(NodeFolder, "F1");
        window.FocusTreeNode(folderNode);
        window.tvchangeTimer();
        window.grab();
        QVERIFY(!watch.Opened());
        QCOMPARE(Seen(qobject_cast<QLabel*>(window.Control("hd"))), QStringLiteral("Složka: ") + shown);
        TreeNode* feedNode = window.FindNodeByKey(window.FoldersNode(), "R1");
        window.FocusTreeNode(feedNode);
        window.tvchangeTimer();
        window.tvx()->expandAll();
        QApplication::processEvents();
        auto* header = qobject_cast<QLabel*>(window.Control("hd"));
        QCOMPARE(Seen(header), QStringLiteral("Zdroj: ") + shown);
        auto* info = qobject_cast<QLabel*>(window.Control("idata"));
        QVERIFY2(Seen(info).contains(shown), qPrintable(Seen(info)));
        QVERIFY(!info->text().contains(QString::fromStdString(picture)));
        QCOMPARE(Seen(info->toolTip()), shown + "\n\n" + QString::fromStdString(link));
        QVERIFY2(ShowsStartOf(window.windowTitle(), shown), qPrintable(window.windowTitle()));
        const FeedTreeModel& tree = window.Tree();
        for (const TreeNode* node : {static_cast<const TreeNode*>(folderNode), static_cast<const TreeNode*>(feedNode)}) {
            const QModelIndex index = tree.IndexOf(node);
            QCOMPARE(tree.data(index, Qt::DisplayRole).toString(), shown);
            QVERIFY(Seen(tree.data(index, Qt::ToolTipRole).toString()).contains(shown));
        }

        // The list's cells and the item in the detail area.
        QTRY_COMPARE(window.ListModel()->Rows(), 1);
        const NewsListModel& list = *window.ListModel();
        for (int column = MarkerColumns; column < list.columnCount(); ++column) {
            const QString cell = list.data(list.index(0, column), Qt::DisplayRole).toString();
            // The link column shows the link as stored.
            const bool link = list.ColumnAt(column)->Kind == 7;
            QCOMPARE(cell, link ? QString::fromStdString(storedLink) : shown);
        }
        window.SetCurrentListRow(0);
        window.Action("a_sw1")->trigger();
        for (const char* name : {"lb_title", "lb_author", "lb_src", "lb_folder"}) {
            auto* label = qobject_cast<QLabel*>(window.Control(name));
            QCOMPARE(Seen(label), shown);
        }
        QCOMPARE(Seen(qobject_cast<QLabel*>(window.Control("lb_url"))), QString::fromStdString(link));
        for (const char* name : {"lb_author", "lb_src", "lb_folder"})
            QCOMPARE(Seen(qobject_cast<QLabel*>(window.Control(name))->toolTip()), shown);
        QCOMPARE(window.descr_memo()->toPlainText(), shown);
        QVERIFY(window.grab().save(QDir::current().filePath("tidewell-markup.png")));
        QStringList hints{info->toolTip(), tree.data(tree.IndexOf(feedNode), Qt::ToolTipRole).toString()};
        for (const char* name : {"lb_author", "lb_src", "lb_folder"})
            hints.push_back(qobject_cast<QLabel*>(window.Control(name))->toolTip());
        ShowHints(window.tvx(), hints);

        // The item's properties.
        Tfmsgdet& properties = window.fmsgdet();
        properties.MessageId = QString::number(ItemId());
        properties.show();
        for (const char* name : {"lb_title", "lb_author", "lb_src", "lb_folder"})
            QCOMPARE(Seen(properties.Label(name)), shown);
        QCOMPARE(Seen(properties.Label("lb_url")), QString::fromStdString(link));
        QCOMPARE(Seen(properties.Label("lb_url2")), QString::fromStdString(link));
        properties.grab();
        properties.hide();

        // Sending the item.
        ModalScript send;
        send.Then("Tfsende", [&](QWidget* w) {
            auto* dialog = static_cast<Tfsende*>(w);
            QCOMPARE(Seen(dialog->lb_title()), shown);
            QCOMPARE(Seen(dialog->lb_url()), QString::fromStdString(link));
            dialog->grab();
            dialog->tlcancel()->click();
        });
        program.state->ChangeSettings([](ReaderSettings& s) {
            s.smtpserver = "127.0.0.1";
            s.smtpservera = "reader@example.org";
        });
        window.Action("a_emailit")->trigger();
        QVERIFY(send.Done());

        // The action editor on the feed and the item.
        ModalScript actions;
        actions.Then("Tfanaction", [&](QWidget* w) {
            auto* editor = static_cast<Tfanaction*>(w);
            QCOMPARE(Seen(editor->lbsrc()), shown);
            QCOMPARE(Seen(editor->lbmsg()), shown);
            QCOMPARE(Seen(editor->lburl()), QString::fromStdString(link));
            QCOMPARE(Seen(editor->lburl()->toolTip()), QString::fromStdString(link));
            QVERIFY2(ShowsStartOf(editor->windowTitle(), shown), qPrintable(editor->windowTitle()));
            editor->grab();
            editor->reject();
        });
        window.ShowActionEditor(1, ItemId());
        QVERIFY(actions.Done());

        // The feed's data beside the feed dialog.
        ModalScript edit;
        edit.Then("Tfsrc", [&](QWidget* w) {
            auto* dialog = static_cast<Tfsrc*>(w);
            dialog->Form().tlinfo->click();
            Tfsrc2& data = *dialog->fsrc2();
            QVERIFY2(ShowsStartOf(data.windowTitle(), shown), qPrintable(data.windowTitle()));
            QStringList values;
            for (int row = 0; row < data.i()->rowCount(); ++row) {
                QCOMPARE(Seen(data.i()->item(row, 1)->toolTip()), data.i()->item(row, 1)->text());
                values.push_back(data.i()->item(row, 1)->text());
                hints.push_back(data.i()->item(row, 1)->toolTip());
            }
            QVERIFY(values.contains(shown));
            data.grab();
            dialog->reject();
        });
        window.EditFeed(1);
        QVERIFY(edit.Done());
        ShowHints(window.tvx(), hints);

        // The pop-up and the ticker of the round.
        program.state->ChangeSettings([](ReaderSettings& s) {
            s.popglobalallow = true;
            s.osdglobalallow = true;
            s.osdonlymini = false;
            s.popefect = false;
        });
        window.showMinimized();
        window.Action("a_dopop")->trigger();
        Tfpop& pop = *window.fpop();
        QVERIFY(pop.isVisible());
        QVERIFY(Seen(pop.list()).contains(shown));
        pop.grab();
        Tfosd& osd = *window.fosd();
        QVERIFY(osd.isVisible());
        osd.osdTimer();
        // The line as written, as far as the ticker's width goes.
        QVERIFY2(ShowsStartOf(Seen(osd.dline()), shown + ": " + shown), qPrintable(Seen(osd.dline())));
        QCOMPARE(Seen(osd.dline()->toolTip()), QString::fromStdString(storedLink));
        osd.grab();
        ShowHints(&osd, {osd.dline()->toolTip()});
        osd.close();
        pop.close();

        QVERIFY(!watch.Opened());
    }

    // What a feed escaped shows as the characters it wrote, and HTML's named entities as their
    // characters: the item's title in the list and the detail area, its text in the description
    // view.
    void EscapedTextAndNamedEntitiesShowAsTheFeedMeantThem()
    {
        QFile fixture(QStringLiteral(TIDEWELL_FIXTURES "/feeds/entities.xml"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const std::string feed = fixture.readAll().toStdString();
        LocalHttpServer server(Serving({{"/bistro.xml", feed}}));
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F1', 0, 'TOP', 'Bistro', 0, 0, 1)");
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('Bistro', '" +
               server.Url("/bistro.xml") + "', 'Y', 4, 'N', 'F1')");
        Tftidewell& window = RestartAndRefresh(program, QSize(1200, 800), 20000);
        QCOMPARE(CountOf("fdata"), int64_t(3));

        window.FocusTreeNode(window.FindNodeByKey(window.FoldersNode(), "R1"));
        window.tvchangeTimer();
        QTRY_COMPARE(window.ListModel()->Rows(), 3);
        const std::pair<const char*, const char*> items[] = {
            {"Cafés raise prices", "Prices: <5 € for a coffee & a roll."},
            {"Use <b> for bold", "Write <b>word</b> to show word; &lt;b&gt; shows the entity."},
            {"8.4 °C – a mild “winter”", "It’s 3 × warmer than last year…\n© 2024 Météo — &bogus; stays, € is a euro."},
        };
        for (const auto& [title, text] : items) {
            int row = 0;
            while (row < window.ListModel()->Rows() && window.ListModel()->Row(row)->Title != title) ++row;
            QVERIFY2(row < window.ListModel()->Rows(), title);
            window.SetCurrentListRow(row);
            window.Action("a_sw1")->trigger();
            QCOMPARE(Seen(qobject_cast<QLabel*>(window.Control("lb_title"))), QString::fromUtf8(title));
            QCOMPARE(window.descr_memo()->toPlainText(), QString::fromUtf8(text));
        }
        QVERIFY(window.grab().save(QDir::current().filePath("tidewell-entities.png")));
    }

    // A feed of each kind, fetched, shows in the list and the description view what a browser
    // shows of it: a "<" that starts no tag is text, HTML's entities read though the feed does
    // not declare them, script and style left out, numeric references read as HTML reads them,
    // Atom's plain text as written and its XHTML as text.
    void EachKindOfFeedShowsWhatABrowserShows()
    {
        std::map<std::string, std::string> feeds;
        for (const char* name : {"text-rss2.xml", "text-rss1.xml", "text-atom1.xml"}) {
            QFile fixture(QStringLiteral(TIDEWELL_FIXTURES "/feeds/") + QString::fromLatin1(name));
            QVERIFY(fixture.open(QIODevice::ReadOnly));
            feeds["/" + std::string(name)] = fixture.readAll().toStdString();
        }
        LocalHttpServer server(Serving(feeds));
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F1', 0, 'TOP', 'Harbour', 0, 0, 1)");
        for (const char* name : {"text-rss2.xml", "text-rss1.xml", "text-atom1.xml"})
            RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('" + std::string(name) + "', '" +
                   server.Url("/" + std::string(name)) + "', 'Y', 4, 'N', 'F1')");
        Tftidewell& window = RestartAndRefresh(program, QSize(1200, 800), 20000);
        QCOMPARE(CountOf("fdata"), int64_t(5));

        struct Shown {
            const char* feed;
            const char* title;
            const char* text;
        } items[] = {
            {"R1", "x < y, and bold after; if x<5 then y>2; a <= b", "x < y, and bold after; if x<5 then y>2; a <= b\nEnd."},
            {"R1", "R&D", "para\nCafé & more…"},
            {"R2", "Tom & Jerry; the film", "© 2025, xAy, C&#Sharp, €"},
            {"R3", "if a < b <b>x</b>", "Plain text: <b> is no tag."},
            {"R3", "Big news & more", "First paragraph.\none\ntwo"},
        };
        for (const Shown& item : items) {
            window.FocusTreeNode(window.FindNodeByKey(window.FoldersNode(), item.feed));
            window.tvchangeTimer();
            const int expected = std::string_view(item.feed) == "R2" ? 1 : 2;
            QTRY_COMPARE(window.ListModel()->Rows(), expected);
            const NewsListModel& list = *window.ListModel();
            int titleColumn = MarkerColumns;
            while (titleColumn < list.columnCount() && list.ColumnAt(titleColumn)->Kind != 1) ++titleColumn;
            QVERIFY(titleColumn < list.columnCount());
            const QString title = QString::fromUtf8(item.title);
            int row = 0;
            while (row < list.Rows() && list.data(list.index(row, titleColumn), Qt::DisplayRole).toString() != title) ++row;
            QVERIFY2(row < list.Rows(), item.title);
            window.SetCurrentListRow(row);
            window.Action("a_sw1")->trigger();
            QCOMPARE(Seen(qobject_cast<QLabel*>(window.Control("lb_title"))), title);
            QCOMPARE(window.descr_memo()->toPlainText(), QString::fromUtf8(item.text));
        }
        QVERIFY(window.grab().save(QDir::current().filePath("tidewell-feed-kinds.png")));
    }

    void HugeFieldsShowQuicklyAndNeverWidenTheWindow()
    {
        // A 1 MB channel title and a 10 MB description on one line, as a hostile feed sends them.
        const std::string title(size_t(1) << 20, 'T');
        const std::string description(size_t(10) << 20, 'd');
        LocalHttpServer server([&](const HttpRequest&) {
            HttpReply reply;
            reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>" + title +
                         "</title><link>http://127.0.0.1/</link><description>" + title +
                         "</description><item><title>Item</title><link>http://127.0.0.1/1</link><description>" +
                         description + "</description><author>" + title + "</author><category>" + title +
                         "</category></item></channel></rss>";
            return reply;
        });
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid, fil) VALUES ('Huge', '" +
               server.Url("/feed") + "', 'Y', 4, 'N', 'F', 'getdate]DESC]N]N]1|150;3|150;4|150;7|150;9|150;')");
        Tftidewell& window = RestartAndRefresh(program, QSize(700, 500), 60000);
        QCOMPARE(CountOf("fdata"), int64_t(1));
        // The stored value stays whole.
        {
            vellum::TVellumQuery query;
            query.SQL().SetText("SELECT description FROM fdata");
            query.Open();
            // The category follows the description in the same field.
            QVERIFY(query.FieldByName("description")->AsString().starts_with(description + "\r<@SUBJECT@>"));
        }

        const int screens = ScreensWidth();
        // What a window holds for showing stays within the description view's bound (with its
        // added line breaks): a field that got through whole would stall the window's layout.
        const qsizetype bound = 2 * qsizetype(ShownDescriptionBytes);
        const auto shown = [&](const char* what, QWidget* shownWindow) {
            QApplication::processEvents();
            shownWindow->grab();
            const VisibleText longest = LongestShownText(shownWindow);
            QVERIFY2(longest.Text.size() <= bound, qPrintable(QString("%1: %2 characters in %3")
                                                                  .arg(what)
                                                                  .arg(longest.Text.size())
                                                                  .arg(longest.Where)));
            QVERIFY2(window.width() <= screens, qPrintable(QString("%1: %2 wide").arg(what).arg(window.width())));
            QVERIFY2(window.minimumSizeHint().width() <= screens,
                     qPrintable(QString("%1: at least %2 wide").arg(what).arg(window.minimumSizeHint().width())));
        };

        window.FocusTreeNode(window.FindNodeByKey(window.FoldersNode(), "R1"));
        window.tvchangeTimer();
        shown("the feed", &window);
        QTRY_COMPARE(window.ListModel()->Rows(), 1);

        window.SetCurrentListRow(0);
        window.Action("a_sw1")->trigger();
        shown("the item", &window);
        QVERIFY(!window.descr_memo()->toPlainText().isEmpty());
        QVERIFY(window.descr_memo()->toPlainText().size() < int(description.size()));

        auto* info = qobject_cast<QLabel*>(window.Control("idata"));
        ShowHints(window.tvx(), {info->toolTip(), qobject_cast<QLabel*>(window.Control("lb_src"))->toolTip(),
                                 window.Tree().data(window.Tree().IndexOf(window.FocusedTreeNode()), Qt::ToolTipRole)
                                     .toString()});
        shown("the hints", &window);

        Tfmsgdet& properties = window.fmsgdet();
        properties.MessageId = QString::number(ItemId());
        properties.show();
        shown("the item's properties", &properties);
        QVERIFY(properties.width() <= screens);
        properties.hide();

        // The dialogs that show the item or the feed, each looked at once shown.
        const auto dialog = [&](const char* what, const QString& name, const std::function<void()>& open,
                                const std::function<void(QWidget*)>& close) {
            ModalScript script;
            script.Then(name, [&](QWidget* w) {
                shown(what, w);
                QVERIFY2(w->width() <= screens, qPrintable(QString("%1: %2 wide").arg(what).arg(w->width())));
                close(w);
            });
                open();
            QVERIFY2(script.Done(), what);
        };
        program.state->ChangeSettings([](ReaderSettings& s) {
            s.smtpserver = "127.0.0.1";
            s.smtpservera = "reader@example.org";
        });
        dialog("sending the item", "Tfsende", [&] { window.Action("a_emailit")->trigger(); },
               [](QWidget* w) { static_cast<Tfsende*>(w)->tlcancel()->click(); });
        dialog("the item's actions", "Tfanaction", [&] { window.ShowActionEditor(1, ItemId()); },
               [](QWidget* w) { static_cast<Tfanaction*>(w)->reject(); });
        dialog("the feed", "Tfsrc", [&] { window.EditFeed(1); }, [&](QWidget* w) {
            auto* feed = static_cast<Tfsrc*>(w);
                feed->Form().tlinfo->click();
            shown("the feed's data", feed->fsrc2());
            QVERIFY(feed->fsrc2()->width() <= screens);
            // The description is shown cut, and confirming the dialog stores it whole.
            QVERIFY(feed->Form().description->isReadOnly());
            QVERIFY(feed->Form().description->toPlainText().endsWith(QChar(CutMark)));
            // A copy gives the feed's text, without the breaks the field makes for showing.
            feed->Form().description->selectAll();
            feed->Form().description->copy();
            QCOMPARE(QGuiApplication::clipboard()->text(), DescriptionSource(title, ShownEditedDescriptionBytes));
            feed->Form().tlok->click();
        });
        QCOMPARE(StoredText("SELECT description AS t FROM feeds"), title);

        program.state->ChangeSettings([](ReaderSettings& s) {
            s.popglobalallow = true;
            s.osdglobalallow = true;
            s.osdonlymini = false;
            s.popefect = false;
        });
        window.Action("a_dopop")->trigger();
        window.fosd()->osdTimer();
        shown("the ticker", window.fosd());
        window.fosd()->close();
        window.fpop()->close();

        QVERIFY(window.grab().save(QDir::current().filePath("tidewell-huge.png")));
        // What the next start restores fits the screens too.
        program.Exit();
        program.Start({"cz"});
        QVERIFY(program.window->width() <= screens);
    }

    void APlacementWiderThanTheScreensComesBackWithinThem()
    {
        Program program;
        program.Start({"cz"});
        program.window->resize(800, 500);
        program.Exit();
        QWidget huge;
        huge.setGeometry(10, 10, 32767, 700);
        SettingsRegistry registry;
        registry.WriteValue("Main", "placement", huge.saveGeometry().toBase64().toStdString());
        program.Start({"cz"});
        QVERIFY2(program.window->width() <= ScreensWidth(), qPrintable(QString::number(program.window->width())));
    }
};

TIDEWELL_UI_TEST(ShownText_test);

#include "ShownText_test.moc"
