/*
 * Drives a progress window in two ways: a caller steps it through Prepare and Step, or showing it
 * in an import mode starts a timer whose slot runs the import. Both ways only record a position
 * and a subject; Pace alone copies them to the widgets and runs the event loop. The stop button
 * therefore takes effect between entries, through a flag that RunImport reads. Entries are
 * numbered from 1 and found again by number each time, so no item pointer is held while events
 * run.
 */
#include "ui/exchange/uprogress.h"

#include "ui_uprogress.h"

#include <algorithm>

#include "reader/LocalizedTexts.h"
#include "reader/exchange/FeedImport.h"
#include "reader/rssglobal.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tidewell {

Tfprogress::Tfprogress(IFeedTarget& target, const LocalizedTexts& texts, ILog& log, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::Tfprogress>()),
      target_(target), texts_(texts), log_(log)
{
    ui_->setupUi(this);
    // The subject is a feed's title from a list or the catalogue.
    MakeValueLabel(ui_->subject);
    starter.setSingleShot(true);
    starter.setInterval(100);
    connect(&starter, &QTimer::timeout, this, &Tfprogress::starterTimer);
    connect(ui_->dostop, &QPushButton::clicked, this, &Tfprogress::dostopChange);
}

// Defined here because the unique_ptr can delete the form only where its type is complete.
Tfprogress::~Tfprogress() = default;

QLabel* Tfprogress::title() const { return ui_->title; }
QLabel* Tfprogress::subject() const { return ui_->subject; }
QProgressBar* Tfprogress::pb() const { return ui_->pb; }
QPushButton* Tfprogress::dostop() const { return ui_->dostop; }

void Tfprogress::Prepare(const QString& titleText, int max, bool stopEnabled)
{
    StopRequested = false;
    ui_->title->setText(titleText);
    subject_.clear();
    SetValueText(ui_->subject, {});
    ui_->pb->setRange(0, std::max(max, 0));
    position_ = 0;
    ui_->pb->setValue(0);
    ui_->dostop->setEnabled(stopEnabled);
    // With no valid last time, the next Pace draws at once instead of waiting for PaceMs.
    paced_.invalidate();
}

void Tfprogress::Step(const QString& subjectText)
{
    subject_ = subjectText;
    // Held at the maximum, since QProgressBar ignores a value beyond its range.
    position_ = std::min(position_ + 1, ui_->pb->maximum());
    Pace();
}

void Tfprogress::Pace()
{
    if (paced_.isValid() && paced_.elapsed() < PaceMs) return;
    SetValueText(ui_->subject, subject_);
    ui_->pb->setValue(position_);
    target_.Rest([] { QApplication::processEvents(); });
    // Restarted after the events have run, so the time they took does not count towards the next
    // interval.
    paced_.start();
}

void Tfprogress::showEvent(QShowEvent* event)
{
    // SelectionColor is stored 0x00BBGGRR.
    QPalette palette = ui_->mainpanel->palette();
    // The lowest byte is red: 0x00FF8000 gives red 0, green 128, blue 255.
    palette.setColor(QPalette::Window, QColor(SelectionColor & 0xFF, (SelectionColor >> 8) & 0xFF,
                                              (SelectionColor >> 16) & 0xFF));
    ui_->mainpanel->setPalette(palette);
    // The import waits for the timer, so showing the window returns first and the import runs from
    // the event loop.
    if (ImportMode >= 0) starter.start();
    QDialog::showEvent(event);
}

