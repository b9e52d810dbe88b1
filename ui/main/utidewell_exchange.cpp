// The feed-list exchange of the main window: the OPML export through the progress window, the
// import of the four list formats through the import dialog and the batch import, and the
// first-start wizard with the interest groups and the default feeds.
#include "ui/main/utidewell.h"

#include "reader/exchange/FeedListReader.h"
#include "ui/main/FeedTree.h"
#include "ui/ports/Dialogs.h"
#include "ui/QtText.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/uprogress.h"
#include "ui/exchange/utop.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QPushButton>
#include <QTreeWidget>

namespace tidewell {

namespace {

// The file dialogs' filters as pairs of name and patterns; DialogFilter adds "all files" last.
constexpr const char* OpenFilter = "OPML (*.opml)|*.opml|RSS (*.rss)|*.rss|XML (*.xml); RDF (*.rdf)|*.xml;*.rdf";
constexpr const char* SaveFilter = "OPML (*.opml)|*.opml|RSS (*.rss)|*.rss|XML (*.xml)|*.XML";

// A filter of name|patterns pairs in the dialog's form, followed by every file under the name
// all, the pair at index (from 1) first, so the dialog starts with it.
QString DialogFilter(const char* filter, const std::string& all, int index)
{
    const QStringList parts = (QString::fromUtf8(filter) + '|' + Qs(all) + QStringLiteral("|*")).split('|');
    QStringList entries;
    // A label may show its patterns already ("OPML (*.opml)"); the dialog reads them from the
    // one group put after it.
    static const QRegularExpression shown(QStringLiteral("\\s*\\([^)]*\\)"));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries.push_back(QString(parts[i]).remove(shown).trimmed() + QStringLiteral(" (") +
                          QString(parts[i + 1]).replace(';', ' ') + ')');
    if (index >= 1 && index <= entries.size()) entries.move(index - 1, 0);
    return entries.join(QStringLiteral(";;"));
}

// Sets a flag for as long as it lives; a second use while it is set does nothing.
class BusyFlag {
public:
    explicit BusyFlag(bool& flag) : flag_(flag), taken_(!flag) { flag_ = true; }
    ~BusyFlag()
    {
        if (taken_) flag_ = false;
    }
    bool Taken() const { return taken_; }

private:
    bool& flag_;
    bool taken_;
};

bool exporting = false;

} // namespace

void Tftidewell::ConnectExchange()
{
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_exportopml", &Tftidewell::a_exportopmlExecute},     {"a_impopml", &Tftidewell::a_impopmlExecute},
        {"a_imprssreader", &Tftidewell::a_imprssreaderExecute}, {"a_impfeedreader", &Tftidewell::a_impfeedreaderExecute},
        {"a_impblogportal", &Tftidewell::a_impblogportalExecute}, {"a_topform", &Tftidewell::a_topformExecute},
    };
    for (const auto& [name, handler] : handlers)
        if (QAction* action = Action(QLatin1String(name)))
            connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
}

namespace {

// Imports add folders and feeds through the tree's own operations; before the tree stands they
// go to the tables alone.
class WindowFeedTarget final : public IFeedTarget {
public:
    WindowFeedTarget(Tftidewell& window, TableFeedTarget& tables) : window_(window), tables_(tables) {}

