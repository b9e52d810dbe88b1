// The common properties dialog: the announcement switch, the sound and the refresh class for
// every folder and feed below a folder. A change marker beside a control shows once the user
// changed it; only the marked properties are written.
#pragma once

#include "reader/rssglobal.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class Tfgprops;
}

namespace tidewell {

class Tfgprops : public QDialog {
    Q_OBJECT
public:
    Tfgprops(ReaderState& state, QWidget* parent = nullptr);
    ~Tfgprops() override;

    std::function<void()> OnHelp;
    // Hides the three change markers.
    void HideMarkers();

    QLabel* foldercount() const;
    QLabel* feedcount() const;
    QCheckBox* ap() const;
    QLineEdit* snd() const;
    QComboBox* dperiod() const;
    QLabel* lbap() const;
    QLabel* lbsnd() const;
    QLabel* lbdperiod() const;
    QPushButton* getsnd() const;
    QPushButton* tlok() const;
    QPushButton* tlcancel() const;

public slots:
    void FormShow();
    void apChange();
    void sndChange();
    void dperiodChange();
    void getsndClick();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ReaderState& state_;
    std::unique_ptr<Ui::Tfgprops> ui_;
};

} // namespace tidewell