void Tfprogress::keyPressEvent(QKeyEvent* event)
{
    // Escape would close the window under a running import; the stop button is the way out.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Tfprogress::dostopChange()
{
    StopRequested = true;
}

void Tfprogress::starterTimer()
{
    starter.stop();
    RunImport();
}

int Tfprogress::EntryCount() const
{
    if ((ImportMode == ImportList || ImportMode == ImportCatalogueList) && ImportSource)
        return ImportSource->topLevelItemCount();
    if (ImportMode == ImportCatalogueTree && CatalogueTree) {
        int count = 0;
        // Counts nodes at every depth, categories included, to match the numbering in Entry.
        for (QTreeWidgetItemIterator node(CatalogueTree); *node; ++node) ++count;
        return count;
    }
    return 0;
}

const QTreeWidgetItem* Tfprogress::Entry(int index) const
{
    // This check also guards the pointers below, as EntryCount is 0 when the mode's source is
    // null.
    if (index < 1 || index > EntryCount()) return nullptr;
    if (ImportMode != ImportCatalogueTree) return ImportSource->topLevelItem(index - 1);
    QTreeWidgetItemIterator node(CatalogueTree);
    // The iterator visits a parent before its children; index 3 takes two steps from the first
    // node.
    for (int i = 1; i < index; ++i) ++node;
    return *node;
}

bool Tfprogress::ToImport(const QTreeWidgetItem* entry) const
{
    if (ImportMode == ImportCatalogueTree) return entry->data(0, PictureRole).toInt() == ChosenFeedPicture;
    return entry->checkState(0) == Qt::Checked;
}

int32_t Tfprogress::CountToImport(int from) const
{
    int32_t count = 0;
    if (ImportMode == ImportCatalogueTree && CatalogueTree) {
        QTreeWidgetItemIterator node(CatalogueTree);
        for (int i = 1; *node; ++node, ++i)
            if (i >= from && ToImport(*node)) ++count;
    } else if (ImportSource) {
        for (int index = from; index <= ImportSource->topLevelItemCount(); ++index)
            if (ToImport(ImportSource->topLevelItem(index - 1))) ++count;
    }
    return count;
}

void Tfprogress::ImportEntry(int index)
{
    const QTreeWidgetItem* entry = Entry(index);
    if (!entry || !ToImport(entry)) return;
    if (ImportMode == ImportCatalogueTree) {
        std::vector<std::string> ancestors;
        // Collected from the nearest category up to the top one.
        for (const QTreeWidgetItem* up = entry->parent(); up; up = up->parent()) ancestors.push_back(up->text(0).toStdString());
        ImportFeed(entry->text(0).toStdString(), entry->data(0, AddressRole).toString().toStdString(),
                   CatalogueFolderNames(ancestors));
        return;
    }
    std::vector<std::string> folders;
    const QVariant names = entry->data(2, FolderNamesRole);
    if (names.isValid()) {
        for (const QString& name : names.toStringList()) folders.push_back(name.toStdString());
    } else {
        folders = FolderPathNames(entry->text(2).toStdString());
    }
    ImportFeed(entry->text(0).toStdString(), entry->text(1).toStdString(), folders);
}

// StopRequested is not cleared here: if it is already set, no entry is imported and all of them
// count as left.
void Tfprogress::RunImport()
{
    ImportedCount = SkippedCount = ErrorCount = LeftCount = 0;
    LastFeedId = 0;
    {
        const ImportBatch batch(target_);
        int index = 1;
        // The count is taken anew on each pass, because events run by Pace may change the source.
        for (; index <= EntryCount() && !StopRequested; ++index) {
            ImportEntry(index);
            position_ = std::min(index, ui_->pb->maximum());
            Pace();
        }
        // The index is now the first entry not tried: a stop during entry 4 leaves it at 5. The
        // batch ends with this block, before the dialog closes.
        LeftCount = CountToImport(index);
    }
    accept();
}

void Tfprogress::ImportFeed(const std::string& title, const std::string& url, const std::vector<std::string>& folders)
{
    // A new importer for each feed keeps its counts to that feed, so they can be added to the
    // totals.
    FeedImporter importer(target_, texts_, log_);
    importer.Import(title, url, folders, [this](const std::string& shown) { subject_ = ShownLine(shown); });
    ImportedCount += importer.Counts.Imported;
    SkippedCount += importer.Counts.Skipped;
    ErrorCount += importer.Counts.Errors;
    LastFeedId = importer.Counts.LastFeedId;
}

} // namespace tidewell
