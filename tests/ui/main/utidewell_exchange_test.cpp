// The feed-list export and import through the main window, over the real engine: the file
// dialogs and boxes answered as scripted, the modal windows driven by a script.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "reader/exchange/FeedListReader.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/uprogress.h"
#include "tests/support/ReaderPorts.h"
#include "ui/main/FeedTree.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <unistd.h>

using namespace tidewell;
using namespace tidewell::test;

namespace {

std::vector<std::string> BoxTexts(const ScriptedDialogs& dialogs)
{
    std::vector<std::string> texts;
    for (const MessageBoxRequest& box : dialogs.Boxes) texts.push_back(box.Text);
    return texts;
}

// The import dialog has read its list and checked it against the reader.
bool Listed(QWidget* window)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("Tfprogress") && top->isVisible()) return false;
    return !static_cast<Tfimprss*>(window)->StatusText().isEmpty();
}

void Press(QWidget* window, const char* button)
{
    window->findChild<QPushButton*>(QLatin1String(button))->click();
}

// Puts the list where the file dialog answers and has the script press Import once the import
// dialog has listed it.
void OfferList(Program& program, ModalScript& script, const char* name, const QByteArray& list)
{
    const QString file = program.folder.filePath(QLatin1String(name));
    WriteFile(file, list);
    program.dialogs.Files = {file};
    script.Then("Tfimprss", [](QWidget* window) { Press(window, "Button1"); }, Listed);
}

QStringList Captions(const QTreeWidget* list, bool checkedOnly = false)
{
    QStringList captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!checkedOnly || list->topLevelItem(i)->checkState(0) == Qt::Checked)
            captions.push_back(list->topLevelItem(i)->text(0));
    return captions;
}

// An OPML list of outlines: a feed for each (title, address, folder names from the top).
QByteArray Outlines(const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>& feeds)
{
    QByteArray list = "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><body>\n";
    for (const auto& [title, url, folders] : feeds) {
        for (const std::string& folder : folders) list += "<outline text=\"" + QByteArray::fromStdString(folder) + "\">";
        list += "<outline text=\"" + QByteArray::fromStdString(title) + "\" xmlUrl=\"" + QByteArray::fromStdString(url) +
                "\"/>";
        for (size_t i = 0; i < folders.size(); ++i) list += "</outline>";
        list += "\n";
    }
    return list + "</body></opml>\n";
}

// The captions of a node's children, in order.
QStringList ChildCaptions(const TreeNode* node)
{
    QStringList captions;
    for (size_t i = 0; node && i < node->ChildCount(); ++i) captions << QString::fromStdString(node->Child(i)->Data.Caption);
    return captions;
}

// Copies the table files of one data folder into another, emptied first.
void CopyTableFiles(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList({"*.dat"}, QDir::Files))
        QVERIFY(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
}

// Runs what in the loop of the receiver's thread, as an event posted to the receiver, and holds
// the calling thread until it has run; at most a minute, which only a hang reaches (nothing then).
template <class F> auto InLoopOf(QObject& receiver, F what) -> std::optional<decltype(what())>
{
    using Result = decltype(what());
    auto result = std::make_shared<std::promise<Result>>();
    std::future<Result> done = result->get_future();
    QMetaObject::invokeMethod(&receiver, [result, what] { result->set_value(what()); }, Qt::QueuedConnection);
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
    return done.get();
}

// What the program writes to its error output while one lives: at the session's end its boxes go
// there.
class ErrorOutput {
public:
    ErrorOutput()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        if (file_) dup2(fileno(file_), 2);
    }
    ~ErrorOutput() { Restore(); }
    ErrorOutput(const ErrorOutput&) = delete;
    ErrorOutput& operator=(const ErrorOutput&) = delete;

    std::string Take()
    {
        Restore();
        std::string text;
        if (!file_) return text;
        std::rewind(file_);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    void Restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    FILE* file_ = nullptr;
};

const QByteArray ThreeFeeds = "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><body>\n"
                              "<outline text=\"Known\" xmlUrl=\"http://known.example/rss\"/>\n"
                              "<outline text=\"X\"><outline text=\"Y\">\n"
                              "<outline text=\"Deep\" xmlUrl=\"http://deep.example/rss\"/>\n"
                              "</outline></outline>\n"
                              "<outline text=\"Also\" xmlUrl=\"https://also.example/atom\"/>\n"
                              "</body></opml>\n";

} // namespace

