// The busy window of the shutdown: the status, a counter line and a button that stops the wait
// for the workers. A status longer than a line wraps, and the window grows taller to show it
// whole.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class Tfend;
}

namespace tidewell {

class Tfend : public QWidget {
    Q_OBJECT
public:
    // stopWaiting is set by the stop button.
    Tfend(std::atomic<bool>& stopWaiting, QWidget* parent = nullptr);
    ~Tfend() override;

    // Shows the status and repaints it at once.
    void ShowStatus(const QString& text);
    QString Status() const;
    // The counter line, repainted at once.
    void ShowCounter(const QString& text);
    QString Counter() const;

public slots:
    void dostopClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The height the texts need at the window's width, about the window's centre.
    void FitTexts();

    std::unique_ptr<Ui::Tfend> ui_;
    std::atomic<bool>& stopWaiting_;
};

} // namespace tidewell
