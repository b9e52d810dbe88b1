// The choice among the feed links found on a web page: a link can be used only after a check
// found a feed at it.
#pragma once

#include "reader/rssglobal.h"
#include "ui/ports/HttpTask.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ui {
class Tfsrc4;
}

namespace tidewell {

class Tfsrc4 : public QDialog {
    Q_OBJECT
public:
    explicit Tfsrc4(const ReaderState& state, QWidget* parent = nullptr);
    ~Tfsrc4() override;

    // Shows the window modally with the links (FormActivate first); the chosen address is url.
    // Links are checked over http and https only: they come from a web page.
    int Execute(const QStringList& links);

    QListWidget* list() const;
    QLineEdit* url() const;
    QLabel* pinfo() const;
    QPushButton* tlverify() const;
    QPushButton* tluse() const;
    HttpTask& Task() { return task_; }

    void FormActivate();
    void urlChange();
    void listClick();
    void tlverifyClick();
    void SetButtons();

protected:
    void done(int result) override;

private:
    const ReaderState& state_;
    std::unique_ptr<Ui::Tfsrc4> ui_;
    HttpTask task_;
    int verified_ = 0;  // pinfo's tag: 1 after a check found a feed
};

} // namespace tidewell
