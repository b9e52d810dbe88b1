/*
 * Runs a modal editor over filters_, a working copy that FormActivate takes from the published
 * set. Picking a line leads through listClick to RefreshFilterInfo, which fills the option
 * controls; the user's changes go back through StoreFilterInfo. Changes to the filters are
 * published at once, but saved only by FormClose. filling_ marks changes the code itself makes to
 * the controls, so that their signals store nothing. titleMode_ and wordMode_ tell which edit is
 * open, and SetListControl and SetListWControl enable the controls by them. The feeds using a
 * filter are rows of the table fselect, written directly.
 */
#include "ui/dialogs/uafilter.h"

#include "ui_uafilter.h"

#include "reader/udm.h"
#include "ui/ports/Dialogs.h"
#include "ui/QtText.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSoundEffect>
#include <QUrl>

namespace tidewell {

namespace {

const QColor ActiveColor(0, 128, 0);
const QColor InactiveColor(204, 0, 0);

// Runs SQL of the program's own (numbers only); the editor shows what is stored either way.
void ExecQuietly(const std::string& sql)
{
    // A failed statement ends here, so delClick still goes on to take the filter out of filters_.
    try {
        vellum::TVellumQuery query;
        query.SQL().SetText(sql);
        query.ExecSQL();
    } catch (const std::exception&) {
    }
}

} // namespace

Tfafilter::Tfafilter(ReaderState& state, Tdm& dm, ILog& log, IUi& ui, QWidget* parent)
    : QDialog(parent), state_(state), dm_(dm), log_(log), ui_port_(ui), ui_(std::make_unique<Ui::Tfafilter>())
{
    ui_->setupUi(this);
    ui_->list->sortByColumn(0, Qt::AscendingOrder);
    ui_->list->setStyleSheet(QStringLiteral(
        "QTreeWidget::item:selected:!focus { background: rgb(128,128,128); color: white; }"));
    play_ = new QSoundEffect(this);

    connect(ui_->list, &QTreeWidget::currentItemChanged, this, [this] { listClick(); });
    connect(ui_->list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // A tick switches the filter of its line.
        if (filling_ || !item) return;
        const int32_t fid = item->data(0, Qt::UserRole).toInt();
        if (TFilter* filter = FilterOf(fid)) {
            const bool active = item->checkState(0) == Qt::Checked;
            // itemChanged also comes for other changes of a line, such as a new text, so only a
            // real difference is published.
            if (filter->Active != active) {
                filter->Active = active;
                Publish();
            }
            // The light belongs to the selected filter, while a tick can be set on another line.
            if (fid == SelectedFid()) ShowSemafor(active);
        }
    });
    connect(ui_->plus, &QPushButton::clicked, this, &Tfafilter::plusClick);
    connect(ui_->modi, &QPushButton::clicked, this, &Tfafilter::modiClick);
    connect(ui_->del, &QPushButton::clicked, this, &Tfafilter::delClick);
    connect(ui_->ok, &QPushButton::clicked, this, &Tfafilter::okClick);
    connect(ui_->cancel, &QPushButton::clicked, this, &Tfafilter::cancelClick);
    connect(ui_->ftitle, &QLineEdit::textChanged, this, &Tfafilter::ftitleChange);
    // Enter follows the button's rule: while the title is blank, ok is disabled and Enter does
    // nothing.
    connect(ui_->ftitle, &QLineEdit::returnPressed, this, [this] {
        if (ui_->ok->isEnabled()) okClick();
    });
    connect(ui_->plusw, &QPushButton::clicked, this, &Tfafilter::pluswClick);
    connect(ui_->modiw, &QPushButton::clicked, this, &Tfafilter::modiwClick);
    connect(ui_->delw, &QPushButton::clicked, this, &Tfafilter::delwClick);
    connect(ui_->okw, &QPushButton::clicked, this, &Tfafilter::okwClick);
    connect(ui_->cancelw, &QPushButton::clicked, this, &Tfafilter::cancelwClick);
    connect(ui_->wtitle, &QLineEdit::textChanged, this, &Tfafilter::wtitleChange);
    connect(ui_->listw, &QListWidget::currentRowChanged, this, [this] { SetListWControl(); });
    connect(ui_->wtitle, &QLineEdit::returnPressed, this, [this] {
        if (ui_->okw->isEnabled()) okwClick();
    });
    // clicked is sent for a click but not by setChecked, so RefreshFilterInfo can set these boxes
    // without storing anything. The casts give the list one element type.
    for (QAbstractButton* box : {static_cast<QAbstractButton*>(ui_->yes), static_cast<QAbstractButton*>(ui_->no),
                                 static_cast<QAbstractButton*>(ui_->csens), static_cast<QAbstractButton*>(ui_->plays),
                                 static_cast<QAbstractButton*>(ui_->sende), static_cast<QAbstractButton*>(ui_->automark),
                                 static_cast<QAbstractButton*>(ui_->dall)})
        connect(box, &QAbstractButton::clicked, this, &Tfafilter::yesClick);
    // textChanged, unlike clicked, also comes from setText and clear; for these two fields
    // yesClick relies on filling_ to tell the user's typing from the code's filling.
    connect(ui_->sname, &QLineEdit::textChanged, this, &Tfafilter::yesClick);
    connect(ui_->email, &QLineEdit::textChanged, this, &Tfafilter::yesClick);
    connect(ui_->sbtnl, &QPushButton::clicked, this, &Tfafilter::sbtnlClick);
    connect(ui_->sbtn, &QPushButton::clicked, this, &Tfafilter::sbtnClick);
    connect(ui_->aktall, &QPushButton::clicked, this, &Tfafilter::aktallClick);
    connect(ui_->deaktall, &QPushButton::clicked, this, &Tfafilter::deaktallClick);
}

