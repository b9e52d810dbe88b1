// The start screen: a picture and the status of the start-up, shown on top until the start-up
// is done.
#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace Ui {
class Tfstart;
}

namespace tidewell {

class Tfstart : public QWidget {
    Q_OBJECT
public:
    explicit Tfstart(QWidget* parent = nullptr);
    ~Tfstart() override;

    // Shows the status and repaints it at once, while the start-up keeps the event loop busy.
    void ShowStatus(const QString& text);
    QString Status() const;

private:
    std::unique_ptr<Ui::Tfstart> ui_;
};

} // namespace tidewell
