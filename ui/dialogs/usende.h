// The recipient dialog of a hand-sent item: the item's title and link, and the address typed or
// taken from the address history. Sending needs an SMTP server and a sender address in the
// settings; without them the dialog says so and will not send.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace Ui {
class Tfsende;
}

namespace tidewell {

class Tfsende : public QDialog {
    Q_OBJECT
public:
    // history is the address box's list (emailhst.dat); an address sent to joins it.
    Tfsende(ReaderState& state, IUi& ui, QStringList& history, QWidget* parent = nullptr);
    ~Tfsende() override;

    // Fills the labels and the address box for an item.
    void Prepare(const QString& title, const QString& link);
    // The trimmed address typed.
    QString Address() const;

    QLabel* lb_title() const;
    QLabel* lb_url() const;
    QComboBox* email() const;
    QPushButton* tlok() const;
    QPushButton* tlcancel() const;

signals:
    void openLink(const QString& link);

public slots:
    void FormShow();
    void emailChange();
    void tlokChange();
    void lb_titleClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool ServerSet() const;

    ReaderState& state_;
    IUi& ui_port_;
    QStringList& history_;
    // The item's link, whole: the label shows it elided.
    QString link_;
    std::unique_ptr<Ui::Tfsende> ui_;
};

} // namespace tidewell
