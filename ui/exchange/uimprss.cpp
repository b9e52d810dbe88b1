/*
 * Loads a feed list into a checklist and lets the user choose what to import. Showing the dialog
 * starts a short timer; its handler sets the caption and clicks the hidden open button, whose
 * handler reads the source and adds one row per feed. For a list from memory CompareData then
 * checks the feeds whose address the target does not know. The dialog imports nothing itself: the
 * check marks and the data stored in the rows are its result.
 */
#include "ui/exchange/uimprss.h"

#include "ui_uimprss.h"

#include "reader/exchange/BatchImport.h"
#include "reader/exchange/FeedListReader.h"
#include "reader/rssglobal.h"
#include "ui/QtText.h"
#include "ui/exchange/uprogress.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>

namespace tidewell {

namespace {

// The text after the localised words of the caption, by format.
const char* FormatCaption(uint8_t format)
{
    switch (format) {
    case FeedListOpml: return " OPML: ";
    case FeedListFeedsElement: return " RSSReader (XML): ";
    case FeedListFirstChild: return " FeedReader (XML): ";
    case FeedListRdf: return " FeedReader (RDF): ";
    // A format without a case of its own gets the bare colon.
    default: return ": ";
    }
}

// The list draws captions in bold and addresses in grey.
class ImportRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Sorted by caption as text, the way the user reads it.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

} // namespace

Tfimprss::Tfimprss(ReaderState& state, IUi& ui, ILog& log, IFeedTarget& target, Tfprogress& progress, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfimprss>()), state_(state), iui_(ui), log_(log), target_(target),
      progress_(progress)
{
    ui_->setupUi(this);
    // Hidden, yet dostartTimer loads the list by clicking it: click works on a hidden button,
    // though not on a disabled one.
    ui_->tlopen->hide();
    QHeaderView* header = ui_->list->header();
    header->setStretchLastSection(true);
    constexpr int widths[] = {190, 190, 135, 270};
    for (int column = 0; column < 4; ++column) ui_->list->setColumnWidth(column, widths[column]);
    ui_->list->sortByColumn(0, Qt::AscendingOrder);
    dostart.setSingleShot(true);
    // The delay lets the window appear before the reading starts, which keeps the event loop busy.
    dostart.setInterval(10);
    connect(&dostart, &QTimer::timeout, this, &Tfimprss::dostartTimer);
    connect(ui_->tlopen, &QPushButton::clicked, this, &Tfimprss::tlopenClick);
    connect(ui_->Button1, &QPushButton::clicked, this, &Tfimprss::Button1Click);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (Help) Help();
    });
}

Tfimprss::~Tfimprss() = default;

QTreeWidget* Tfimprss::list() const { return ui_->list; }
QLabel* Tfimprss::tbimp() const { return ui_->tbimp; }
QString Tfimprss::StatusText() const { return ui_->sb->currentMessage(); }

void Tfimprss::showEvent(QShowEvent* event)
{
    state_.CurrentHelpContext = 44;
    // The last list's count does not stand for the next one.
    ui_->sb->clearMessage();
    dostart.start();
    QDialog::showEvent(event);
}

