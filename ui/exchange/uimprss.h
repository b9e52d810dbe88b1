// The import dialog: reads a feed list of one of the four formats (from a file, or from text a
// caller holds, such as a profile's list) into a checklist of feeds sorted by title. A list from
// a file starts unchecked; one from text gets the feeds the reader does not have yet checked.
// The dialog closes with OK through its two import buttons only.
#pragma once

#include "reader/Ports.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace Ui {
class Tfimprss;
}

namespace tidewell {

class IFeedTarget;
class ReaderState;
struct FeedListRow;
class Tfprogress;

class Tfimprss : public QDialog {
    Q_OBJECT
public:
    Tfimprss(ReaderState& state, IUi& ui, ILog& log, IFeedTarget& target, Tfprogress& progress,
             QWidget* parent = nullptr);
    ~Tfimprss() override;

    // Set by the caller before the dialog is shown.
    uint8_t ImportFormat = 1;
    QString SourceFile;
    std::string SourceText;
    // "memory" reads SourceText; anything else SourceFile.
    QString SourceKind;
    // The window's caption for a list from text.
    QString MemoryCaption;
    // The help button's command.
    std::function<void()> Help;

    QTreeWidget* list() const;
    QLabel* tbimp() const;
    QString StatusText() const;

    QTimer dostart;

public slots:
    void dostartTimer();
    void tlopenClick();
    void CompareData();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void AddRow(const FeedListRow& row);

    std::unique_ptr<Ui::Tfimprss> ui_;
    ReaderState& state_;
    IUi& iui_;
    ILog& log_;
    IFeedTarget& target_;
    Tfprogress& progress_;
};

} // namespace tidewell