// Deleting ui_ needs the whole type Ui::Tfafilter, which this file includes.
Tfafilter::~Tfafilter() = default;

int Tfafilter::Execute()
{
    FormActivate();
    return exec();
}

// Accepting, rejecting and closing the dialog all pass through done, which makes it the one place
// to save. open_ lets FormClose run once for each FormActivate.
void Tfafilter::done(int result)
{
    if (open_) FormClose();
    QDialog::done(result);
}

void Tfafilter::keyPressEvent(QKeyEvent* event)
{
    // Esc is handled whole here, since QDialog would close the window at once, even in the middle
    // of an edit.
    if (event->key() == Qt::Key_Escape) {
        // Esc leaves an edit first; the window closes only while no title is being edited.
        if (titleMode_ != EditMode::None)
            cancelClick();
        else if (wordMode_ != EditMode::None)
            cancelwClick();
        else if (ui_->plus->isEnabled())
            reject();
        return;
    }
    // An edit box ends its edit on Enter itself; passed on, the key would press the dialog's
    // default button ("Add filter") as well. A focused button still takes its own Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The list of filters

TFilter* Tfafilter::FilterOf(int32_t fid)
{
    // A later record takes a number over from an earlier one, as in the published set.
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it)
        if (it->Fid == fid) return &*it;
    // Also the answer for the 0 that SelectedFid gives when no line is current, as GetFid hands
    // out numbers from 1 up.
    return nullptr;
}

int32_t Tfafilter::SelectedFid() const
{
    QTreeWidgetItem* item = ui_->list->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

// The lowest free number from 1 to MaxFilters, or -1 when all are taken: with 1, 2 and 4 in use it
// gives 3. A deleted filter's number is therefore used again.
int32_t Tfafilter::GetFid() const
{
    // One element more than MaxFilters, so that a number is its own index; element 0 stays unused.
    std::array<bool, MaxFilters + 1> used{};
    for (const TFilter& filter : filters_)
        if (filter.Fid >= 1 && filter.Fid <= MaxFilters) used[filter.Fid] = true;
    for (int32_t fid = 1; fid <= MaxFilters; ++fid)
        if (!used[fid]) return fid;
    return -1;
}

QTreeWidgetItem* Tfafilter::AddLine(const TFilter& filter)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, Qs(filter.Title));
    // The number ties the line to its record. Position and title cannot: the list is sorted, and
    // two filters may have the same title.
    item->setData(0, Qt::UserRole, filter.Fid);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, filter.Active ? Qt::Checked : Qt::Unchecked);
    ui_->list->addTopLevelItem(item);
    return item;
}

