/*
 * Callers fetch the dialogs in use with CurrentDialogs, and SetDialogs swaps them for the whole
 * program. The real ones turn a request's kinds into Qt icons and roles, run the modal dialog, and
 * hand back the request's own result code or the chosen path. Around each dialog, visible splash
 * screens are hidden and then shown again.
 */
#include "ui/ports/Dialogs.h"

#include "reader/LocalizedTexts.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <vector>

namespace tidewell {

namespace {

Dialogs realDialogs;
Dialogs* current = &realDialogs;

// The start window stays on top of everything: a box or file dialog opened while it shows would
// sit behind it, and the start would look hung. It steps aside while the user answers.
class StartWindowsAside {
public:
    // Only visible splash screens are remembered, so the destructor does not bring up one that was
    // hidden before.
    StartWindowsAside()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowType() == Qt::SplashScreen) {
                widget->hide();
                hidden_.emplace_back(widget);
            }
    }
    ~StartWindowsAside()
    {
        for (const QPointer<QWidget>& widget : hidden_)
            if (widget) widget->show();
    }
    StartWindowsAside(const StartWindowsAside&) = delete;
    StartWindowsAside& operator=(const StartWindowsAside&) = delete;

private:
    // Guarded pointers, because the dialog's event loop can run code that deletes a start window;
    // a deleted one reads as null and is skipped.
    std::vector<QPointer<QWidget>> hidden_;
};

QMessageBox::Icon IconOf(MsgDlgType kind)
{
    switch (kind) {
    case MsgDlgType::Warning: return QMessageBox::Warning;
    case MsgDlgType::Error: return QMessageBox::Critical;
    case MsgDlgType::Information: return QMessageBox::Information;
    case MsgDlgType::Confirmation: return QMessageBox::Question;
    case MsgDlgType::Custom: break;
    }
    return QMessageBox::NoIcon;
}

// The role tells Qt where to place the button and which one Esc may pick. It does not affect the
// number returned, which comes from the request.
QMessageBox::ButtonRole RoleOf(MsgDlgBtn kind)
{
    switch (kind) {
    case MsgDlgBtn::Yes:
    case MsgDlgBtn::YesToAll: return QMessageBox::YesRole;
    case MsgDlgBtn::No:
    case MsgDlgBtn::NoToAll: return QMessageBox::NoRole;
    case MsgDlgBtn::Cancel:
    case MsgDlgBtn::Abort: return QMessageBox::RejectRole;
    case MsgDlgBtn::Help: return QMessageBox::HelpRole;
    default: return QMessageBox::AcceptRole;
    }
}

} // namespace

int32_t Dialogs::MessageBox(QWidget* parent, const MessageBoxRequest& request)
{
    // The reader separates lines with CR. A huge feed title or server text is shown cut.
    QString text = ShownText(request.Text, ShownHintBytes);
    // CRLF goes first: replacing the lone CR first would turn "a\r\nb" into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
    QMessageBox box(IconOf(request.Kind), QString::fromStdString(request.Caption), text, QMessageBox::NoButton,
                    parent);
    // Boxes carry feed titles and server texts: markup in them is shown, never rendered or followed.
    box.setTextFormat(Qt::PlainText);
    // The return value of exec does not identify a button added by caption, so each button is kept
    // with its Result and the clicked one is looked up afterwards.
    std::vector<std::pair<QAbstractButton*, int32_t>> buttons;
    for (const MessageBoxButton& button : request.Buttons)
        buttons.emplace_back(box.addButton(QString::fromStdString(button.Caption), RoleOf(button.Kind)),
                             button.Result);
    const StartWindowsAside aside;
    box.exec();
    for (const auto& [button, result] : buttons)
        if (box.clickedButton() == button) return result;
    return mrNone;
}

QString Dialogs::OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    const StartWindowsAside aside;
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString Dialogs::SaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    const StartWindowsAside aside;
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

Dialogs& CurrentDialogs()
{
    return *current;
}

void SetDialogs(Dialogs* dialogs)
{
    // Only the pointer is kept, so installed dialogs must stay alive until they are replaced.
    current = dialogs ? dialogs : &realDialogs;
}

QString ChooseSoundFile(QWidget* parent, const LocalizedTexts& texts, const QString& folder)
{
    return CurrentDialogs().OpenFileName(parent, QString::fromStdString(texts.Text("choosesound")), folder,
                                         QString::fromStdString(texts.Text("soundfilter")));
}

} // namespace tidewell
