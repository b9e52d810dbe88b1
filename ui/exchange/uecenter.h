// The blogroll export: the subscribed feeds as an HTML list or a CSV table, each linked to its
// web site or to its feed address, shown in a memo for reading and editing and then saved to a
// file of the user's choice.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Tfecenter;
}

class QAction;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tidewell {

class IUi;
class ReaderState;

class Tfecenter : public QDialog {
    Q_OBJECT
public:
    // help is the main window's help command, which the help button runs.
    Tfecenter(ReaderState& state, IUi& ui, QAction* help, QWidget* parent = nullptr);
    ~Tfecenter() override;

    QListWidget* list() const;
    QPlainTextEdit* data() const;
    QPushButton* exp() const;
    QPushButton* save() const;
    QProgressBar* bar() const;

public slots:
    void SetButtons();
    void expClick();
    void saveClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void FormActivate();

    std::unique_ptr<Ui::Tfecenter> ui_;
    ReaderState& state_;
    IUi& ownerUi_;
};

} // namespace tidewell
