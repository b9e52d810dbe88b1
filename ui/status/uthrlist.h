// The worker list: one row per slot with the worker's state, refreshed every second while the
// window is shown, and a button that breaks off the selected worker's download. Each row comes
// from a copy of the worker's state taken under its lock.
#pragma once

#include "reader/LocalizedTexts.h"
#include "reader/Ports.h"
#include "reader/uthreads.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class Tfthrlist;
}

class QPushButton;
class QTreeWidget;

namespace tidewell {

class ReaderState;

// What one slot shows.
struct WorkerRowInput {
    int32_t Slot = 0;
    bool Ended = false;
    bool Busy = false;
    int32_t FeedId = 0;
    WorkerDisplay Display;
    tw::TDateTime Now = 0;
};
// The row's texts: the slot, then "Ano" alone for an ended worker; else "Ne", the thread id,
// busy, the feed, waiting for work, the phase, the milliseconds of the running pass (0 while
// idle) and the address.
std::vector<std::string> WorkerRowTexts(const WorkerRowInput& in, const LocalizedTexts& texts);

class Tfthrlist : public QWidget {
    Q_OBJECT
public:
    // workers gives the workers, nullptr before the first refresh request.
    Tfthrlist(ReaderState& state, const IClock& clock, ILog& log, std::function<WorkerSlots*()> workers,
              QWidget* parent = nullptr);
    ~Tfthrlist() override;

    QTimer refr;
    QTreeWidget* list() const;
    QPushButton* tlbreak() const;

public slots:
    void refrTimer();
    void tlbreakClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<Ui::Tfthrlist> ui_;
    ReaderState& state_;
    const IClock& clock_;
    ILog& log_;
    std::function<WorkerSlots*()> workers_;
};

} // namespace tidewell