void Tfafilter::Publish()
{
    // Builds a new const set each time, so later edits of filters_ do not touch a set already
    // handed out.
    state_.PublishFilters(std::make_shared<const TFilterSet>(filters_));
}

void Tfafilter::FormActivate()
{
    open_ = true;
    filters_ = state_.Filters()->Filters();
    ui_->tbc->setCurrentIndex(0);
    filling_ = true;
    ui_->list->clear();
    // Sorting is off while the lines are added and comes back once at the end, instead of placing
    // each line as it comes.
    ui_->list->setSortingEnabled(false);
    QTreeWidgetItem* first = nullptr;
    for (const TFilter& filter : filters_) {
        QTreeWidgetItem* item = AddLine(filter);
        // The first record, not the top line after sorting: CreateFilter puts the newest filter in
        // front, so the window opens on that one.
        if (!first) first = item;
    }
    ui_->list->setSortingEnabled(true);
    ui_->list->sortByColumn(0, Qt::AscendingOrder);
    // Must be off before a line is selected below, or listClick would ignore the selection.
    filling_ = false;
    titleMode_ = EditMode::None;
    wordMode_ = EditMode::None;
    ui_->ftitle->clear();
    SetListControl();
    SetListWControl();
    InitFilterProp();
    if (first) {
        ui_->list->setCurrentItem(first);
        // Called directly as well, because setCurrentItem sends no signal when the line is already
        // current.
        RefreshFilterInfo(SelectedFid());
    } else {
        FilterOff();
    }
    ui_->list->setFocus();
    state_.CurrentHelpContext = 35;
}

void Tfafilter::FormClose()
{
    open_ = false;
    StopPlayer();
    // The published set is the working copy; a failed write keeps the previous file and says so.
    Publish();
    SaveFilters(state_, log_);
    state_.CurrentHelpContext = 0;
}

void Tfafilter::listClick()
{
    // Clearing the list or deleting a line moves the current line too; the code doing that
    // refreshes the options itself when it is done.
    if (filling_) return;
    QTreeWidgetItem* item = ui_->list->currentItem();
    if (!item) {
        RefreshFilterInfo(0);
        return;
    }
    const int32_t fid = item->data(0, Qt::UserRole).toInt();
    if (TFilter* filter = FilterOf(fid)) {
        const bool active = item->checkState(0) == Qt::Checked;
        if (filter->Active != active) {
            filter->Active = active;
            Publish();
        }
    }
    RefreshFilterInfo(fid);
}

// ---------------------------------------------------------------------------------------------
// Adding, renaming and deleting filters

void Tfafilter::SetListControl()
{
    // Either kind of edit locks the list, so the selected filter cannot change before okClick or
    // okwClick stores into it.
    const bool busy = titleMode_ != EditMode::None || wordMode_ != EditMode::None;
    const bool hasLine = ui_->list->currentItem() != nullptr;
    ui_->list->setEnabled(!busy);
    ui_->plus->setEnabled(!busy);
    ui_->modi->setEnabled(!busy && hasLine);
    ui_->del->setEnabled(!busy && hasLine);
    ui_->ftitle->setEnabled(titleMode_ != EditMode::None);
    ui_->cancel->setEnabled(titleMode_ != EditMode::None);
    ui_->ok->setEnabled(titleMode_ != EditMode::None && !ui_->ftitle->text().trimmed().isEmpty());
    // tbc stays enabled during a keyword edit, which locks its parts one by one in
    // SetListWControl; a title edit locks it as a whole.
    ui_->tbc->setEnabled(titleMode_ == EditMode::None && FilterOf(SelectedFid()) != nullptr);
}

void Tfafilter::plusClick()
{
    // With all numbers taken, the add mode is not entered at all.
    if (GetFid() < 0) return;
    titleMode_ = EditMode::Add;
    ui_->ftitle->clear();
    SetListControl();
    ui_->ftitle->setFocus();
}

