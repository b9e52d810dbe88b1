// The filter editor: creates, renames, switches and deletes the message filters, edits their
// keywords and actions, and gives a filter to every feed or takes it from all of them.
//
// It edits a working copy of the filters in file order; every stored change publishes the copy
// whole as the program's filter set, so workers act on it at once and never see a filter half
// changed. Closing the window writes filters.dat from the published set.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <QDialog>

#include <memory>
#include <vector>

class QSoundEffect;
class QTreeWidgetItem;

namespace Ui {
class Tfafilter;
}

namespace tidewell {

class Tdm;

class Tfafilter : public QDialog {
    Q_OBJECT
public:
    Tfafilter(ReaderState& state, Tdm& dm, ILog& log, IUi& ui, QWidget* parent = nullptr);
    ~Tfafilter() override;

    // Shows the window modally with the program's filters; they are written when it closes.
    int Execute();

    // The working copy, in file order.
    const std::vector<TFilter>& Filters() const { return filters_; }
    Ui::Tfafilter& Form() const { return *ui_; }

    // The first filter number 1 to MaxFilters not in use; -1 when all are.
    int32_t GetFid() const;

    // Handlers, named after the form's events.
    void FormActivate();
    void FormClose();
    void listClick();
    void plusClick();
    void modiClick();
    void delClick();
    void okClick();
    void cancelClick();
    void ftitleChange();
    void pluswClick();
    void modiwClick();
    void delwClick();
    void okwClick();
    void cancelwClick();
    void wtitleChange();
    void yesClick();
    void sbtnlClick();
    void sbtnClick();
    void aktallClick();
    void deaktallClick();

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class EditMode { None, Add, Edit };

    TFilter* FilterOf(int32_t fid);
    // The number of the selected line; 0 when none is selected.
    int32_t SelectedFid() const;
    QTreeWidgetItem* AddLine(const TFilter& filter);
    void Publish();
    void CreateFilter(const std::string& title);
    void StoreFilterInfo(int32_t fid);
    void RefreshFilterInfo(int32_t fid);
    void RefreshPositions(int32_t fid);
    void DeleteFilters(int32_t fid);
    void InitFilterProp();
    void FilterOn();
    void FilterOff();
    void ShowSemafor(bool active);
    // Enable the controls for the editing state: the list and its title, then the keywords.
    void SetListControl();
    void SetListWControl();
    void StopPlayer();

    ReaderState& state_;
    Tdm& dm_;
    ILog& log_;
    IUi& ui_port_;
    std::unique_ptr<Ui::Tfafilter> ui_;
    std::vector<TFilter> filters_;
    EditMode titleMode_ = EditMode::None;
    EditMode wordMode_ = EditMode::None;
    bool filling_ = false;
    bool open_ = false;
    QSoundEffect* play_ = nullptr;
};

} // namespace tidewell