    int32_t FindFeedByURL(const std::string& url) override { return tables_.FindFeedByURL(url); }
    std::string FindFolder(const std::vector<std::string>& names, bool create) override
    {
        return HasTree() ? window_.FindFolder(names, create) : tables_.FindFolder(names, create);
    }
    int32_t AddFeed(const std::string& folderKey, const std::string& title, int32_t period,
                    const std::string& url) override
    {
        if (!HasTree()) return tables_.AddFeed(folderKey, title, period, url);
        const int32_t id = window_.AddFeed(folderKey, title, period, url);
        tables_.FeedAdded(url, id);
        return id;
    }
    // An import lets events run between its feeds: it is one change, which the close waits for,
    // and the saver counts only the moments where it rests between two feeds. One that fails to
    // begin leaves no change marked, which would keep every later moment from counting for a save
    // and every close waiting. The tree sorts the folders given feeds once, at the end, not at
    // every feed, and is drawn once then: every drawing of it may draw the whole window.
    void BeginImport() override
    {
        changes_.reserve(changes_.size() + 1);
        auto change = std::make_unique<TableGate::Change>(window_.State().Gate);
        tables_.BeginImport();
        changes_.push_back(std::move(change));
        window_.Tree().HoldSorting();
        if (changes_.size() == 1 && window_.tvx()) window_.tvx()->setUpdatesEnabled(false);
    }
    void EndImport() override
    {
        window_.Tree().ReleaseSorting();
        tables_.EndImport();
        if (!changes_.empty()) changes_.pop_back();
        if (changes_.empty() && window_.tvx()) window_.tvx()->setUpdatesEnabled(true);
    }
    void Rest(const std::function<void()>& runEvents) override
    {
        if (changes_.empty()) {
            runEvents();
            return;
        }
        const TableGate::Rest rest(window_.State().Gate);
        runEvents();
        window_.LetSaveCheck();
    }

private:
    bool HasTree() const { return window_.Tree().FoldersNode != nullptr; }

    Tftidewell& window_;
    TableFeedTarget& tables_;
    // The changes of the imports under way, innermost last.
    std::vector<std::unique_ptr<TableGate::Change>> changes_;
};

} // namespace

TableFeedTarget& Tftidewell::TableTarget()
{
    if (!tableTarget_) tableTarget_ = std::make_unique<TableFeedTarget>(*dm_, state_.Texts, *log_, clock_);
    return *tableTarget_;
}

IFeedTarget& Tftidewell::FeedTarget()
{
    if (!feedTarget_) feedTarget_ = std::make_unique<WindowFeedTarget>(*this, TableTarget());
    return *feedTarget_;
}

Tfprogress& Tftidewell::fprogress()
{
    if (!fprogress_) {
        fprogress_ = std::make_unique<Tfprogress>(FeedTarget(), state_.Texts, *log_, this);
        languages_.Translate(fprogress_.get());
    }
    return *fprogress_;
}

Tfimprss& Tftidewell::fimprss()
{
    if (!fimprss_) {
        fimprss_ = std::make_unique<Tfimprss>(state_, *this, *log_, FeedTarget(), fprogress(), this);
        fimprss_->Help = [this] { a_helpExecute(); };
        languages_.Translate(fimprss_.get());
    }
    return *fimprss_;
}

Tftop& Tftidewell::ftop()
{
    if (!ftop_) {
        ftop_ = std::make_unique<Tftop>(state_, *this, this);
        ftop_->OpenWeb = [this] {
            if (state_.Services.Home.empty()) return;
            SystemSpawner spawner;
            OpenURL(state_, spawner, *this, state_.Services.Home);
        };
        languages_.Translate(ftop_.get());
    }
    return *ftop_;
}

std::vector<FeedTreeEntry> Tftidewell::ExportTree()
{
    if (!tree_ || !tree_->FoldersNode) return FeedTreeFromTables();
    std::vector<FeedTreeEntry> walk;
    std::function<void(const TreeNode*)> branch = [&](const TreeNode* node) {
        for (size_t i = 0; i < node->ChildCount(); ++i) {
            const TreeNodeData& child = node->Child(i)->Data;
            if (child.IsFolderKey()) {
                walk.push_back({FeedTreeEntry::Kind::FolderStart, child.Caption, 0});
                branch(node->Child(i));
                walk.push_back({FeedTreeEntry::Kind::FolderEnd, {}, 0});
            } else if (child.IsFeed()) {
                // The id is the key from its second character up to a ";".
                walk.push_back({FeedTreeEntry::Kind::Feed, child.Caption,
                                KeyNumber(child.Key.substr(0, child.Key.find(';'))).value_or(0)});
            }
        }
    };
    branch(tree_->FoldersNode);
    return walk;
}

// ---------------------------------------------------------------------------------------------
// Export

