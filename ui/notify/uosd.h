// The on-screen ticker: the round's new titles one after the other across the bottom of the work
// area, each for its seconds, with a counter. Only the text and the control strip show; the strip
// drags the ticker, and where it was left is kept in sysreg for the next time.
#pragma once

#include "reader/rssglobal.h"

#include <QPoint>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QToolButton;

namespace Ui {
class Tfosd;
}

namespace tidewell {

class Tdm;

class Tfosd : public QWidget {
    Q_OBJECT
public:
    explicit Tfosd(ReaderState& state, QWidget* parent = nullptr);
    ~Tfosd() override;

    // Where the saved place is read and written; none: the default place, nothing saved.
    void SetStore(Tdm* dm) { dm_ = dm; }

    // The lines still to show (name ": " title) and their links, line by line.
    QStringList data;
    QStringList dataurl;

    // Shows the ticker with seconds per title, opacity 0 to 255, a stored colour, the font.
    void ShowOsd(int seconds, int opacity, int32_t colour, int fontSize, const QString& fontName);

    QTimer osd;
    QLabel* dline() const;
    QFrame* osdcontrol() const;
    QToolButton* btopen() const;
    QToolButton* btclose() const;
    QToolButton* btapp() const;
    QString CurrentLink() const { return link_; }

signals:
    void showMainRequested();
    void openLink(const QString& link);

public slots:
    void osdTimer();
    void btopenClick();

protected:
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery and FormClose
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SavePlace();

    ReaderState& state_;
    std::unique_ptr<Ui::Tfosd> ui_;
    Tdm* dm_ = nullptr;
    QString link_;
    int shown_ = 0;
    int total_ = 0;
    int seconds_ = 5;
    QPoint dragFrom_;
    bool dragging_ = false;
};

} // namespace tidewell
