// The online catalogue wizard, in three steps: the language filter (the catalogue's languages
// loaded the first time the list drops down), the way to search (browse the categories, a
// keyword, or the feeds added since a day), and the feeds found: a category tree whose
// categories load once, when first expanded, or a checklist. Each request runs on a thread of
// its own while the wizard waits (closing it cancels the request); an answer is read whole
// before anything is shown, so a bad one changes nothing. The wizard closes with OK only from
// its last step; the caller imports the chosen feeds.
#pragma once

#include "reader/Ports.h"
#include "reader/exchange/Catalogue.h"
#include "ui/ports/HttpTask.h"

#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class Tfonlinecat;
}

namespace tidewell {

class ReaderState;

// A drop-down list that asks before it drops down: the wizard loads its languages first.
class DropDownBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    // Answers whether the list drops down now; none: always.
    std::function<bool()> BeforeDropDown;
    void showPopup() override
    {
        if (!BeforeDropDown || BeforeDropDown()) QComboBox::showPopup();
    }
};

class Tfonlinecat : public QDialog {
    Q_OBJECT
public:
    // Each node of the tree keeps its picture in PictureRole and its data (a category's id, a
    // feed's address) in DataRole.
    static constexpr int DataRole = Qt::UserRole;
    static constexpr int PictureRole = Qt::UserRole + 1;
    static constexpr int PictureCategory = 0;
    static constexpr int PictureFeed = 2;
    static constexpr int PictureChosenFeed = 3;
    static constexpr int PicturePlaceholder = 4;

    Tfonlinecat(ReaderState& state, IUi& ui, IRegistry& registry, const IClock& clock, QWidget* parent = nullptr);
    ~Tfonlinecat() override;

    // The catalogue service's base address; "" when this build has none.
    const std::string& BaseUrl() const;
    // The help button's command; opening an address (the catalogue's web site).
    std::function<void()> Help;
    std::function<void(const std::string&)> OpenAddress;

    int CurrentStep = 1;
    int SelectedCount = 0;
    // Whether the way chosen is browsing the categories (the tree), else the checklist.
    bool Browsing() const;

    void SetPage(int page);
    // The categories and feeds of a data answer into the tree (under parent, or at the top) when
    // browsing, the feeds into the list otherwise. A bad answer shows xmldaterr and adds nothing;
    // false then.
    bool AddXMLToTV(QTreeWidgetItem* parent, const std::string& answer);
    // "" or "&flng=" and the chosen language's code.
    std::string GetFilterE() const;

    QTreeWidget* tv() const;
    QTreeWidget* list() const;
    DropDownBox* lng() const;
    QLineEdit* kw() const;
    QDateEdit* dt() const;
    QLabel* lerr() const;
    QLabel* label(const char* name) const;
    QPushButton* button(const char* name) const;
    QRadioButton* mode(int index) const;  // 1 to 3
    QProgressBar* bar() const;
    HttpTask& Task() { return task_; }

    QTimer baruj;
    QTimer loadlng;

public slots:
    void FormActivate();
    void ResetLanguageFilter();
    bool lngDropDown();
    void loadlngTimer();
    void tvExpanded(QTreeWidgetItem* node);
    void tvClick(QTreeWidgetItem* node);
    void refreshSelCnt();
    void tlnextClick();
    void tlprevClick();
    void tlstornoClick();
    void kwChange();
    void tlsellallClick();
    void Oznait1Click();
    void Zruitoznaen1Click();
    void barujTimer();
    void Label3Click();
    void tladdClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs one request; false when it failed (requestStatus_ says how).
    bool Request(const std::string& url, std::string& answer);
    void AddEntries(QTreeWidgetItem* parent, const std::vector<CatalogueEntry>& entries);
    void SetPicture(QTreeWidgetItem* node, int picture);
    void ListRowChanged(QTreeWidgetItem* row);
    void CheckSelectedRows(bool checked);
    std::string Text(std::string_view key) const;
    // The text of a failed request: notavail! error #status.
    std::string RequestErrorText() const;

    std::unique_ptr<Ui::Tfonlinecat> ui_;
    ReaderState& state_;
    IUi& iui_;
    IRegistry& registry_;
    const IClock& clock_;
    HttpTask task_;
    // The codes of the language list's entries.
    std::vector<std::string> codes_;
    // The status of the last request: the answer's, or the getter's own.
    int requestStatus_ = 0;
};

} // namespace tidewell