void Tftidewell::a_exportopmlExecute()
{
    ExportOpml();
}

void Tftidewell::ExportOpml()
{
    // The progress window lets the event loop run: a second export waits for the first.
    const BusyFlag busy(exporting);
    if (!dm_ || !busy.Taken()) return;
    // The program's own folder may not be the user's to write: start in the home folder.
    if (savedlgFolder.isEmpty()) savedlgFolder = QDir::homePath();
    QString file = CurrentDialogs().SaveFileName(this, Qs(Text("expopml") + "..."), savedlgFolder,
                                                 DialogFilter(SaveFilter, Text("allfiles"), 1));
    if (file.isEmpty()) return;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".opml");
    savedlgFolder = QFileInfo(file).absolutePath();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The walk is taken now: what changes in the tree meanwhile is in the next export.
    const std::vector<FeedTreeEntry> tree = ExportTree();
    Tfprogress& progress = fprogress();
    progress.ImportMode = Tfprogress::DisplayOnly;
    QString title = Action(QStringLiteral("a_exportopml"))->text();
    title.remove('&');
    progress.Prepare(title, static_cast<int>(dm_->CountRows(CountTable::feeds, CountCondition::None)), false);
    progress.show();
    progress.repaint();

    OpmlWriter writer;
    ExportOutlineBranch(writer, tree);
    const std::string failure = SaveOpmlFile(file.toStdString(), writer.Finish());

    progress.hide();
    progress.dostop()->setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (failure.empty())
        ShowMessageDialog(state_, *this, Text("expopdone"), MsgDlgType::Information, {MsgDlgBtn::OK});
    else
        AddLog(2, Text("expopfail") + "\r\r" + failure);
}

