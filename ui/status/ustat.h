// The statistics window: the run's counters and the counts of the reader's tables, taken when
// the window is shown.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ui {
class Tfstat;
}

class QTreeWidget;

namespace tidewell {

class ReaderState;
class Tdm;

// The rows: caption and value.
std::vector<std::pair<std::string, std::string>> StatRows(const ReaderState& state, Tdm& dm);

class Tfstat : public QDialog {
    Q_OBJECT
public:
    Tfstat(ReaderState& state, Tdm& dm, QWidget* parent = nullptr);
    ~Tfstat() override;

    QTreeWidget* list() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    std::unique_ptr<Ui::Tfstat> ui_;
    ReaderState& state_;
    Tdm& dm_;
};

} // namespace tidewell
