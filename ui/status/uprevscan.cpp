/*
 * Shows the folder of the stored previews with their number and size, and empties it on request.
 * Each showing runs FormActivate, which counts the folder anew on the calling thread;
 * clearallClick deletes and then sets the counts itself.
 */
#include "ui/status/uprevscan.h"

#include "ui_uprevscan.h"

#include "reader/PreviewStore.h"

#include <QApplication>

namespace tidewell {

Tfprevscan::Tfprevscan(ReaderState& state, IUi& ui, QWidget* parent)
    : QDialog(parent), state_(state), uiPort_(ui), ui_(std::make_unique<Ui::Tfprevscan>())
{
    ui_->setupUi(this);
    connect(ui_->clearall, &QPushButton::clicked, this, &Tfprevscan::clearallClick);
    connect(ui_->tlclose, &QPushButton::clicked, this, &QDialog::accept);
}

Tfprevscan::~Tfprevscan() = default;

QLabel* Tfprevscan::place() const { return ui_->place; }
QLabel* Tfprevscan::cnt() const { return ui_->cnt; }
QLabel* Tfprevscan::size() const { return ui_->size; }
QPushButton* Tfprevscan::clearall() const { return ui_->clearall; }

void Tfprevscan::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tfprevscan::ShowCounts(uint64_t files, uint64_t bytes)
{
    ui_->cnt->setText(QString::number(files));
    // The unit is looked up in the program's texts and put in lower case, so 2048 is shown as
    // "2048" and that word.
    ui_->size->setText(QString::number(bytes) + ' ' + QString::fromStdString(state_.Texts.Text("bytes")).toLower());
}

void Tfprevscan::FormActivate()
{
    ShowCounts(0, 0);
    const QString folder = QString::fromStdString(PreviewStoreFolder(state_));
    ui_->place->setText(folder);
    ui_->place->setToolTip(folder);
    const PreviewStoreSize size = CountPreviewStore(folder.toStdString());
    ShowCounts(size.Files, size.Bytes);
}

void Tfprevscan::clearallClick()
{
    // Checked before anything is deleted, and before the busy cursor is set, so the early return
    // has no cursor to restore.
    if (state_.KeepsNothing) {
        ShowMessageDialog(state_, uiPort_, NoFilesText(state_), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ClearPreviewStore(PreviewStoreFolder(state_));
    // The counts go to zero without another count of the folder; the next showing counts it again.
    ShowCounts(0, 0);
    QApplication::restoreOverrideCursor();
}

} // namespace tidewell
