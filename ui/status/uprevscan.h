// The preview store window: where the stored previews lie, how many there are and how many bytes
// they take, and clearing them all. Counting and clearing never follow a symbolic link; a session
// that keeps nothing refuses to clear them, with a box.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class Tfprevscan;
}

namespace tidewell {

class Tfprevscan : public QDialog {
    Q_OBJECT
public:
    Tfprevscan(ReaderState& state, IUi& ui, QWidget* parent = nullptr);
    ~Tfprevscan() override;

    QLabel* place() const;
    QLabel* cnt() const;
    QLabel* size() const;
    QPushButton* clearall() const;

public slots:
    // Counts the store afresh.
    void FormActivate();
    void clearallClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowCounts(uint64_t files, uint64_t bytes);

    ReaderState& state_;
    IUi& uiPort_;
    std::unique_ptr<Ui::Tfprevscan> ui_;
};

} // namespace tidewell
