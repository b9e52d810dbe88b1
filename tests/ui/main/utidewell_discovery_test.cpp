// Exploring a page for feeds through the browsers' pages and the URL box, and URLs dropped on the
// main window.
#include "tests/ui/UiTest.h"

#include "ui/dialogs/ublist.h"

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Browsers that answer, by service name.
class Browsers : public IDdeClient {
public:
    // Answers are keyed by service name alone, so the two other arguments of Request make no
    // difference. A service without an entry gives nullopt and adds no row to the list.
    explicit Browsers(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
    std::optional<std::string> Request(const std::string& service, const std::string&, const std::string&) override
    {
        auto found = pages_.find(service);
        if (found == pages_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, std::string> pages_;
};

} // namespace

// QtTest runs the slots on one object, so the members outlive a single test; init() and cleanup()
// therefore replace the Program around each one.
class utidewell_discovery_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    QStringList added;  // PresetUrl each time the add-feed command ran
    std::map<std::string, std::string> pages;

    void Start()
    {
        program = std::make_unique<Program>();
        program->Start({}, true);
        // ADroppedLinkOpensTheDialogSoonAfter looks for a line marked [DEBUG] in the log.
        program->state->ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
        added.clear();
        ObserveAddCommand();
    }
    // Records the address the add command was given instead of opening the feed dialog (tested
    // with the tree's editing).
    void ObserveAddCommand()
    {
        QAction* add = program->window->Action(QStringLiteral("a_new"));
        // Left connected, a_newExecute would open a modal dialog and trigger() would not return.
        // Both connections belong to this window's action, so a new Program needs
        // ObserveAddCommand() again.
        disconnect(add, &QAction::triggered, program->window.get(), &Tftidewell::a_newExecute);
        connect(add, &QAction::triggered, this, [this] { added << program->window->PresetUrl; });
    }
    QComboBox* UrlBox() const { return program->window->findChild<QComboBox*>(QStringLiteral("spec_url")); }

    // Runs the explore command; answer acts on the list window when it shows.
    void Explore(std::function<void(Tfblist&)> answer = {})
    {
        bool listShown = false;
        // The trigger below blocks while the list is open, so the answer has to be queued first;
        // the zero timer then fires inside the list's own event loop.
        if (answer)
            QTimer::singleShot(0, this, [&] {
                auto* list = qobject_cast<Tfblist*>(QApplication::activeModalWidget());
                // A failed check here leaves just the lambda. listShown then stays false, and the
                // check after the trigger fails as well.
                QVERIFY(list);
                listShown = true;
                answer(*list);
            });
        program->window->Action(QStringLiteral("a_gocheck"))->trigger();
        if (answer) QVERIFY(listShown);
    }

private slots:
    void init()
    {
        pages.clear();
        Start();
    }
    void cleanup()
    {
        program->Exit();
        program.reset();
    }

    void NothingToExploreSaysSo()
    {
        Explore();
        QCOMPARE(program->dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program->dialogs.Boxes.back().Text, program->state->Texts.Text("nourltoexplore") + "!");
        QVERIFY(added.isEmpty());
    }

    void TheUrlBoxAloneOpensTheDialogAtOnce()
    {
        UrlBox()->setEditText(QStringLiteral("example.org/news"));
        Explore();
        QCOMPARE(added, QStringList{QStringLiteral("http://example.org/news")});
        QVERIFY(program->dialogs.Boxes.empty());
    }

    void BrowsersPagesAreOfferedInAList()
    {
        // init() has already started a Program, but MakeDdeClient has to be set before Start(), so
        // a new one is made.
        program->Exit();
        program.reset();
        program = std::make_unique<Program>();
        // Opera answers under one name, an old Netscape under two.
        auto makeBrowsers = [] {
            // The map sorts its keys as Netscape, Netscape6, Opera. The rows expected below come
            // in another order, so that order cannot stem from this map.
            return std::make_unique<Browsers>(std::map<std::string, std::string>{
                {"Opera", "\"http://opera.example/page\",\"Opera page\""},
                {"Netscape", "\"http://ns.example/\",\"NS page\""},
                {"Netscape6", "\"http://ns.example/\",\"NS page\""}});
        };
        program->MakeDdeClient = makeBrowsers;
        program->Start();
        ObserveAddCommand();

        QStringList rows;
        Explore([&](Tfblist& list) {
            for (int i = 0; i < list.RowCount(); ++i) rows << list.Url(i);
            // The first row is selected when the list opens, which is why Return alone takes it
            // further down.
            QCOMPARE(list.SelectedUrl(), QStringLiteral("http://ns.example/"));
            QTest::keyClick(&list, Qt::Key_Escape);
        });
        // In the table's order: Netscape before Opera before Netscape6.
        QCOMPARE(rows, (QStringList{QStringLiteral("http://ns.example/"), QStringLiteral("http://opera.example/page"),
                                    QStringLiteral("http://ns.example/")}));
        QVERIFY(added.isEmpty());

        Explore([](Tfblist& list) { QTest::keyClick(&list, Qt::Key_Return); });
        QCOMPARE(added, QStringList{QStringLiteral("http://ns.example/")});

        // With the URL box filled its row comes first.
        UrlBox()->setEditText(QStringLiteral("https://typed.example/"));
        Explore([](Tfblist& list) {
            // One row for the typed address and three from the browsers; the address that two
            // services share is not merged.
            QCOMPARE(list.RowCount(), 4);
            QTest::keyClick(&list, Qt::Key_Return);
        });
        QCOMPARE(added.last(), QStringLiteral("https://typed.example/"));
    }

    void ADroppedLinkOpensTheDialogSoonAfter()
    {
        QMimeData link;
        const std::u16string moz = u"http://drop.example/feed.xml\nA feed";
        // text/x-moz-url holds UTF-16 text, the address and the title parted by a line break.
        // QByteArray counts bytes, hence two for each code unit.
        link.setData(QStringLiteral("text/x-moz-url"),
                     QByteArray(reinterpret_cast<const char*>(moz.data()), static_cast<qsizetype>(moz.size() * 2)));
        QMimeData words;
        words.setText(QStringLiteral("no address here"));

        Tftidewell& window = *program->window;
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &refused);
        QVERIFY(!refused.isAccepted());
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QVERIFY(program->LogTexts().contains(QStringLiteral("[DEBUG] Drop URL: http://drop.example/feed.xml")));
        // The drop handler has returned without running the add command, which follows from the
        // event loop; the next line keeps that loop turning for up to three seconds.
        QVERIFY(added.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(added, QStringList{QStringLiteral("http://drop.example/feed.xml")}, 3000);
    }

    void ADroppedShortcutFileGivesItsAddress()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("News.url"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[InternetShortcut]\r\nURL=https://shortcut.example/rss\r\n");
        file.close();
        QMimeData data;
        // The drop carries the file's own location, so DroppedAddress has to read the file to find
        // the address inside.
        data.setUrls({QUrl::fromLocalFile(path)});
        QCOMPARE(program->window->DroppedAddress(&data), std::optional<std::string>("https://shortcut.example/rss"));

        QFile local(path);
        // WriteOnly empties the existing file, so the same mime data now leads to a "file:"
        // address, which is not taken.
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("[InternetShortcut]\r\nURL=file:///etc/passwd\r\n");
        local.close();
        QCOMPARE(program->window->DroppedAddress(&data), std::nullopt);
    }
};

TIDEWELL_UI_TEST(utidewell_discovery_test);

#include "utidewell_discovery_test.moc"
