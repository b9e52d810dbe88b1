// The progress window: a frame without title bar that shows a title, the entry at work, a bar
// and a stop button. Callers drive it themselves while they export or check a list (display mode
// -1, shown without modality); in modes 1 to 3 it imports itself while shown modally (the checked
// rows of the import dialog's list, the chosen feeds of the catalogue's category tree, the checked
// rows of the catalogue's result list), one feed at a time, and closes itself. The window is drawn,
// and the event loop runs (the stop button, a save of the tables), a few times a second between two
// entries, not after each: every run of the loop may draw the main window too.
#pragma once

#include "reader/exchange/BatchImport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class Tfprogress;
}

namespace tidewell {

class LocalizedTexts;

class Tfprogress : public QDialog {
    Q_OBJECT
public:
    // The window's modes.
    static constexpr int DisplayOnly = -1;
    static constexpr int ImportList = 1;
    static constexpr int ImportCatalogueTree = 2;
    static constexpr int ImportCatalogueList = 3;
    // In the catalogue's tree: the role of a node's picture number, the number of a chosen
    // feed, and the role of a feed's address.
    static constexpr int PictureRole = Qt::UserRole + 1;
    static constexpr int ChosenFeedPicture = 3;
    static constexpr int AddressRole = Qt::UserRole;
    // In the rows of modes 1 and 3: the folder names (a QStringList) of the path in column 2,
    // where a name may hold "\"; a row without them takes the names of its path.
    static constexpr int FolderNamesRole = Qt::UserRole + 2;

    // Imports go into target and log through log; texts by key from texts.
    Tfprogress(IFeedTarget& target, const LocalizedTexts& texts, ILog& log, QWidget* parent = nullptr);
    ~Tfprogress() override;

    QLabel* title() const;
    QLabel* subject() const;
    QProgressBar* pb() const;
    QPushButton* dostop() const;

    // The display's usual start: title, empty subject, a bar from 0 to max at 0, the stop flag
    // cleared and the button enabled or not.
    void Prepare(const QString& titleText, int max, bool stopEnabled);
    // Moves the bar one on with the entry as subject; both are shown at the next pace.
    void Step(const QString& subjectText);
    // Between two entries: when PaceMs have passed since the last time, shows the bar and the
    // subject and lets the event loop run, resting the import's change of the tables meanwhile.
    void Pace();

    // How often the window is drawn and events run while it works; 0: after every entry.
    static constexpr int DefaultPaceMs = 200;
    int PaceMs = DefaultPaceMs;
    int ImportMode = DisplayOnly;
    bool StopRequested = false;
    int32_t ImportedCount = 0;
    int32_t SkippedCount = 0;
    int32_t ErrorCount = 0;
    int32_t LastFeedId = 0;
    // The entries to import that a stopped import did not reach; 0 when it reached every one.
    int32_t LeftCount = 0;
    // The rows of modes 1 and 3: caption the title, then the address and the folder path.
    QTreeWidget* ImportSource = nullptr;
    // Mode 2's tree: categories whose texts may end in a count ("Zprávy (12)") and feeds; every
    // chosen feed is imported into the folder path of its categories.
    QTreeWidget* CatalogueTree = nullptr;

    QTimer starter;

public slots:
    void dostopChange();
    void starterTimer();
    void RunImport();
    void ImportFeed(const std::string& title, const std::string& url, const std::vector<std::string>& folders);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Imports entry index - 1 of the running import, when it is one to import; looked up afresh
    // each time, as the source may change while events run. Past the end: nothing.
    void ImportEntry(int index);
    // Entry index - 1; null past the end.
    const QTreeWidgetItem* Entry(int index) const;
    // Whether an entry is one to import (a checked row, a chosen feed).
    bool ToImport(const QTreeWidgetItem* entry) const;
    // The entries to import from entry index - 1 on.
    int32_t CountToImport(int from) const;
    int EntryCount() const;

    std::unique_ptr<Ui::Tfprogress> ui_;
    IFeedTarget& target_;
    const LocalizedTexts& texts_;
    ILog& log_;
    // What the next pace shows, and when the last one was.
    int position_ = 0;
    QString subject_;
    QElapsedTimer paced_;
};

} // namespace tidewell
