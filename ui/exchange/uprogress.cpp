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

Tfprogress::~Tfprogress() = default;

QLabel* Tfprogress::title() const { return ui_->title; }
QLabel* Tfprogress::subject() const { return ui_->subject; }
QProgressBar* Tfprogress::pb() const { return ui_->pb; }
QPushButton* Tfprogress::dostop() const { return ui_->dostop; }

void Tfprogress::Prepare(const QString& titleText, int max, bool stopEnabled)
{
    StopRequested = false;
    ui_->title->setText(titleText);
    SetValueText(ui_->subject, {});
    ui_->pb->setRange(0, std::max(max, 0));
    ui_->pb->setValue(0);
    ui_->dostop->setEnabled(stopEnabled);
}

void Tfprogress::Step(const QString& subjectText)
{
    SetValueText(ui_->subject, subjectText);
    if (ui_->pb->value() < ui_->pb->maximum()) ui_->pb->setValue(ui_->pb->value() + 1);
    repaint();
}

void Tfprogress::showEvent(QShowEvent* event)
{
    // SelectionColor is stored 0x00BBGGRR.
    QPalette palette = ui_->mainpanel->palette();
    palette.setColor(QPalette::Window, QColor(SelectionColor & 0xFF, (SelectionColor >> 8) & 0xFF,
                                              (SelectionColor >> 16) & 0xFF));
    ui_->mainpanel->setPalette(palette);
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
        for (QTreeWidgetItemIterator node(CatalogueTree); *node; ++node) ++count;
        return count;
    }
    return 0;
}

void Tfprogress::ImportEntry(int index)
{
    if (index > EntryCount()) return;
    if (ImportMode == ImportCatalogueTree) {
        QTreeWidgetItemIterator node(CatalogueTree);
        for (int i = 1; i < index; ++i) ++node;
        const QTreeWidgetItem* feed = *node;
        if (feed->data(0, PictureRole).toInt() != ChosenFeedPicture) return;
        std::vector<std::string> ancestors;
        for (const QTreeWidgetItem* up = feed->parent(); up; up = up->parent()) ancestors.push_back(up->text(0).toStdString());
        ImportFeed(feed->text(0).toStdString(), feed->data(0, AddressRole).toString().toStdString(),
                   CatalogueFolderNames(ancestors));
        return;
    }
    const QTreeWidgetItem* row = ImportSource->topLevelItem(index - 1);
    if (row->checkState(0) != Qt::Checked) return;
    std::vector<std::string> folders;
    const QVariant names = row->data(2, FolderNamesRole);
    if (names.isValid()) {
        for (const QString& name : names.toStringList()) folders.push_back(name.toStdString());
    } else {
        folders = FolderPathNames(row->text(2).toStdString());
    }
    ImportFeed(row->text(0).toStdString(), row->text(1).toStdString(), folders);
}

void Tfprogress::RunImport()
{
    ImportedCount = SkippedCount = ErrorCount = 0;
    LastFeedId = 0;
    const ImportBatch batch(target_);
    for (int index = 1; index <= EntryCount() && !StopRequested; ++index) {
        ui_->pb->setValue(std::min(index - 1, ui_->pb->maximum()));
        repaint();
        ImportEntry(index);
        QApplication::processEvents();
    }
    accept();
}

void Tfprogress::ImportFeed(const std::string& title, const std::string& url, const std::vector<std::string>& folders)
{
    FeedImporter importer(target_, texts_, log_);
    importer.Import(title, url, folders, [this](const std::string& shown) {
        SetValueText(ui_->subject, ShownLine(shown));
        ui_->subject->repaint();
    });
    ImportedCount += importer.Counts.Imported;
    SkippedCount += importer.Counts.Skipped;
    ErrorCount += importer.Counts.Errors;
    LastFeedId = importer.Counts.LastFeedId;
}

} // namespace tidewell
