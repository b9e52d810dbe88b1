// The about window: the product's name, version, build and release date, its web page (when the
// build has one) and the maker's notice.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class Tfabout;
}

class QLabel;

namespace tidewell {

class Tfabout : public QDialog {
    Q_OBJECT
public:
    // home: the product's home page, "" for none.
    explicit Tfabout(const std::string& home, QWidget* parent = nullptr);
    ~Tfabout() override;

    QLabel* lab1() const;
    QLabel* aboutinfo() const;
    QLabel* weblabel() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tfabout> ui_;
};

} // namespace tidewell