void Tfafilter::modiClick()
{
    titleMode_ = EditMode::Edit;
    QTreeWidgetItem* item = ui_->list->currentItem();
    ui_->ftitle->setText(item ? item->text(0) : QString());
    // Comes after setText, since ok is enabled by the text then in the field.
    SetListControl();
    ui_->ftitle->selectAll();
    ui_->ftitle->setFocus();
}

void Tfafilter::ftitleChange()
{
    if (titleMode_ != EditMode::None) ui_->ok->setEnabled(!ui_->ftitle->text().trimmed().isEmpty());
}

// The insert moves the records in filters_, so a pointer from FilterOf must not be kept across
// this call.
void Tfafilter::CreateFilter(const std::string& title)
{
    TFilter filter;
    filter.Reserved = -1;
    // Taken before the insert, while the new record does not yet count among the used numbers.
    filter.Fid = GetFid();
    filter.Active = false;
    filter.Title = title;
    filter.Occurs = true;
    // The newest filter is written first.
    filters_.insert(filters_.begin(), filter);
    Publish();
}

// Ends the open title edit. The mode goes back to None before SetListControl, which would
// otherwise leave the list locked.
void Tfafilter::okClick()
{
    const QString text = ui_->ftitle->text().trimmed();
    if (text.isEmpty()) return;
    if (titleMode_ == EditMode::Add) {
        if (GetFid() < 0) return;
        CreateFilter(text.toStdString());
        filling_ = true;
        // CreateFilter has just put the new record in front, so front() is the one to show.
        QTreeWidgetItem* item = AddLine(filters_.front());
        filling_ = false;
        titleMode_ = EditMode::None;
        SetListControl();
        // filling_ is off again here, so this selection reaches listClick like one made by the
        // user.
        ui_->list->setCurrentItem(item);
        ui_->list->scrollToItem(item);
        RefreshFilterInfo(filters_.front().Fid);
    } else if (titleMode_ == EditMode::Edit) {
        QTreeWidgetItem* item = ui_->list->currentItem();
        if (!item) return;  // stays in the editing state until "X"
        const int32_t fid = item->data(0, Qt::UserRole).toInt();
        // Setting the text sends itemChanged, which is about the tick only; the title is stored
        // below.
        filling_ = true;
        item->setText(0, text);
        filling_ = false;
        if (TFilter* filter = FilterOf(fid)) {
            filter->Title = text.toStdString();
            Publish();
        }
        titleMode_ = EditMode::None;
        SetListControl();
        ui_->list->setCurrentItem(item);
        // The line was current already, so no signal comes from selecting it; this call shows the
        // new title.
        RefreshFilterInfo(fid);
    }
    ui_->list->setFocus();
}

void Tfafilter::cancelClick()
{
    // Set before the field is cleared, so that ftitleChange leaves ok alone. The record was not
    // touched, so there is nothing to undo.
    titleMode_ = EditMode::None;
    ui_->ftitle->clear();
    SetListControl();
    ui_->list->setFocus();
}

void Tfafilter::delClick()
{
    QTreeWidgetItem* item = ui_->list->currentItem();
    if (!item) return;
    const int32_t fid = item->data(0, Qt::UserRole).toInt();
    // GetFid may give this number to the next new filter, which would inherit the feeds if their
    // rows stayed.
    DeleteFilters(fid);
    // Deleting the current line makes another one current; filling_ keeps listClick out while the
    // record is still in filters_.
    filling_ = true;
    delete item;
    filling_ = false;
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
        if (it->Fid == fid) {
            // base() of a reverse iterator points one past its element, so the next one's base()
            // is the element itself: for the last of three, it.base() is end() and this is index
            // 2. The search runs from the back as in FilterOf, so both mean the same record.
            filters_.erase(std::next(it).base());
            break;
        }
    }
    Publish();
    // The top line as sorted, or null when the last filter is gone; then the options are emptied
    // through number 0.
    QTreeWidgetItem* first = ui_->list->topLevelItem(0);
    filling_ = true;
    ui_->list->setCurrentItem(first);
    filling_ = false;
    SetListControl();
    if (first)
        RefreshFilterInfo(SelectedFid());
    else
        RefreshFilterInfo(0);
}

