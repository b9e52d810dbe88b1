/*
 * Lets the user edit a folder's title, icon and sound, holding the result in the controls and in
 * IconFile until the caller reads them. Picture changes go through ShowIcon(), which keeps the
 * label and shown_ in step, while chiconClick() and deficoClick() also keep IconFile matched to
 * the picture. The help context is set when the dialog shows and cleared in done(), so both ways
 * of closing reset it.
 */
#include "ui/dialogs/ufoler.h"

#include "ui/ports/Dialogs.h"
#include "ui_ufoler.h"

#include <QFile>
#include <QImageReader>
#include <QKeyEvent>

namespace tidewell {

Tffolder::Tffolder(ReaderState& state, QWidget* parent)
    : QDialog(parent), state_(state), ui_(std::make_unique<Ui::Tffolder>())
{
    ui_->setupUi(this);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->chicon, &QPushButton::clicked, this, &Tffolder::chiconClick);
    connect(ui_->defico, &QPushButton::clicked, this, &Tffolder::deficoClick);
    connect(ui_->getsnd, &QPushButton::clicked, this, &Tffolder::getsndClick);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (OnHelp) OnHelp();
    });
}

Tffolder::~Tffolder() = default;

QLineEdit* Tffolder::title() const { return ui_->title; }
QLabel* Tffolder::ico() const { return ui_->ico; }
QLabel* Tffolder::contain() const { return ui_->contain; }
QLabel* Tffolder::fullpath() const { return ui_->fullpath; }
QCheckBox* Tffolder::ap() const { return ui_->ap; }
QLineEdit* Tffolder::snd() const { return ui_->snd; }
QPushButton* Tffolder::chicon() const { return ui_->chicon; }
QPushButton* Tffolder::defico() const { return ui_->defico; }
QPushButton* Tffolder::getsnd() const { return ui_->getsnd; }
QPushButton* Tffolder::tlok() const { return ui_->tlok; }
QPushButton* Tffolder::tlcancel() const { return ui_->tlcancel; }

void Tffolder::ShowIcon(const QIcon& icon)
{
    // The whole icon is kept because the label gets just a 16 by 16 pixmap, from which it could
    // not be rebuilt.
    shown_ = icon;
    ui_->ico->setPixmap(icon.pixmap(16, 16));
}

void Tffolder::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tffolder::FormActivate()
{
    ui_->title->selectAll();
    ui_->title->setFocus();
    state_.CurrentHelpContext = 38;
}

void Tffolder::done(int result)
{
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

void Tffolder::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    // Enter and Escape click the buttons, so they follow the same path as the mouse and do nothing
    // while that button is disabled.
    case Qt::Key_Enter: ui_->tlok->click(); return;
    case Qt::Key_Escape: ui_->tlcancel->click(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void Tffolder::chiconClick()
{
    const QString file = CurrentDialogs().OpenFileName(this, QString::fromStdString(state_.Texts.Text("chooseicon")),
                                                       QString(), QString::fromStdString(state_.Texts.Text("iconfilter")));
    // A cancelled chooser gives an empty name and leaves the present icon as it is.
    if (file.isEmpty()) return;
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull()) {
        // A file that does not decode as an image falls back to the default picture, which also
        // clears IconFile.
        ui_->defico->click();
        return;
    }
    ShowIcon(QIcon(QPixmap::fromImage(image)));
    // Set only after the image was read, so a chosen name kept here belongs to the picture shown.
    IconFile = file;
}

void Tffolder::deficoClick()
{
    IconFile.clear();
    ShowIcon(DefaultIcon);
}

void Tffolder::getsndClick()
{
    const QString file = ChooseSoundFile(this, state_.Texts);
    if (!file.isEmpty()) ui_->snd->setText(file);
}

} // namespace tidewell