void Tftidewell::ExportOutlineBranch(OpmlWriter& writer, const std::vector<FeedTreeEntry>& tree)
{
    Tfprogress& progress = fprogress();
    WriteFeedTree(writer, tree, [&](const std::string& caption) {
        progress.Step(Qs(caption));
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Import

std::optional<int32_t> Tftidewell::ImportFeeds(const QString& extension, const QString& caption, uint8_t format,
                                               int filterIndex)
{
    if (!dm_ || !MayAddFeeds()) return std::nullopt;
    if (filterIndex > 0) {
        if (opendlgFolder.isEmpty()) opendlgFolder = QDir::homePath();
        const QString file = CurrentDialogs().OpenFileName(this, caption, opendlgFolder,
                                                           DialogFilter(OpenFilter, Text("allfiles"), filterIndex));
        if (file.isEmpty()) return std::nullopt;
        opendlgFileName = file;
        opendlgFolder = QFileInfo(file).absolutePath();
    }

    Tfimprss& dialog = fimprss();
    dialog.SourceFile = opendlgFileName;
    dialog.ImportFormat = format;
    dialog.SourceKind = extension;
    dialog.MemoryCaption = caption;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;

    Tfprogress& progress = fprogress();
    progress.Prepare(Qs(Text("importingfeeds") + "..."), dialog.list()->topLevelItemCount() - 1, true);
    progress.ImportSource = dialog.list();
    progress.ImportMode = Tfprogress::ImportList;
    progress.exec();
    progress.ImportMode = Tfprogress::DisplayOnly;
    progress.ImportSource = nullptr;
    ShowImportSummary();
    if (progress.ImportedCount + progress.SkippedCount + progress.ErrorCount == 0) return std::nullopt;
    return progress.ImportedCount;
}

void Tftidewell::ShowImportSummary()
{
    const Tfprogress& progress = fprogress();
    // A stop (its button, the session's end) leaves feeds that were not reached: it says so.
    const bool stopped = progress.LeftCount > 0;
    std::string summary = Text(stopped ? "importstopped" : "importdone") + ".\r\r" + Text("countofimported") +
                          ": " + std::to_string(progress.ImportedCount);
    if (progress.SkippedCount > 0)
        summary += "\r" + Text("countofskiped") + ": " + std::to_string(progress.SkippedCount);
    if (progress.ErrorCount > 0) summary += "\r" + Text("countoferrors") + ": " + std::to_string(progress.ErrorCount);
    if (stopped) summary += "\r" + Text("countofleft") + ": " + std::to_string(progress.LeftCount);
    // The page shown (the home page's counts, a folder's list) now has new feeds.
    if (progress.ImportedCount > 0) a_reloadlistExecute();
    ShowMessageDialog(state_, *this, summary, MsgDlgType::Information, {MsgDlgBtn::OK});
}

void Tftidewell::a_impopmlExecute()
{
    ImportFeeds(QStringLiteral("opml"), Qs(Text("impfeedsfrom") + " OPML..."), FeedListOpml, 1);
}

void Tftidewell::a_imprssreaderExecute()
{
    ImportFeeds(QStringLiteral("xml"), Qs(Text("impfeeds") + " RSSReader (XML)"), FeedListFeedsElement, 3);
}

void Tftidewell::a_impfeedreaderExecute()
{
    ImportFeeds(QStringLiteral("xml"), Qs(Text("impfeeds") + " FeedReader (XML)"), FeedListFirstChild, 3);
}

void Tftidewell::a_impblogportalExecute()
{
    ImportFeeds(QStringLiteral("xml"), Qs(Text("impfeeds") + " FeedReader (RDF)"), FeedListRdf, 3);
}

// ---------------------------------------------------------------------------------------------
// The first-start wizard

void Tftidewell::a_topformExecute()
{
    if (!dm_ || !MayAddFeeds()) return;
    const int64_t feedsBefore = dm_->CountRows(CountTable::feeds, CountCondition::None);
    Tftop& wizard = ftop();
    wizard.onstart()->setChecked(state_.Settings().runa);
    wizard.ResultAction = Tftop::Finished;
    wizard.GroupAdded.reset();
    do {
        wizard.exec();
        if (wizard.ResultAction == Tftop::OpenCatalogue) {
            if (QAction* catalogue = Action(QStringLiteral("a_onlinecat"))) catalogue->trigger();
        } else if (wizard.ResultAction == Tftop::ImportGroup) {
            const QString group = wizard.SelectedGroupFile();
            if (!group.isEmpty()) {
                opendlgFileName = Qs(state_.AppDir) + QStringLiteral("sets/") + group;
                wizard.GroupAdded =
                    ImportFeeds(QStringLiteral("opml"), Qs(Text("impfeedsfrom") + " OPML..."), FeedListOpml, 0);
            }
        }
    } while (wizard.ResultAction != Tftop::Finished);

    {
        // One batch: the feeds are read once for the three lookups.
        const ImportBatch batch(FeedTarget());
        for (int index = 1; index <= 3; ++index)
            if (wizard.OffersFeed(index) && wizard.deffeed(index)->isChecked())
                AddPresetFeed(wizard.deffeed(index)->text().toStdString(),
                              state_.Services.DefaultFeeds[static_cast<size_t>(index - 1)],
                              std::string(DefaultFeedFolder));
    }

    const bool run = wizard.onstart()->isChecked();
    state_.ChangeSettings([run](ReaderSettings& settings) { settings.runa = run; });
    SetRunAtStartup(state_);
    // The page shown (the home page's counts, a folder's list) now has the new feeds.
    if (dm_->CountRows(CountTable::feeds, CountCondition::None) != feedsBefore) a_reloadlistExecute();
}

bool Tftidewell::RunFirstStartWizard()
{
    if (!options_.FirstStartWizard) return false;
    a_topformExecute();
    return true;
}

void Tftidewell::AddPresetFeed(const std::string& title, const std::string& url, const std::string& folderPath)
{
    IFeedTarget& target = FeedTarget();
    try {
        if (target.FindFeedByURL(url) != 0) return;
        std::string folder = target.FindFolderPath(folderPath, true);
        if (folder.empty()) folder = "TOP";
        target.AddFeed(folder, title, 0, url);
    } catch (const std::exception&) {
        // A default feed that cannot be added is left out.
    }
}

} // namespace tidewell