// ---------------------------------------------------------------------------------------------
// Keywords

void Tfafilter::SetListWControl()
{
    // The rest of the window waits while a keyword is edited.
    const bool editing = wordMode_ != EditMode::None;
    const bool hasWord = ui_->listw->currentRow() >= 0;
    ui_->listw->setEnabled(!editing);
    ui_->plusw->setEnabled(!editing);
    ui_->modiw->setEnabled(!editing && hasWord);
    ui_->delw->setEnabled(!editing && hasWord);
    ui_->wtitle->setEnabled(editing);
    ui_->cancelw->setEnabled(editing);
    ui_->okw->setEnabled(editing && !ui_->wtitle->text().trimmed().isEmpty());
    for (QWidget* widget : std::initializer_list<QWidget*>{ui_->pactions, ui_->pfeeds, ui_->yes, ui_->no, ui_->csens})
        widget->setEnabled(!editing);
    // A keyword edit also locks the list of filters, so that part is worked out again.
    // SetListControl does not call back.
    SetListControl();
}

void Tfafilter::pluswClick()
{
    wordMode_ = EditMode::Add;
    ui_->wtitle->clear();
    SetListWControl();
    ui_->wtitle->setFocus();
}

void Tfafilter::modiwClick()
{
    if (ui_->listw->currentRow() < 0) return;
    wordMode_ = EditMode::Edit;
    // Set before SetListWControl, which enables okw by this text.
    ui_->wtitle->setText(ui_->listw->currentItem()->text());
    SetListWControl();
    ui_->wtitle->selectAll();
    ui_->wtitle->setFocus();
}

void Tfafilter::wtitleChange()
{
    if (wordMode_ != EditMode::None) ui_->okw->setEnabled(!ui_->wtitle->text().trimmed().isEmpty());
}

void Tfafilter::okwClick()
{
    // A ";" would split the keyword when the filter is read back.
    const QString word = ui_->wtitle->text().remove(';');
    // "a;b" has become "ab" by now. Only a blank rest is refused, and the edit stays open; blanks
    // around a keyword are kept as typed.
    if (word.trimmed().isEmpty()) return;
    if (wordMode_ == EditMode::Add) {
        ui_->listw->addItem(word);
        ui_->listw->setCurrentRow(ui_->listw->count() - 1);
    } else if (wordMode_ == EditMode::Edit && ui_->listw->currentItem()) {
        ui_->listw->currentItem()->setText(word);
    }
    // Set before the field is cleared, so that wtitleChange no longer acts, and before
    // SetListWControl, which unlocks the window by it.
    wordMode_ = EditMode::None;
    ui_->wtitle->clear();
    SetListWControl();
    // StoreFilterInfo reads the keywords from listw, so the list must hold the new word first.
    StoreFilterInfo(SelectedFid());
    ui_->listw->setFocus();
}

void Tfafilter::cancelwClick()
{
    wordMode_ = EditMode::None;
    ui_->wtitle->clear();
    SetListWControl();
}

void Tfafilter::delwClick()
{
    if (ui_->listw->currentRow() < 0) return;
    // takeItem gives the item up to the caller, who has to delete it.
    delete ui_->listw->takeItem(ui_->listw->currentRow());
    if (ui_->listw->count() > 0) ui_->listw->setCurrentRow(0);
    SetListWControl();
    StoreFilterInfo(SelectedFid());
}

// ---------------------------------------------------------------------------------------------
// The selected filter's options

void Tfafilter::yesClick()
{
    // Without this, filling sname in RefreshFilterInfo would store half-filled controls into the
    // filter being shown.
    if (filling_) return;
    QString sound = ui_->sname->text();
    // A path pasted in quotes loses them: "/a/b.wav" in quotes becomes /a/b.wav. The corrected
    // text is set under filling_, so this slot does not run again inside itself.
    if (sound.startsWith('"') || sound.endsWith('"')) {
        if (sound.startsWith('"')) sound.remove(0, 1);
        if (sound.endsWith('"')) sound.chop(1);
        filling_ = true;
        ui_->sname->setText(sound);
        filling_ = false;
    }
    StoreFilterInfo(SelectedFid());
    // All options share this slot; the focus tells that dall is the box in use, so the warning
    // does not come back with changes to other options.
    if (ui_->dall->hasFocus() && ui_->dall->isChecked())
        ShowMessageDialog(state_, ui_port_, state_.Texts.Text("filtertomuchrestr"), MsgDlgType::Warning,
                          {MsgDlgBtn::OK});
}

