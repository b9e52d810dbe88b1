// The pop-up above the tray: the round's new items, at most ten lines and their total, shown at
// the bottom right of the work area without taking the focus. It fades in, stays its seconds and
// longer while the mouse rests on it, and fades out. Its reader picture and its list bring the
// main window up; "do not show" switches the pop-up off when it closes.
#pragma once

#include "reader/rssglobal.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QToolButton;

namespace Ui {
class Tfpop;
}

namespace tidewell {

class Tfpop : public QWidget {
    Q_OBJECT
public:
    explicit Tfpop(ReaderState& state, QWidget* parent = nullptr);
    ~Tfpop() override;

    // The list's HTML; its font sizes are points.
    void SetList(const QString& html);
    // Shows the pop-up for seconds, blended to opacity (0 to 255), sized for lines.
    void PopIt(int seconds, int opacity, int lines);

    QTimer pop;     // the seconds shown
    QTimer wmouse;  // the mouse watch, 100 ms
    QTimer fade;    // one step of a fade
    // Where the mouse is; tests answer for it.
    std::function<QPoint()> CursorPos;

    QLabel* list() const;
    QCheckBox* nextno() const;
    QToolButton* tlcist() const;
    QToolButton* tlclose() const;
    QFrame* ora() const;
    // The opacity (0 to 255) the pop-up was shown at.
    int Opacity() const { return opacity_; }
    bool Fading() const { return fade.isActive(); }

signals:
    // The reader picture or the list: the main window is to come up.
    void showMainRequested();

public slots:
    void popTimer();
    void wmouseTimer();
    void Button1Click();
    void tlcloseClick();

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose

private:
    void SetOpacity(int opacity);
    void FadeStep();

    ReaderState& state_;
    std::unique_ptr<Ui::Tfpop> ui_;
    int opacity_ = 255;
    std::vector<int> steps_;
    size_t step_ = 0;
    bool closeAfterFade_ = false;
};

} // namespace tidewell
