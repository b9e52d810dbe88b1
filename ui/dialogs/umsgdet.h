// The item properties window: the item's feed with its site link, title, link, author, folder,
// stamps and size. Every label shows its value as plain text.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;

namespace Ui {
class Tfmsgdet;
}

namespace tidewell {

class Tdm;

class Tfmsgdet : public QDialog {
    Q_OBJECT
public:
    Tfmsgdet(ReaderState& state, Tdm& dm, IUi& ui, std::function<ISpawner&()> spawner, QWidget* parent = nullptr);
    ~Tfmsgdet() override;

    // The item to show, as the caller sets it: its id as text.
    QString MessageId;
    std::string ItemLink;
    std::string FeedLink;

    void ShowMessagePos(int32_t itemId);
    void CleanMessagePos();

    QLabel* Label(const char* name) const;

public slots:
    void FormShow();
    void lb_titleClick();
    void lb_url2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ReaderState& state_;
    Tdm& dm_;
    IUi& uiPort_;
    std::function<ISpawner&()> spawner_;
    std::unique_ptr<Ui::Tfmsgdet> ui_;
};

} // namespace tidewell
