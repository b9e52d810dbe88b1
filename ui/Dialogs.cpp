/*
 * Shows message boxes and file pickers through one replaceable object. CurrentDialogs gives the
 * real Qt dialogs until SetDialogs puts another object in their place, and ChooseSoundFile goes
 * through it too. A message box is built from its request, run modally, and answered with the
 * result number paired with the clicked button.
 */
#include "ui/Dialogs.h"

#include "reader/LocalizedTexts.h"
#include "ui/ShownText.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tidewell {

namespace {

Dialogs realDialogs;
Dialogs* current = &realDialogs;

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

// Kinds not listed count as accepting. The role guides the button's placement and Escape, not the
// result returned.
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
    // CR LF goes first: replacing CR alone before it would turn each pair into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
    QMessageBox box(IconOf(request.Kind), QString::fromStdString(request.Caption), text, QMessageBox::NoButton,
                    parent);
    // Boxes carry feed titles and server texts: markup in them is shown, never rendered or followed.
    box.setTextFormat(Qt::PlainText);
    // The box owns the buttons; these pointers serve only to find the clicked one's result.
    std::vector<std::pair<QAbstractButton*, int32_t>> buttons;
    for (const MessageBoxButton& button : request.Buttons)
        buttons.emplace_back(box.addButton(QString::fromStdString(button.Caption), RoleOf(button.Kind)),
                             button.Result);
    box.exec();
    for (const auto& [button, result] : buttons)
        if (box.clickedButton() == button) return result;
    // No button of the request was clicked. With an empty list Qt adds its own OK, which also ends
    // here.
    return mrNone;
}

QString Dialogs::OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString Dialogs::SaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

Dialogs& CurrentDialogs()
{
    return *current;
}

// Null brings the real dialogs back, so current is never null. The object is not owned: it must
// live as long as it is current.
void SetDialogs(Dialogs* dialogs)
{
    current = dialogs ? dialogs : &realDialogs;
}

QString ChooseSoundFile(QWidget* parent, const LocalizedTexts& texts, const QString& folder)
{
    return CurrentDialogs().OpenFileName(parent, QString::fromStdString(texts.Text("choosesound")), folder,
                                         QString::fromStdString(texts.Text("soundfilter")));
}

} // namespace tidewell