// Copies all option controls into the record, not only the changed one, so they must be showing
// this very filter. The title and the tick are stored elsewhere.
void Tfafilter::StoreFilterInfo(int32_t fid)
{
    TFilter* filter = FilterOf(fid);
    if (!filter) return;
    filter->Occurs = ui_->yes->isChecked();
    filter->CaseSensitive = ui_->csens->isChecked();
    filter->OnlyValid = ui_->dall->isChecked();
    filter->AutoMark = ui_->automark->isChecked();
    filter->PlaySound = ui_->plays->isChecked();
    filter->SoundFile = ui_->sname->text().toStdString();
    filter->SendMail = ui_->sende->isChecked();
    filter->MailAddress = ui_->email->text().toStdString();
    // Rebuilt from the list with ";" after each word: "cat" and "dog" give "cat;dog;", and an
    // empty list gives "". RefreshFilterInfo splits it at the same sign.
    filter->Keywords.clear();
    for (int i = 0; i < ui_->listw->count(); ++i) filter->Keywords += ui_->listw->item(i)->text().toStdString() + ";";
    Publish();
}

void Tfafilter::ShowSemafor(bool active)
{
    ui_->semafor->show();
    QPalette palette = ui_->semafor->palette();
    palette.setColor(QPalette::Window, active ? ActiveColor : InactiveColor);
    ui_->semafor->setPalette(palette);
}

void Tfafilter::RefreshFilterInfo(int32_t fid)
{
    StopPlayer();
    const TFilter* filter = FilterOf(fid);
    // Covers the whole filling: sname is set before email and the keywords, and storing at that
    // moment would give this filter the previous one's address and words.
    filling_ = true;
    if (!filter) {
        InitFilterProp();
        FilterOff();
        ui_->flist->clear();
        filling_ = false;
        return;
    }
    ui_->title->setText(Qs(filter->Title));
    ShowSemafor(filter->Active);
    (filter->Occurs ? ui_->yes : ui_->no)->setChecked(true);
    ui_->csens->setChecked(filter->CaseSensitive);
    ui_->dall->setChecked(filter->OnlyValid);
    ui_->automark->setChecked(filter->AutoMark);
    ui_->plays->setChecked(filter->PlaySound);
    ui_->sname->setText(Qs(filter->SoundFile));
    ui_->sende->setChecked(filter->SendMail);
    ui_->email->setText(Qs(filter->MailAddress));
    ui_->listw->clear();
    // A copy, because SplitFirst takes the words off the string; the record keeps its keywords.
    // Empty parts are skipped.
    std::string keywords = filter->Keywords;
    while (!keywords.empty()) {
        const std::string word = SplitFirst(keywords, ';');
        if (!word.empty()) ui_->listw->addItem(Qs(word));
    }
    if (ui_->listw->count() > 0) ui_->listw->setCurrentRow(0);
    filling_ = false;
    // The buttons are set only now, when the current keyword they depend on is known.
    FilterOn();
    RefreshPositions(fid);
}

void Tfafilter::InitFilterProp()
{
    // RefreshFilterInfo calls this while it is filling itself, so the earlier value is put back
    // instead of false.
    const bool was = filling_;
    filling_ = true;
    ui_->listw->clear();
    ui_->yes->setChecked(true);
    ui_->dall->setChecked(true);
    for (QCheckBox* box : {ui_->csens, ui_->plays, ui_->sende, ui_->automark}) box->setChecked(false);
    ui_->sname->clear();
    ui_->email->clear();
    ui_->wtitle->clear();
    filling_ = was;
}

