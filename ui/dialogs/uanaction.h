// The action editor: defines, changes and deletes the item actions, assigns one to a feed or
// removes the assignment, previews the expanded command for the feed and item it was opened for,
// and runs it as a test. Every change goes to the program-wide action variables at once;
// actions.dat is written when the editor closes, however it closes.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace Ui {
class Tfanaction;
}

namespace tidewell {

class IRowReader;

class Tfanaction : public QDialog {
    Q_OBJECT
public:
    // spawner gives what opens addresses and starts programs at the moment of use.
    Tfanaction(ReaderState& state, IRowReader& rows, IUi& ui, std::function<ISpawner&()> spawner,
               QWidget* parent = nullptr);
    ~Tfanaction() override;

    // The feed and item the editor works for, as the caller sets them before showing it.
    QLineEdit* srcid() const;
    QLineEdit* msgid() const;
    // "add", "edit" or "".
    const QString& Mode() const { return mode_; }
    int32_t FeedId() const { return feedId_; }
    int32_t ItemId() const { return itemId_; }
    // The sample command of a kind.
    static QString SampleCommand(bool local);

    QLabel* lbsrc() const;
    QLabel* lbmsg() const;
    QLabel* lburl() const;
    QLabel* lbact() const;
    QLabel* lbprev() const;
    QLabel* lbsam() const;
    QLabel* title() const;
    QLabel* info() const;
    QLabel* HTMLabel1() const;
    QTreeWidget* alist() const;
    QLineEdit* ftitle() const;
    QLineEdit* aparam() const;
    QRadioButton* m1() const;
    QRadioButton* m2() const;
    QPushButton* tlass() const;
    QPushButton* tladel() const;
    QPushButton* tlatest() const;
    QPushButton* plus() const;
    QPushButton* modi() const;
    QPushButton* del() const;
    QPushButton* ok() const;
    QPushButton* cancel() const;

public slots:
    void FormActivate();
    void InitAListControl();
    void DisableActionControl();
    void SetFeedControl();
    void FeedControlOff();

    void alistClick();
    void plusClick();
    void modiClick();
    void ftitleChange();
    void aparamChange();
    void okClick();
    void cancelClick();
    void delClick();
    void tlassClick();
    void tladelClick();
    void tlatestClick();
    void infoAnchorClick(const QString& link);
    void m1Change();
    void lbsamClick();
    void lbmsgClick();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The selected action's index; -1 with none.
    int SelectedIndex() const;
    // The feed's assigned action; -1 with none or for a feed without an assignment slot.
    int32_t Assigned() const;
    bool FeedHasSlot() const { return HasSlot(feedId_); }
    void ShowPreview(uint8_t kind, const std::string& command);
    void UpdateOk();

    ReaderState& state_;
    IRowReader& rows_;
    IUi& uiPort_;
    std::function<ISpawner&()> spawner_;
    std::unique_ptr<Ui::Tfanaction> ui_;
    QString mode_;
    int32_t feedId_ = 0;
    int32_t itemId_ = 0;
    // The item's link as lburl shows it, whole: the label holds it elided.
    std::string itemLink_;
};

} // namespace tidewell