void Tfimprss::done(int result)
{
    // Closing within those 10 ms must not start the reading for a closed dialog.
    dostart.stop();
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

void Tfimprss::dostartTimer()
{
    dostart.stop();
    ui_->sb->clearMessage();
    if (SourceKind != QLatin1String("memory")) {
        ui_->tbimp->show();
        setWindowTitle(Qs(state_.Texts.Text("impfeedsfrom")) + QLatin1String(FormatCaption(ImportFormat)) + SourceFile);
    } else {
        setWindowTitle(MemoryCaption);
        ui_->tbimp->hide();
    }
    ui_->tlopen->click();
}

void Tfimprss::AddRow(const FeedListRow& listed)
{
    // The tree owns the row from here on. The caller has sorting switched off, otherwise the row
    // could move while its texts are still being filled in.
    auto* row = new ImportRow(ui_->list);
    row->setText(0, Qs(listed.Title));
    row->setText(1, Qs(listed.Url));
    row->setText(2, Qs(listed.FolderPath));
    row->setText(3, Qs(listed.Description));
    QStringList folders;
    for (const std::string& name : listed.Folders) folders.push_back(Qs(name));
    // The folder names are kept as a list beside the shown path, so the path need not be split
    // again.
    row->setData(2, Tfprogress::FolderNamesRole, folders);
    row->setCheckState(0, Qt::Unchecked);
    row->setFlags((row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    QFont bold = ui_->list->font();
    bold.setBold(true);
    row->setFont(0, bold);
    row->setForeground(1, QColor(128, 128, 128));
}

void Tfimprss::tlopenClick()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui_->list->setUpdatesEnabled(false);
    ui_->list->setSortingEnabled(false);
    ui_->list->clear();

    FeedListReader reader(ImportFormat);
    const bool read = SourceKind == QLatin1String("memory") ? reader.ReadText(SourceText)
                                                             : reader.ReadFile(SourceFile.toStdString());
    // Whatever rows the reader has are listed even when it reported a failure; the failure itself
    // goes to the log below.
    for (const FeedListRow& row : reader.Rows()) AddRow(row);

    ui_->list->setSortingEnabled(true);
    ui_->list->sortByColumn(0, Qt::AscendingOrder);
    ui_->list->setUpdatesEnabled(true);
    // Restored before the message boxes below, which wait for the user.
    QApplication::restoreOverrideCursor();
    if (!read) log_.AddLog(4, state_.Texts.Text("notvalidfform") + "!\r" + reader.Error());

    ui_->list->setFocus();
    const int rows = ui_->list->topLevelItemCount();
    if (rows == 0) {
        ShowMessageDialog(state_, iui_, state_.Texts.Text("nothingtoimp"), MsgDlgType::Information, {MsgDlgBtn::OK});
    } else {
        ui_->list->setCurrentItem(ui_->list->topLevelItem(0));
    }
    ui_->sb->showMessage(Qs(state_.Texts.Text("found") + ": " + std::to_string(rows)));
    if (rows > 0 && SourceKind == QLatin1String("memory")) CompareData();
}

// Checks the rows whose address FindFeedByURL does not find (it answers 0) and reports their
// number: of 5 listed feeds with 3 known, 2 get checked and the box says 2. It relies on AddRow
// having left the rows unchecked, since known feeds are not touched. After a stop the remaining
// rows stay unchecked and are not counted.
void Tfimprss::CompareData()
{
    const int rows = ui_->list->topLevelItemCount();
    progress_.ImportMode = Tfprogress::DisplayOnly;
    progress_.Prepare(Qs(state_.Texts.Text("mpverifyf") + "..."), rows, true);
    progress_.show();
    progress_.repaint();
    int32_t fresh = 0;
    {
        // One batch for the list: each address is one search, not a walk of the feeds. It ends
        // before the box, so no save waits for the user.
        const ImportBatch batch(target_);
        for (int index = 0; index < rows && !progress_.StopRequested; ++index) {
            QTreeWidgetItem* row = ui_->list->topLevelItem(index);
            progress_.Step(row->text(0));
            if (target_.FindFeedByURL(row->text(1).toStdString()) == 0) {
                row->setCheckState(0, Qt::Checked);
                ++fresh;
            }
        }
    }
    progress_.hide();
    // The progress window is shared with other code, so its stop button is left enabled.
    progress_.dostop()->setEnabled(true);
    ShowMessageDialog(state_, iui_, state_.Texts.Text("mpcountofnew") + ": " + std::to_string(fresh),
                      MsgDlgType::Information, {MsgDlgBtn::OK});
}

void Tfimprss::Button1Click()
{
    // Checks every row, whatever CompareData or the user set; tlok instead accepts the marks as
    // they are.
    for (int index = 0; index < ui_->list->topLevelItemCount(); ++index)
        ui_->list->topLevelItem(index)->setCheckState(0, Qt::Checked);
    accept();
}

} // namespace tidewell