void Tfafilter::FilterOff()
{
    // An empty list shows the hint that no filter is set; with lines present but none selected,
    // the title stays blank.
    ui_->title->setText(ui_->list->topLevelItemCount() == 0 ? Qs(state_.Texts.Text("filternotset")) : QString());
    ui_->semafor->hide();
    ui_->tbc->setEnabled(false);
}

void Tfafilter::FilterOn()
{
    SetListWControl();
}

// ---------------------------------------------------------------------------------------------
// Sound

void Tfafilter::StopPlayer()
{
    if (play_) play_->stop();
}

void Tfafilter::sbtnlClick()
{
    const QString file = ChooseSoundFile(this, state_.Texts);
    // The new text sends textChanged, and yesClick stores it; an empty name leaves the field as it
    // was.
    if (!file.isEmpty()) ui_->sname->setText(file);
}

void Tfafilter::sbtnClick()
{
    // A name without "/" is put straight after AppDir with no separator between, so AppDir has to
    // end in one.
    QString file = ui_->sname->text().trimmed();
    if (file.isEmpty()) return;
    // A bare name is one of the program's own sounds.
    if (!file.contains('/')) file = Qs(state_.AppDir) + file;
    StopPlayer();
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        std::string text = state_.Texts.Text("filenotfound");
        // The message names the file as typed, not the full path made from it.
        ReplaceFirst("%s", ui_->sname->text().toStdString(), text);
        ShowMessageDialog(state_, ui_port_, text, MsgDlgType::Error, {MsgDlgBtn::OK});
        return;
    }
    play_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    play_->play();
}

// ---------------------------------------------------------------------------------------------
// The feeds that use the filter

void Tfafilter::DeleteFilters(int32_t fid)
{
    // Drops the filter from all feeds; the filter itself stays in filters_ until delClick erases
    // it.
    ExecQuietly("DELETE FROM fselect WHERE fid IN (" + std::to_string(fid) + ")");
}

void Tfafilter::aktallClick()
{
    const int32_t fid = SelectedFid();
    if (!FilterOf(fid)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Old rows go first, so that a feed that already used the filter does not get a second row.
    DeleteFilters(fid);
    try {
        // The feed numbers are gathered first, and the inner block ends the reading query before
        // the inserts begin.
        std::vector<int32_t> ids;
        {
            vellum::TVellumQuery feeds;
            feeds.SQL().SetText("SELECT id FROM feeds");
            feeds.Open();
            for (; !feeds.Eof(); feeds.Next()) ids.push_back(static_cast<int32_t>(feeds.FieldByName("id")->AsInteger()));
        }
        vellum::TVellumQuery insert;
        for (int32_t id : ids) {
            insert.SQL().SetText("INSERT INTO fselect (feedid,fid) VALUES (" + std::to_string(id) + "," +
                                 std::to_string(fid) + ")");
            insert.ExecSQL();
        }
    } catch (const std::exception&) {
    }
    // Stands after the catch, so a failed query does not leave the wait cursor on. Each
    // setOverrideCursor needs one restore.
    QApplication::restoreOverrideCursor();
    // Reads the rows back, so flist shows what the table holds even when the inserting broke off.
    RefreshPositions(fid);
}

void Tfafilter::deaktallClick()
{
    const int32_t fid = SelectedFid();
    if (!FilterOf(fid)) return;
    DeleteFilters(fid);
    RefreshPositions(fid);
}

// Writes the titles of the feeds using the filter as "[A]; [B]; ". If reading fails, the titles
// gathered until then are shown; with no rows the field is emptied.
void Tfafilter::RefreshPositions(int32_t fid)
{
    QString text;
    try {
        vellum::TVellumQuery rows;
        rows.SQL().SetText("SELECT feedid FROM fselect WHERE fid=" + std::to_string(fid));
        rows.Open();
        for (; !rows.Eof(); rows.Next())
            text += '[' + Qs(dm_.GetFeedTitle(static_cast<int32_t>(rows.FieldByName("feedid")->AsInteger()))) + "]; ";
    } catch (const std::exception&) {
    }
    ui_->flist->setPlainText(text);
}

} // namespace tidewell
