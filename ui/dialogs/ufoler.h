// The folder properties dialog: the folder's title, its icon, what it holds, its path, whether
// new items of its feeds are announced and the sound that announces them. The main window fills
// it before each use and writes what it holds after OK.
#pragma once

#include "reader/rssglobal.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class Tffolder;
}

namespace tidewell {

class Tffolder : public QDialog {
    Q_OBJECT
public:
    Tffolder(ReaderState& state, QWidget* parent = nullptr);
    ~Tffolder() override;

    // The icon file to use; empty for the default picture.
    QString IconFile;
    // The default folder picture, shown by "Výchozí".
    QIcon DefaultIcon;
    // Runs the help command.
    std::function<void()> OnHelp;

    void ShowIcon(const QIcon& icon);
    // The picture shown.
    QIcon ShownIcon() const { return shown_; }

    QLineEdit* title() const;
    QLabel* ico() const;
    QLabel* contain() const;
    QLabel* fullpath() const;
    QCheckBox* ap() const;
    QLineEdit* snd() const;
    QPushButton* chicon() const;
    QPushButton* defico() const;
    QPushButton* getsnd() const;
    QPushButton* tlok() const;
    QPushButton* tlcancel() const;

public slots:
    void FormActivate();
    void chiconClick();
    void deficoClick();
    void getsndClick();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ReaderState& state_;
    std::unique_ptr<Ui::Tffolder> ui_;
    QIcon shown_;
};

} // namespace tidewell