class utidewell_exchange_test : public QObject {
    Q_OBJECT
private slots:
    void AnEmptyReaderExportsTheFrameAlone()
    {
        Program program;
        program.Start({"cz"});
        const QString file = program.folder.filePath("empty");
        program.dialogs.Files = {file};
        program.window->Action("a_exportopml")->trigger();
        // A name without extension gets the dialog's default one.
        const QList<QByteArray> lines = Bytes(file + ".opml").split('\n');
        // The frame alone: the branch of the folders root writes nothing between its lines.
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines[9], QByteArray("</opml>\r"));
        QCOMPARE(lines[7], QByteArray("<body>\r"));
        QCOMPARE(lines[8], QByteArray("</body>\r"));
        QCOMPARE(BoxTexts(program.dialogs), std::vector<std::string>{"Export do OPML byl dokončen."});
        QVERIFY(!program.window->fprogress().isVisible());
        QVERIFY(program.window->fprogress().dostop()->isEnabled());
    }

    void TheExportWritesTheTreeAndReadsBackUnchanged()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'TOP','Zprávy')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F2',1,'F1','Prázdná')");
        RunSql("INSERT INTO feeds (title,url,treeid,description) VALUES "
               "('Café © \"x\"','http://cafe.example/?a=1&b=<2>','F1','popis & víc')");
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Top','https://top.example/','F')");
        // The export walks the tree, built from the tables at the start.
        program.Restart({"cz"});
        const QString file = program.folder.filePath("list.opml");
        program.dialogs.Files = {file};
        // Each feed is shown.
        program.window->fprogress().PaceMs = 0;
        program.window->ExportOpml();

        const QByteArray bytes = Bytes(file);
        QVERIFY(bytes.contains("<outline title=\"Pr\xE1zdn\xE1\">\r\n</outline>\r\n"));
        QVERIFY(bytes.contains("xmlUrl=\"http://cafe.example/?a=1&amp;b=&lt;2&gt;\""));
        FeedListReader reader(FeedListOpml);
        QVERIFY2(reader.ReadText(bytes.toStdString()), reader.Error().c_str());
        QCOMPARE(reader.Rows().size(), size_t(2));
        QCOMPARE(reader.Rows()[0],
                 (FeedListRow{"Café © \"x\"", "http://cafe.example/?a=1&b=<2>", "\\Zprávy", "popis & víc",
                              {"Zprávy"}}));
        QCOMPARE(reader.Rows()[1], (FeedListRow{"Top", "https://top.example/", "\\", "", {}}));
        QCOMPARE(program.window->fprogress().pb()->value(), 2);
    }

    void AnExportThatCannotBeWrittenSaysWhyInsteadOfDone()
    {
        Program program;
        program.Start({"cz"});
        program.dialogs.Files = {program.folder.filePath("missing/folder/list.opml")};
        program.window->ExportOpml();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        const MessageBoxRequest& box = program.dialogs.Boxes.front();
        QCOMPARE(box.Kind, MsgDlgType::Error);
        QVERIFY2(box.Text.starts_with("Export do OPML se nezdařil!\r\r") && box.Text.find("missing/folder") != std::string::npos,
                 box.Text.c_str());
        QVERIFY(!QFileInfo::exists(program.folder.filePath("missing")));
    }

    void ABatchImportSkipsKnownFeedsMakesFoldersAndSumsUp()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title,url,treeid,active) VALUES ('Mine','http://known.example/rss','F','Y')");
        const QString file = program.folder.filePath("three.opml");
        WriteFile(file, ThreeFeeds);
        program.dialogs.Files = {file};

        ModalScript script;
        QStringList listed, checkedAtStart;
        QString caption, status;
        script.Then(
            "Tfimprss",
            [&](QWidget* window) {
                auto* dialog = static_cast<Tfimprss*>(window);
                listed = Captions(dialog->list());
                checkedAtStart = Captions(dialog->list(), true);
                caption = dialog->windowTitle();
                status = dialog->StatusText();
                dialog->grab().save(QDir::current().filePath("exchange-import.png"));
                Press(window, "Button1");
            },
            Listed);
        // The import lets events run between its feeds, so a save must not take any of its
        // moments for one between two changes.
        std::vector<bool> changeUnderWay;
        QObject::connect(&program.window->Tree(), &QAbstractItemModel::rowsInserted, [&] {
            changeUnderWay.push_back(program.window->State().Gate.ChangeUnderWay());
        });
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QVERIFY(!changeUnderWay.empty());
        QCOMPARE(changeUnderWay, std::vector<bool>(changeUnderWay.size(), true));
        QVERIFY(!program.window->State().Gate.ChangeUnderWay());

        QCOMPARE(listed, (QStringList{"Also", "Deep", "Known"}));
        QVERIFY(checkedAtStart.isEmpty());
        QCOMPARE(caption, "Import zdrojů z OPML: " + file);
        QCOMPARE(status, QString("Nalezeno: 3"));
        QCOMPARE(CountOf("feeds"), int64_t(3));
        QCOMPARE(CountOf("cats WHERE treeid='F1' AND parent='TOP' AND title='X'"), int64_t(1));
        QCOMPARE(CountOf("cats WHERE treeid='F2' AND parent='F1' AND title='Y' AND lvl=1"), int64_t(1));
        QCOMPARE(CountOf("feeds WHERE title='Deep' AND treeid='F2' AND active='Y' AND dperiod=0"), int64_t(1));
        // The tree shows them at once: Deep in Y in X, Also at the top, and their copies as active feeds.
        Tftidewell& window = *program.window;
        const TreeNode* x = window.FindChildByKey(window.FoldersNode(), "F1");
        QVERIFY(x && x->Data.Caption == "X");
        const TreeNode* y = window.FindChildByKey(x, "F2");
        QVERIFY(y && y->Data.Caption == "Y" && y->ChildCount() == 1);
        QCOMPARE(y->Child(0)->Data.Caption, std::string("Deep"));
        QVERIFY(window.FindChildByKey(window.ActiveFeedsNode(), y->Child(0)->Data.Key));
        // X, Y, Deep, the ends of Y and X, then Also (the row put in by SQL has no node).
        QCOMPARE(window.ExportTree().size(), size_t(6));

        const QStringList log = program.LogTexts();
        QCOMPARE(log.filter("Zdroj již existuje: ").size(), 1);
        QVERIFY(log.contains("Zdroj již existuje: Known"));
        QCOMPARE(log.filter(QRegularExpression("^Zdroj přidán\\(\\d+\\): ")).size(), 2);
        QCOMPARE(program.dialogs.Boxes.back().Text,
                 std::string("Import zdrojů dokončen.\r\rPočet importovaných zdrojů: 2\rVynechaných zdrojů: 1"));
        QCOMPARE(program.window->fprogress().ImportedCount, 2);
        QCOMPARE(program.window->fprogress().SkippedCount, 1);
    }

    // The batch's later lookups find a feed the tree has just added under any case of its scheme
    // and host, as they find the feeds there before.
    void AnAddressListedTwiceInTwoCasesIsAddedOnce()
    {
        Program program;
        program.Start({"cz"});
        ModalScript script;
        OfferList(program, script, "twice.opml",
                  "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><body>\n"
                  "<outline text=\"First\" xmlUrl=\"http://Example.com/a\"/>\n"
                  "<outline text=\"Second\" xmlUrl=\"HTTP://example.COM/a\"/>\n"
                  "</body></opml>\n");
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());

        QCOMPARE(CountOf("feeds WHERE url='http://Example.com/a' AND title='First'"), int64_t(1));
        QCOMPARE(CountOf("feeds"), int64_t(1));
        QVERIFY(program.LogTexts().contains("Zdroj již existuje: Second"));
        QCOMPARE(program.dialogs.Boxes.back().Text,
                 std::string("Import zdrojů dokončen.\r\rPočet importovaných zdrojů: 1\rVynechaných zdrojů: 1"));
    }

    // Each folder given feeds is sorted once, when the import ends, not at every feed.
    void AnImportSortsEachFolderOnceAtItsEnd()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'TOP','X')");
        for (const char* title : {"b", "d"})
            RunSql(std::string("INSERT INTO feeds (title,url,treeid,active) VALUES ('") + title + "','http://" + title +
                   ".example/rss','F1','Y')");
        program.Restart({"cz"});
        ModalScript script;
        OfferList(program, script, "two.opml",
                  "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><body><outline text=\"X\">\n"
                  "<outline text=\"c\" xmlUrl=\"http://c.example/rss\"/>\n"
                  "<outline text=\"a\" xmlUrl=\"http://a.example/rss\"/>\n"
                  "</outline></body></opml>\n");
        FeedTreeModel& tree = program.window->Tree();
        std::vector<const TreeNode*> sorted;
        QObject::connect(&tree, &QAbstractItemModel::layoutChanged,
                         [&](const QList<QPersistentModelIndex>& parents, QAbstractItemModel::LayoutChangeHint) {
                             for (const QPersistentModelIndex& parent : parents) sorted.push_back(tree.NodeAt(parent));
                         });
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());

        QCOMPARE(CountOf("feeds"), int64_t(4));
        const TreeNode* x = tree.FindNodeByKind(NodeFolder, "F1");
        QVERIFY(x);
        for (const TreeNode* parent : {x, static_cast<const TreeNode*>(tree.ActiveFeedsNode)}) {
            QStringList captions;
            for (size_t i = 0; i < parent->ChildCount(); ++i)
                captions << QString::fromStdString(parent->Child(i)->Data.Caption);
            QCOMPARE(captions, (QStringList{"a", "b", "c", "d"}));
            QCOMPARE(std::count(sorted.begin(), sorted.end(), parent), 1);
        }
    }

    // Folders the import gave only new folders, the top level among them, are sorted at its end
    // as much as those it gave feeds.
    void AnImportSortsTheFoldersItGaveOnlyFolders()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'TOP','B')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F2',0,'TOP','D')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F3',1,'F1','k')");
        program.Restart({"cz"});
        ModalScript script;
        OfferList(program, script, "folders.opml",
                  Outlines({{"c1", "http://c1.example/", {"C", "x"}},
                            {"a1", "http://a1.example/", {"A"}},
                            {"m1", "http://m1.example/", {"B", "m"}},
                            {"j1", "http://j1.example/", {"B", "j"}}}));
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());

        Tftidewell& window = *program.window;
        QCOMPARE(CountOf("feeds"), int64_t(4));
        QCOMPARE(ChildCaptions(window.FoldersNode()), (QStringList{"A", "B", "C", "D"}));
        QCOMPARE(ChildCaptions(window.FindChildByKey(window.FoldersNode(), "F1")), (QStringList{"j", "k", "m"}));
    }

    // A folder whose title is longer than its column is one folder however many feeds the list
    // puts into it, its subfolder too; the tree shows the title the next start reads.
    void AFolderTitleLongerThanItsColumnIsOneFolderInTheTree()
    {
        Program program;
        program.Start({"cz"});
        std::string title, stored;
        for (int i = 0; i < 131; ++i) title += "\u017D";
        stored = title.substr(0, 200);
        ModalScript script;
        OfferList(program, script, "long.opml",
                  Outlines({{"f1", "http://f1.example/", {title}},
                            {"f2", "http://f2.example/", {title, "Sub"}},
                            {"f3", "http://f3.example/", {title}},
                            {"f4", "http://f4.example/", {title, "Sub"}}}));
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());

        Tftidewell& window = *program.window;
        QCOMPARE(CountOf("feeds"), int64_t(4));
        QCOMPARE(CountOf("cats"), int64_t(2));
        QCOMPARE(ChildCaptions(window.FoldersNode()), QStringList{QString::fromStdString(stored)});
        QCOMPARE(ChildCaptions(window.FoldersNode()->Child(0)), (QStringList{"Sub", "f1", "f3"}));
        program.Restart({"cz"});
        QCOMPARE(ChildCaptions(program.window->FoldersNode()), QStringList{QString::fromStdString(stored)});
    }

    // After File > Initialise the database the tree keeps nothing of the folders it had: an
    // import makes its folders anew, under the right parents.
    void AnImportAfterTheDatabaseWasInitialisedMakesItsFoldersAnew()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'TOP','X')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F2',1,'F1','Y')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F3',2,'F2','Z')");
        RunSql("INSERT INTO feeds (title,url,treeid,active) VALUES ('Old','http://deep.example/rss','F3','Y')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        program.dialogs.Answers = {mrOk, mrYes};
        window.Action("a_initconf")->trigger();
        QCOMPARE(window.FoldersNode()->ChildCount(), size_t(0));

        ModalScript script;
        OfferList(program, script, "three.opml", ThreeFeeds);
        window.Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(CountOf("feeds"), int64_t(3));
        QCOMPARE(CountOf("cats"), int64_t(2));
        QCOMPARE(ChildCaptions(window.FoldersNode()), (QStringList{"X", "Also", "Known"}));
        const TreeNode* x = window.FoldersNode()->Child(0);
        QCOMPARE(ChildCaptions(x), QStringList{"Y"});
        QCOMPARE(ChildCaptions(x->Child(0)), QStringList{"Deep"});
        QCOMPARE(CountOf("feeds f, cats c, cats p WHERE f.title='Deep' AND f.treeid=c.treeid AND c.title='Y' AND "
                         "c.parent=p.treeid AND p.title='X' AND p.parent='TOP'"),
                 int64_t(1));
    }

    // A stopped import says so, with the feeds it added and those it left; one stopped after its
    // last checked row ended as any other.
    void AStoppedImportSaysSoWithTheFeedsAddedAndLeft()
    {
        const struct {
            const char* Language;
            bool All;
            std::string Box;
        } cases[] = {
            {"cz", true, "Import zdrojů přerušen.\r\rPočet importovaných zdrojů: 1\rVynechaných zdrojů: 1\r"
                         "Nezpracovaných zdrojů: 2"},
            {"en", true, "Feed import stopped.\r\rFeeds imported: 1\rFeeds skipped: 1\rFeeds left: 2"},
            {"cz", false, "Import zdrojů dokončen.\r\rPočet importovaných zdrojů: 1\rVynechaných zdrojů: 1"},
        };
        for (const auto& [language, all, box] : cases) {
            Program program;
            program.Start({language});
            RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Mine','http://b.example/','F')");
            ModalScript script;
            const QString file = program.folder.filePath("four.opml");
            WriteFile(file, Outlines({{"a", "http://a.example/", {}},
                                      {"b", "http://b.example/", {}},
                                      {"c", "http://c.example/", {}},
                                      {"d", "http://d.example/", {}}}));
            program.dialogs.Files = {file};
            script.Then(
                "Tfimprss",
                [all = all](QWidget* window) {
                    if (all) return Press(window, "Button1");
                    QTreeWidget* list = static_cast<Tfimprss*>(window)->list();
                    for (int row : {0, 1}) list->topLevelItem(row)->setCheckState(0, Qt::Checked);
                    Press(window, "tlok");
                },
                Listed);
            // The user stops it once its second row is done.
            Tfprogress& progress = program.window->fprogress();
            progress.PaceMs = 0;
            QObject::connect(progress.pb(), &QProgressBar::valueChanged, &progress, [&](int value) {
                if (value == 2) progress.dostop()->click();
            });
            program.window->Action("a_impopml")->trigger();
            QVERIFY(script.Done());
            QVERIFY2(program.dialogs.Boxes.back().Text == box, program.dialogs.Boxes.back().Text.c_str());
            QCOMPARE(CountOf("feeds"), int64_t(2));
        }
    }

    // An import is saved as it goes, as every other change: the window's own save, made while the
    // import rests between two feeds, holds the feeds done so far, each in its listed folders
    // and no address twice; a kill there would leave them, and the next start reads them.
    void AnImportIsSavedAsItGoesAWholeFeedAtATime()
    {
        Program program;
        program.Start({"cz"});
        ModalScript script;
        OfferList(program, script, "six.opml",
                  Outlines({{"a1", "http://one.example/", {"News"}},
                            {"a2", "http://two.example/", {"News", "Local"}},
                            {"a3", "http://three.example/", {"Sport"}},
                            {"a4", "http://One.example/", {"Other"}},
                            {"a5", "http://five.example/", {}},
                            {"a6", "http://six.example/", {"News", "Local"}}}));
        Tftidewell& window = *program.window;
        window.fprogress().PaceMs = 0;
        const QString kept = program.folder.filePath("kept");
        int64_t feedsSaved = -1;
        // Held after the third feed, in the import's events, until the window has saved.
        QObject::connect(window.fprogress().pb(), &QProgressBar::valueChanged, &window, [&](int value) {
            if (value != 3) return;
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    QTRY_VERIFY(!window.TablesUnsaved());
                    CopyTableFiles(program.DataDir(), kept);
                    feedsSaved = CountOf("feeds");
                },
                Qt::QueuedConnection);
        });
        window.Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(feedsSaved, int64_t(3));
        QCOMPARE(CountOf("feeds"), int64_t(5));
        program.Exit();

        CopyTableFiles(kept, program.DataDir());
        program.dialogs.Boxes.clear();
        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        QCOMPARE(CountOf("feeds"), int64_t(3));
        QCOMPARE(CountOf("cats"), int64_t(3));
        for (const char* one : {"f.title='a1' AND f.url='http://one.example/' AND c.title='News' AND c.parent='TOP'",
                                "f.title='a3' AND f.url='http://three.example/' AND c.title='Sport' AND c.parent='TOP'"})
            QVERIFY2(CountOf(std::string("feeds f, cats c WHERE f.treeid=c.treeid AND ") + one) == 1, one);
        QCOMPARE(CountOf("feeds f, cats c, cats p WHERE f.title='a2' AND f.url='http://two.example/' AND "
                         "f.treeid=c.treeid AND c.title='Local' AND c.parent=p.treeid AND p.title='News' AND "
                         "p.parent='TOP'"),
                 int64_t(1));
        QCOMPARE(ChildCaptions(program.window->FoldersNode()), (QStringList{"News", "Sport"}));
    }

    // A long import is saved as it goes by the window's timed saves alone, nothing spinning its
    // loop from the outside: a save that begins while the import rests between two feeds holds
    // the import at that rest until it has checked its copies there. Each copy the save begins
    // while the import is under way is held until the window's loop has run three events, each
    // posted once the one before has run. A loop takes an event posted while it runs others at its
    // next pass, not in the one under way: three passes, and a rest that lets the import go on
    // after one pass or two has let it add a feed between the first event and the third.
    void ATimedSavePassesWhileALongImportRests()
    {
        constexpr int Feeds = 40;
        Program program;
        program.Start({"cz"});
        std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> outlines;
        for (int i = 1; i <= Feeds; ++i)
            outlines.push_back({"f" + std::to_string(i), "http://feed" + std::to_string(i) + ".example/",
                                {"Group " + std::to_string(i % 3)}});
        ModalScript script;
        OfferList(program, script, "long.opml", Outlines(outlines));
        Tftidewell& window = *program.window;
        window.fprogress().PaceMs = 0;
        // The pump's ticks, by which the timed save counts its seconds, come at every rest.
        window.process_feedq.setInterval(0);
        // The events go to an object of their own on the window's thread: nothing that sends the
        // window's own posted events on the way takes them.
        QObject inWindowLoop;
        std::mutex keptLock;
        // The files of the first save whose copies were made while the import was under way.
        std::map<QString, QByteArray> kept;
        bool copiedInImport = false;
        int heldCopies = 0;
        // The feeds at the first and the third event of each held copy where they differ.
        std::vector<std::pair<int64_t, int64_t>> wentOn;
        QThread* const windowThread = window.thread();
        window.Saver()->SetStepHook([&](std::string_view step) {
            if (QThread::currentThread() == windowThread) return;
            if (step.starts_with("copy ")) {
                const bool inImport = window.State().Gate.ChangeUnderWay();
                std::pair<int64_t, int64_t> feeds{-1, -1};
                for (int event = 0; inImport && event < 3; ++event) {
                    const int64_t seen = InLoopOf(inWindowLoop, [] { return CountOf("feeds"); }).value_or(-1);
                    (event == 0 ? feeds.first : feeds.second) = seen;
                }
                std::lock_guard lock(keptLock);
                copiedInImport = inImport;
                if (!inImport) return;
                ++heldCopies;
                if (feeds.first != feeds.second || feeds.first < 0) wentOn.push_back(feeds);
            } else if (step == "done") {
                std::lock_guard lock(keptLock);
                if (!copiedInImport || !kept.empty()) return;
                for (const QString& name : QDir(program.DataDir()).entryList({"*.dat"}, QDir::Files))
                    kept[name] = Bytes(program.DataFile(name));
            }
        });
        window.Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(CountOf("feeds"), int64_t(Feeds));
        // The saves after the import, still held at their copies, end before the hook goes.
        QTRY_VERIFY(!window.TablesSaving() && !window.TablesUnsaved());
        window.Saver()->SetStepHook({});
        program.Exit();

        std::map<QString, QByteArray> files;
        {
            std::lock_guard lock(keptLock);
            QVERIFY2(heldCopies > 0, "no save copied a table during the import");
            for (const auto& [first, third] : wentOn)
                qWarning("the import went on from %lld feeds to %lld while a save begun at its rest copied",
                         static_cast<long long>(first), static_cast<long long>(third));
            QVERIFY2(wentOn.empty(), "the import went on before a save begun at its rest had checked its copies");
            files = kept;
        }
        QVERIFY2(!files.empty(), "no save passed during the import");
        for (const auto& [name, bytes] : files) WriteFile(program.DataFile(name), bytes);
        program.dialogs.Boxes.clear();
        program.Start({"cz"});
        QVERIFY(program.dialogs.Boxes.empty());
        const int64_t saved = CountOf("feeds");
        QVERIFY2(saved > 0 && saved < Feeds, qPrintable(QString::number(saved)));
        // Whole feeds, each in its listed folder, no address twice.
        QCOMPARE(CountOf("cats WHERE parent='TOP'"), std::min<int64_t>(saved, 3));
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT f.title AS title, f.url AS url, c.title AS folder FROM feeds f, cats c WHERE "
                            "f.treeid=c.treeid");
        query.Open();
        std::set<std::string> urls;
        for (; !query.Eof(); query.Next()) {
            const int n = std::stoi(query.FieldByName("title")->AsString().substr(1));
            const std::string url = query.FieldByName("url")->AsString();
            QCOMPARE(url, "http://feed" + std::to_string(n) + ".example/");
            QCOMPARE(query.FieldByName("folder")->AsString(), "Group " + std::to_string(n % 3));
            QVERIFY2(urls.insert(url).second, url.c_str());
        }
        QCOMPARE(int64_t(urls.size()), saved);
    }

    // The desktop session ends, or SIGTERM comes, while an import runs in its progress window, a
    // modal window that nobody answers then: the import is stopped before the close's save, so
    // every feed it added is in the saved files, and it adds none after them.
    void TheSessionsEndStopsAnImportBeforeTheLastSave()
    {
        Program program;
        program.Start({"cz"});
        QByteArray list = "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><body>\n";
        for (int i = 1; i <= 6; ++i)
            list += "<outline text=\"Feed " + QByteArray::number(i) + "\" xmlUrl=\"http://feed" + QByteArray::number(i) +
                    ".example/rss\"/>\n";
        list += "</body></opml>\n";
        ModalScript script;
        OfferList(program, script, "six.opml", list);

        // The session's end comes as an event, one the import lets run after its first feed.
        Tftidewell& window = *program.window;
        window.fprogress().PaceMs = 0;
        QWidget* modalAtTheEnd = nullptr;
        int64_t feedsAtTheEnd = -1;
        QObject::connect(window.fprogress().pb(), &QProgressBar::valueChanged, &window, [&](int value) {
            if (value != 1) return;
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    modalAtTheEnd = QApplication::activeModalWidget();
                    feedsAtTheEnd = CountOf("feeds");
                    window.WMQueryEndSession();
                },
                Qt::QueuedConnection);
        });
        ErrorOutput output;
        window.Action("a_impopml")->trigger();
        const std::string said = output.Take();
        QVERIFY(script.Done());
        QCOMPARE(program.closedCount, 1);
        QCOMPARE(modalAtTheEnd, static_cast<QWidget*>(&window.fprogress()));
        QVERIFY2(feedsAtTheEnd > 0 && feedsAtTheEnd < 6, qPrintable(QString::number(feedsAtTheEnd)));
        QCOMPARE(CountOf("feeds"), feedsAtTheEnd);
        QCOMPARE(int64_t(window.fprogress().ImportedCount), feedsAtTheEnd);
        QVERIFY(!window.State().Gate.ChangeUnderWay());
        // Nobody answers a box then: the summary goes to the error output.
        const std::string summary = "Import zdrojů přerušen.\r\rPočet importovaných zdrojů: " +
                                    std::to_string(feedsAtTheEnd) + "\rNezpracovaných zdrojů: " +
                                    std::to_string(6 - feedsAtTheEnd) + "\n";
        QVERIFY2(said.find(summary) != std::string::npos, said.c_str());

        program.Start({"cz"});
        QCOMPARE(CountOf("feeds"), feedsAtTheEnd);
    }

    // The catalogue's two sources: its category tree (chosen feeds by picture, the path from
    // the categories without their counts) and its result list (checked rows, the group as path).
    void CatalogueFeedsGoIntoTheFoldersOfTheirCategories()
    {
        Program program;
        program.Start({"cz"});
        QTreeWidget tree;
        const auto node = [](auto* parent, const char* text, int picture, const char* url = "") {
            auto* item = new QTreeWidgetItem(parent, {QString::fromUtf8(text)});
            item->setData(0, Tfprogress::PictureRole, picture);
            item->setData(0, Tfprogress::AddressRole, QString(url));
            return item;
        };
        QTreeWidgetItem* czech = node(&tree, "Česko (40)", 0);
        QTreeWidgetItem* news = node(czech, "Zprávy (12)", 1);
        node(news, "Chosen", Tfprogress::ChosenFeedPicture, "http://chosen.example/rss");
        node(news, "Not chosen", 2, "http://other.example/rss");
        node(news, "Načítám...", 4);
        node(czech, "Weather", Tfprogress::ChosenFeedPicture, "http://weather.example/rss");
        node(&tree, "Top", Tfprogress::ChosenFeedPicture, "https://top.example/atom");
        node(node(&tree, "Sport", 0), "Sport", Tfprogress::ChosenFeedPicture, "http://chosen.example/rss");
        node(node(&tree, "Film\\TV (2)", 0), "Series", Tfprogress::ChosenFeedPicture, "http://series.example/rss");

        Tfprogress& progress = program.window->fprogress();
        progress.Prepare("Importuji zdroje...", 8, true);
        progress.CatalogueTree = &tree;
        progress.ImportMode = Tfprogress::ImportCatalogueTree;
        QCOMPARE(progress.exec(), int(QDialog::Accepted));
        QCOMPARE(progress.ImportedCount, 4);
        QCOMPARE(progress.SkippedCount, 1);  // the same address under another category
        QCOMPARE(CountOf("cats WHERE title='Česko' AND parent='TOP'"), int64_t(1));
        QCOMPARE(CountOf("cats c, cats p WHERE c.title='Zprávy' AND c.parent=p.treeid AND p.title='Česko'"),
                 int64_t(1));
        QCOMPARE(CountOf("feeds f, cats c WHERE f.title='Chosen' AND f.treeid=c.treeid AND c.title='Zprávy'"),
                 int64_t(1));
        QCOMPARE(CountOf("feeds f, cats c WHERE f.title='Weather' AND f.treeid=c.treeid AND c.title='Česko'"),
                 int64_t(1));
        QCOMPARE(CountOf("feeds WHERE title='Top' AND (treeid='F' OR treeid='TOP')"), int64_t(1));
        QCOMPARE(CountOf("feeds WHERE title='Not chosen'"), int64_t(0));
        QCOMPARE(CountOf("cats WHERE title='Sport'"), int64_t(0));
        // A category's text is one folder's name, "\\" and all.
        QCOMPARE(CountOf("feeds f, cats c WHERE f.title='Series' AND f.treeid=c.treeid AND c.title='Film\\TV' "
                         "AND c.parent='TOP'"),
                 int64_t(1));

        QTreeWidget list;
        list.setColumnCount(3);
        for (auto [title, url, group, checked] :
             {std::tuple{"Goals", "http://goals.example/rss", "Sport\\Fotbal", true},
              std::tuple{"Skipped", "http://skipped.example/rss", "Sport", false},
              std::tuple{"Local", "file:///etc/passwd", "Sport", true}}) {
            auto* row = new QTreeWidgetItem(&list, {title, url, group});
            row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
        progress.Prepare("Importuji zdroje...", 2, true);
        progress.ImportSource = &list;
        progress.ImportMode = Tfprogress::ImportCatalogueList;
        QCOMPARE(progress.exec(), int(QDialog::Accepted));
        QCOMPARE(progress.ImportedCount, 1);
        QCOMPARE(progress.ErrorCount, 1);
        QCOMPARE(CountOf("feeds f, cats c, cats p WHERE f.title='Goals' AND f.treeid=c.treeid AND c.title='Fotbal' "
                         "AND c.parent=p.treeid AND p.title='Sport'"),
                 int64_t(1));
        QCOMPARE(CountOf("feeds WHERE title='Skipped' OR title='Local'"), int64_t(0));
    }

    // Refused addresses are lines of the log and a count of the summary, the import's one box;
    // an outline's title holding "\\" is the name of one folder.
    void RefusedAddressesAreSummedUpInTheOneBoxAndFolderNamesStayWhole()
    {
        Program program;
        program.Start({"cz"});
        ModalScript script;
        OfferList(program, script, "mixed.opml",
                  "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><body>\n"
                  "<outline text=\"Local\" xmlUrl=\"file:///etc/passwd\"/>\n"
                  "<outline text=\"Smuggled\" xmlUrl=\"http://a.example/&#13;&#10;Host: b\"/>\n"
                  "<outline text=\"Spaced\" xmlUrl=\"http://a.example/a b\"/>\n"
                  "<outline text=\"Film\\TV\"><outline text=\"Good\" xmlUrl=\"http://good.example/rss\"/>"
                  "</outline>\n</body></opml>\n");
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());

        QCOMPARE(BoxTexts(program.dialogs), std::vector<std::string>{"Import zdrojů dokončen.\r\r"
                                                                     "Počet importovaných zdrojů: 1\rPočet chyb: 3"});
        const QStringList log = program.LogTexts();
        for (const char* title : {"Local", "Smuggled", "Spaced"})
            QVERIFY2(log.contains(QString("Zdroj nelze vytvořit: ") + title), title);
        QCOMPARE(CountOf("feeds"), int64_t(1));
        QCOMPARE(CountOf("cats"), int64_t(1));
        QCOMPARE(CountOf("feeds f, cats c WHERE f.title='Good' AND f.treeid=c.treeid AND c.title='Film\\TV' "
                         "AND c.parent='TOP'"),
                 int64_t(1));
    }

    void OnlyTheCheckedRowsAreImportedAndClosingImportsNothing()
    {
        Program program;
        program.Start({"cz"});
        const QString file = program.folder.filePath("three.opml");
        WriteFile(file, ThreeFeeds);

        ModalScript script;
        program.dialogs.Files = {file, file};
        script.Then("Tfimprss", [](QWidget* window) { window->close(); }, Listed);
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(CountOf("feeds"), int64_t(0));
        QVERIFY(program.dialogs.Boxes.empty());

        script.Then(
            "Tfimprss",
            [](QWidget* window) {
                QTreeWidget* list = static_cast<Tfimprss*>(window)->list();
                list->topLevelItem(1)->setCheckState(0, Qt::Checked);
                Press(window, "tlok");
            },
            Listed);
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(CountOf("feeds WHERE title='Deep'"), int64_t(1));
        QCOMPARE(CountOf("feeds"), int64_t(1));

        // A cancelled file dialog ends it before any window.
        program.window->Action("a_impopml")->trigger();
        QCOMPARE(CountOf("feeds"), int64_t(1));
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
    }

    void AListThatCannotBeReadWarnsAndHasNothingToImport()
    {
        Program program;
        program.Start({"cz"});
        const QString broken = program.folder.filePath("broken.xml");
        WriteFile(broken, "<opml><body><outline");
        const QString nested = program.folder.filePath("nested.opml");
        WriteFile(nested, "<opml><head><body><outline xmlUrl=\"http://x.example/\"/></body></head></opml>");
        program.dialogs.Files = {broken, nested};
        ModalScript script;
        script.Then("Tfimprss", [](QWidget* window) { window->close(); }, Listed);
        program.window->Action("a_impfeedreader")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(program.dialogs.Boxes.size(), size_t(2));
        QCOMPARE(program.dialogs.Boxes[0].Kind, MsgDlgType::Warning);
        QVERIFY(program.dialogs.Boxes[0].Text.starts_with("Neplatý formát souboru!\r"));
        QCOMPARE(program.dialogs.Boxes[1].Text,
                 std::string("Nebyl nalezen žádný zdroj, který by mohl být importován!"));

        script.Then("Tfimprss", [](QWidget* window) { window->close(); }, Listed);
        program.window->Action("a_impopml")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(program.dialogs.Boxes.size(), size_t(3));
        QCOMPARE(program.dialogs.Boxes[2].Text,
                 std::string("Nebyl nalezen žádný zdroj, který by mohl být importován!"));
    }

    void AListFromTextChecksExactlyTheFeedsTheReaderLacks()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Mine','http://known.example/rss','F')");
        program.window->fimprss().SourceText = ThreeFeeds.toStdString();
        QStringList checked;
        QString caption;
        bool hintShown = true;
        ModalScript script;
        script.Then(
            "Tfimprss",
            [&](QWidget* window) {
                auto* dialog = static_cast<Tfimprss*>(window);
                checked = Captions(dialog->list(), true);
                caption = dialog->windowTitle();
                hintShown = dialog->tbimp()->isVisible();
                window->close();
            },
            Listed);
        program.window->ImportFeeds("memory", "Import zdrojů z mobilního profilu [P]...", FeedListOpml, 0);
        QVERIFY(script.Done());
        QCOMPARE(checked, (QStringList{"Also", "Deep"}));
        QCOMPARE(caption, QString("Import zdrojů z mobilního profilu [P]..."));
        QVERIFY(!hintShown);
        QCOMPARE(BoxTexts(program.dialogs),
                 std::vector<std::string>{"Počet nových zdrojů ve zvoleném profilu: 2"});
        QVERIFY(!program.window->fprogress().isVisible());
    }

    void TheProgressWindowStopsAfterTheFeedAtWork()
    {
        // A target whose first new feed comes while the user presses the stop button.
        class Target : public IFeedTarget {
        public:
            int32_t FindFeedByURL(const std::string&) override { return 0; }
            std::string FindFolder(const std::vector<std::string>&, bool) override { return "TOP"; }
            int32_t AddFeed(const std::string&, const std::string& title, int32_t, const std::string&) override
            {
                added.push_back(title);
                if (onAdd) onAdd();
                return static_cast<int32_t>(added.size());
            }
            std::vector<std::string> added;
            std::function<void()> onAdd;
        } target;
        ReaderState state;
        vellum::test_support::RecordingUi ui;
        ReaderLog log(state, clock, ui);
        Tfprogress progress(target, state.Texts, log);
        target.onAdd = [&] {
            progress.grab().save(QDir::current().filePath("exchange-progress.png"));
            progress.dostop()->click();
        };

        QTreeWidget list;
        for (const char* url : {"http://a.example/", "http://b.example/", "http://c.example/"}) {
            auto* row = new QTreeWidgetItem(&list, {QString(url).mid(7, 1), url, "\\"});
            row->setCheckState(0, Qt::Checked);
        }
        progress.Prepare("Importuji zdroje...", 2, true);
        progress.ImportSource = &list;
        progress.ImportMode = Tfprogress::ImportList;
        QCOMPARE(progress.exec(), int(QDialog::Accepted));
        QCOMPARE(target.added, std::vector<std::string>{"a"});
        QCOMPARE(progress.ImportedCount, 1);
        QCOMPARE(progress.LastFeedId, 1);
        QCOMPARE(log.Lines().size(), size_t(1));
        QVERIFY(log.Lines()[0].ends_with("] Zdroj přidán(1): a"));
        QVERIFY(!progress.isVisible());
    }

private:
    SystemClock clock;
};

TIDEWELL_UI_TEST(utidewell_exchange_test);
#include "utidewell_exchange_test.moc"
