// The about window: the product's name, version, build and release date, its web page and the
// maker's contact and notice.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Tfabout;
}

class QLabel;

namespace tidewell {

class Tfabout : public QDialog {
    Q_OBJECT
public:
    explicit Tfabout(QWidget* parent = nullptr);
    ~Tfabout() override;

    QLabel* lab1() const;
    QLabel* aboutinfo() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tfabout> ui_;
};

} // namespace tidewell
