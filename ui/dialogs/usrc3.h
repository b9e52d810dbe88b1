// The feed's login for the feed dialog: user name and password.
#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;

namespace Ui {
class Tfsrc3;
}

namespace tidewell {

class Tfsrc3 : public QDialog {
    Q_OBJECT
public:
    explicit Tfsrc3(QWidget* parent = nullptr);
    ~Tfsrc3() override;

    QLineEdit* suser() const;
    QLineEdit* spass() const;

protected:
    // FormActivate: the user name selected and focused.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tfsrc3> ui_;
};

} // namespace tidewell
