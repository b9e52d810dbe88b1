/*
 * Edits the item actions, held in the shared state as parallel arrays of titles, kinds and
 * commands, and the slot that ties a feed to one of them. The caller fills srcid and msgid first;
 * showing the window then runs FormActivate, which reads both, fills the labels and builds the
 * list. A row's position in alist is the action's index in the arrays, so list and arrays must
 * change together. mode_ is empty while browsing and holds "add" or "edit" from plusClick or
 * modiClick until okClick or cancelClick; alistClick loads a row only while it is empty.
 */
#include "ui/dialogs/uanaction.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "ui/ClickFilter.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"
#include "ui_uanaction.h"

#include <QKeyEvent>
#include <QSignalBlocker>

namespace tidewell {

Tfanaction::Tfanaction(ReaderState& state, IRowReader& rows, IUi& ui, std::function<ISpawner&()> spawner,
                       QWidget* parent)
    : QDialog(parent), state_(state), rows_(rows), uiPort_(ui), spawner_(std::move(spawner)),
      ui_(std::make_unique<Ui::Tfanaction>())
{
    ui_->setupUi(this);
    ui_->srcid->hide();
    ui_->msgid->hide();
    // The selected action in the selection colour, also while the list has no focus.
    ui_->alist->setStyleSheet(QStringLiteral("QTreeWidget::item:selected:active { background: #174F8C; color: white; }"
                                             "QTreeWidget::item:selected:!active { background: #7A8CA8; color: white; }"));
    // currentItemChanged covers moves by keyboard; itemClicked covers a click on the row that is
    // already current, which changes nothing and so fires no change signal.
    connect(ui_->alist, &QTreeWidget::itemClicked, this, &Tfanaction::alistClick);
    connect(ui_->alist, &QTreeWidget::currentItemChanged, this, &Tfanaction::alistClick);
    connect(ui_->plus, &QPushButton::clicked, this, &Tfanaction::plusClick);
    connect(ui_->modi, &QPushButton::clicked, this, &Tfanaction::modiClick);
    connect(ui_->del, &QPushButton::clicked, this, &Tfanaction::delClick);
    connect(ui_->ok, &QPushButton::clicked, this, &Tfanaction::okClick);
    connect(ui_->cancel, &QPushButton::clicked, this, &Tfanaction::cancelClick);
    connect(ui_->tlass, &QPushButton::clicked, this, &Tfanaction::tlassClick);
    connect(ui_->tladel, &QPushButton::clicked, this, &Tfanaction::tladelClick);
    connect(ui_->tlatest, &QPushButton::clicked, this, &Tfanaction::tlatestClick);
    connect(ui_->ftitle, &QLineEdit::textChanged, this, &Tfanaction::ftitleChange);
    connect(ui_->aparam, &QLineEdit::textChanged, this, &Tfanaction::aparamChange);
    connect(ui_->m1, &QRadioButton::toggled, this, &Tfanaction::m1Change);
    connect(ui_->info, &QLabel::linkActivated, this, &Tfanaction::infoAnchorClick);
    connect(ui_->HTMLabel1, &QLabel::linkActivated, this, &Tfanaction::infoAnchorClick);
    for (QLabel* label : {ui_->lbmsg, ui_->lburl}) WatchClicks(label, [this] { lbmsgClick(); });
    for (QLabel* label : {ui_->lbsrc, ui_->lbmsg, ui_->lburl}) MakeValueLabel(label);
    // A label's minimum width otherwise follows its text, so a long expanded command could force
    // the whole window wider.
    ui_->lbprev->setMinimumWidth(1);
    WatchClicks(ui_->lbsam, [this] { lbsamClick(); });
    // setChecked fires toggled only on a change, so the sample text is written once by hand here.
    m1Change();
}

Tfanaction::~Tfanaction() = default;

QLineEdit* Tfanaction::srcid() const { return ui_->srcid; }
QLineEdit* Tfanaction::msgid() const { return ui_->msgid; }
QLabel* Tfanaction::lbsrc() const { return ui_->lbsrc; }
QLabel* Tfanaction::lbmsg() const { return ui_->lbmsg; }
QLabel* Tfanaction::lburl() const { return ui_->lburl; }
QLabel* Tfanaction::lbact() const { return ui_->lbact; }
QLabel* Tfanaction::lbprev() const { return ui_->lbprev; }
QLabel* Tfanaction::lbsam() const { return ui_->lbsam; }
QLabel* Tfanaction::title() const { return ui_->title; }
QLabel* Tfanaction::info() const { return ui_->info; }
QLabel* Tfanaction::HTMLabel1() const { return ui_->HTMLabel1; }
QTreeWidget* Tfanaction::alist() const { return ui_->alist; }
QLineEdit* Tfanaction::ftitle() const { return ui_->ftitle; }
QLineEdit* Tfanaction::aparam() const { return ui_->aparam; }
QRadioButton* Tfanaction::m1() const { return ui_->m1; }
QRadioButton* Tfanaction::m2() const { return ui_->m2; }
QPushButton* Tfanaction::tlass() const { return ui_->tlass; }
QPushButton* Tfanaction::tladel() const { return ui_->tladel; }
QPushButton* Tfanaction::tlatest() const { return ui_->tlatest; }
QPushButton* Tfanaction::plus() const { return ui_->plus; }
QPushButton* Tfanaction::modi() const { return ui_->modi; }
QPushButton* Tfanaction::del() const { return ui_->del; }
QPushButton* Tfanaction::ok() const { return ui_->ok; }
QPushButton* Tfanaction::cancel() const { return ui_->cancel; }

QString Tfanaction::SampleCommand(bool local)
{
    return local ? QStringLiteral("/usr/local/bin/program {ILINK}")
                 : QStringLiteral("https://www.example.com/search?q={ITITLE}");
}

// A row can be current without being selected, so both are required before it counts. The
// const_cast is needed because indexOfTopLevelItem takes a non-const pointer; the item is not
// changed.
int Tfanaction::SelectedIndex() const
{
    const QTreeWidgetItem* item = ui_->alist->currentItem();
    if (item == nullptr || !item->isSelected()) return -1;
    return ui_->alist->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
}

// A stored number outside the present list counts as no assignment: with 3 actions, 0 to 2 are
// returned as they are, while 3 or more gives -1. Callers can therefore index the action arrays
// with any result that is not negative.
int32_t Tfanaction::Assigned() const
{
    if (!FeedHasSlot()) return -1;
    const int32_t action = state_.FeedActions.Get(feedId_);
    return action >= 0 && action < state_.ActionCount ? action : -1;
}

void Tfanaction::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tfanaction::FormActivate()
{
    bool ok = false;
    feedId_ = ui_->srcid->text().trimmed().toInt(&ok);
    if (!ok) feedId_ = 0;
    itemId_ = ui_->msgid->text().trimmed().toInt(&ok);
    if (!ok) itemId_ = 0;
    ui_->aparam->clear();
    ui_->m1->setChecked(true);

    FeedInfo feed;
    // A failed read may leave the record partly filled, so it is replaced by an empty one and the
    // labels show nothing.
    if (feedId_ <= 0 || !rows_.ReadFeedInfo(feedId_, feed)) feed = FeedInfo();
    SetValueText(ui_->lbsrc, ShownLine(feed.Title));
    const QString caption = Qs(state_.Texts.Text("setactionfor"));
    if (feed.Title.empty())
        setWindowTitle(caption);
    else
        SetValueTitle(this, ShownLine(feed.Title), QStringLiteral(" - ") + caption.toLower());

    MsgInfo item;
    // The row read must also carry the number asked for; otherwise the item counts as absent, its
    // labels are blanked and itemLink_ stays empty, which turns lbmsgClick off.
    if (ui_->msgid->text() != QLatin1String("0") && itemId_ > 0 && rows_.GetMsgInfo(itemId_, item) &&
        item.Id == itemId_) {
        SetValueText(ui_->lbmsg, ShownLine(item.Title));
        itemLink_ = DecodedLink(item.Link).value_or(item.Link);
        SetValueText(ui_->lburl, ShownLine(itemLink_));
        ui_->lburl->setToolTip(PlainHint(std::string_view(itemLink_)));
    } else {
        SetValueText(ui_->lbmsg, {});
        itemLink_.clear();
        SetValueText(ui_->lburl, {});
        ui_->lburl->setToolTip(QString());
    }

    {
        // Clearing and refilling would fire currentItemChanged and run alistClick on a half-built
        // list, so the list stays silent until the selection is set.
        const QSignalBlocker block(ui_->alist);
        ui_->alist->clear();
        for (int32_t i = 0; i < state_.ActionCount; ++i)
            new QTreeWidgetItem(ui_->alist, {Qs(state_.ActionTitles[static_cast<size_t>(i)])});
        // With no assignment Assigned() is -1, which matches no row, so the first row is taken. On
        // an empty list that is null too and nothing is selected.
        QTreeWidgetItem* selected = ui_->alist->topLevelItem(Assigned());
        if (selected == nullptr) selected = ui_->alist->topLevelItem(0);
        if (selected != nullptr) {
            ui_->alist->setCurrentItem(selected);
            selected->setSelected(true);
        }
    }
    // mode_ has to be empty before InitAListControl, which ends in alistClick: with a mode left
    // over, the selected action's command would not be loaded.
    mode_.clear();
    DisableActionControl();
    SetFeedControl();
    InitAListControl();
    state_.CurrentHelpContext = 36;
}

// Accepting, rejecting and closing the window all end in done, so saving here covers each way out.
// Text typed but not confirmed with okClick is not in the state and is therefore not written.
void Tfanaction::done(int result)
{
    SaveActions(state_, uiPort_);
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

void Tfanaction::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Adding or editing: Escape does not close.
        if (ui_->plus->isEnabled()) reject();
        return;
    }
    // Return in a line edit travels on to the dialog, where QDialog would click its default
    // button; it is swallowed here so that typing cannot trigger one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The states of the controls

void Tfanaction::InitAListControl()
{
    // Returns the list and its buttons to browsing. The fields are emptied first and then refilled
    // from the selected row by alistClick, so with no selection they stay empty.
    ui_->alist->setEnabled(true);
    ui_->plus->setEnabled(state_.ActionCount < MaxActions);
    const bool selected = SelectedIndex() >= 0;
    ui_->modi->setEnabled(selected);
    ui_->del->setEnabled(selected);
    ui_->aparam->clear();
    ui_->ftitle->clear();
    // Cleared after aparam, because emptying aparam can fire aparamChange, which writes a preview
    // of its own.
    ui_->lbprev->clear();
    ui_->lbprev->setToolTip(QString());
    if (selected) alistClick();
}

// Locks the entry fields and blanks the title. Callers follow it with SetFeedControl, which writes
// the title again, and InitAListControl, which releases the list.
void Tfanaction::DisableActionControl()
{
    for (QWidget* control : std::initializer_list<QWidget*>{ui_->ftitle, ui_->ok, ui_->cancel, ui_->m1, ui_->m2,
                                                             ui_->aparam})
        control->setEnabled(false);
    ui_->lbprev->clear();
    ui_->title->clear();
}

// Two different actions matter here: tlass and the title follow the selected row, while lbact,
// tladel and tlatest follow the feed's assignment. With row 2 selected and action 0 assigned,
// title names action 2 and lbact names action 0.
void Tfanaction::SetFeedControl()
{
    const int selected = SelectedIndex();
    const int32_t assigned = Assigned();
    // A feed beyond the assignment slots cannot be given an action.
    ui_->tlass->setEnabled(selected >= 0 && FeedHasSlot());
    if (assigned < 0) {
        ui_->lbact->setText(QStringLiteral("{ ") + Qs(state_.Texts.Text("actionnotass")).toLower() +
                            QStringLiteral(" }"));
        ui_->tladel->setEnabled(false);
        ui_->tlatest->setEnabled(false);
    } else {
        ui_->lbact->setText(Qs(state_.ActionTitles[static_cast<size_t>(assigned)]));
        ui_->tladel->setEnabled(true);
        ui_->tlatest->setEnabled(true);
    }
    ui_->title->setText(selected >= 0 ? ui_->alist->topLevelItem(selected)->text(0)
                                      : Qs(state_.Texts.Text("actionnotset")));
}

// Used when adding or editing starts, so the assignment cannot be changed or tested meanwhile;
// SetFeedControl sets the buttons again after okClick or cancelClick.
void Tfanaction::FeedControlOff()
{
    ui_->tlass->setEnabled(false);
    ui_->tladel->setEnabled(false);
    ui_->tlatest->setEnabled(false);
}

void Tfanaction::ShowPreview(uint8_t kind, const std::string& command)
{
    const std::string preview = ExpandActionTemplate(state_, rows_, kind == ActionKindLocal, command, feedId_, itemId_);
    ui_->lbprev->setText(ShownLine(preview));
    ui_->lbprev->setToolTip(PlainHint(std::string_view(preview)));
}

// ftitle is enabled only while adding or editing, so the call from alistClick keeps ok disabled
// during browsing. A title or command of spaces alone counts as empty.
void Tfanaction::UpdateOk()
{
    ui_->ok->setEnabled(ui_->ftitle->isEnabled() && !ui_->ftitle->text().trimmed().isEmpty() &&
                        !ui_->aparam->text().trimmed().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Handlers

void Tfanaction::alistClick()
{
    // During adding or editing the fields hold the user's text, which loading a row would
    // overwrite.
    if (!mode_.isEmpty()) return;
    SetFeedControl();
    const int selected = SelectedIndex();
    if (selected < 0) {
        ui_->m1->setChecked(true);
        ui_->aparam->clear();
        ui_->lbprev->clear();
        ui_->lbprev->setToolTip(QString());
        return;
    }
    const auto index = static_cast<size_t>(selected);
    const uint8_t kind = state_.ActionKinds[index];
    (kind == ActionKindLocal ? ui_->m2 : ui_->m1)->setChecked(true);
    {
        // Keeps aparamChange from running as well; the two calls after this block do its work
        // once, with the stored kind.
        const QSignalBlocker block(ui_->aparam);
        ui_->aparam->setText(Qs(state_.ActionCommands[index]));
    }
    UpdateOk();
    ShowPreview(kind, state_.ActionCommands[index]);
}

void Tfanaction::plusClick()
{
    mode_ = QStringLiteral("add");
    FeedControlOff();
    ui_->ftitle->clear();
    ui_->ftitle->setEnabled(true);
    ui_->ftitle->setFocus();
    for (QWidget* control : std::initializer_list<QWidget*>{ui_->alist, ui_->plus, ui_->modi, ui_->del})
        control->setEnabled(false);
    ui_->m1->setEnabled(true);
    ui_->m2->setEnabled(true);
    ui_->m1->setChecked(true);
    ui_->aparam->setEnabled(true);
    ui_->aparam->clear();
    // The preview and ok are reset only after aparam is cleared, since that can run aparamChange,
    // which sets both.
    ui_->lbprev->clear();
    ui_->lbprev->setToolTip(QString());
    ui_->ok->setEnabled(false);
    ui_->cancel->setEnabled(true);
}

// Only the title is loaded here: aparam and the kind already show the selected action, put there
// by alistClick. The row stays selected while the list is disabled, and okClick relies on that to
// find the action to overwrite.
void Tfanaction::modiClick()
{
    const int selected = SelectedIndex();
    if (selected < 0) return;
    mode_ = QStringLiteral("edit");
    FeedControlOff();
    ui_->ftitle->setEnabled(true);
    ui_->ftitle->setText(ui_->alist->topLevelItem(selected)->text(0));
    for (QWidget* control : std::initializer_list<QWidget*>{ui_->alist, ui_->plus, ui_->modi, ui_->del})
        control->setEnabled(false);
    ui_->m1->setEnabled(true);
    ui_->m2->setEnabled(true);
    ui_->aparam->setEnabled(true);
    ui_->aparam->selectAll();
    ui_->aparam->setFocus();
    ui_->ok->setEnabled(true);
    ui_->cancel->setEnabled(true);
    UpdateOk();
}

void Tfanaction::ftitleChange()
{
    UpdateOk();
}

void Tfanaction::aparamChange()
{
    UpdateOk();
    ShowPreview(ui_->m2->isChecked() ? ActionKindLocal : ActionKindWeb, ui_->aparam->text().toStdString());
}

void Tfanaction::okClick()
{
    // The action file's slots: titles of 30 bytes, commands of 255; what is stored is the cut text.
    const std::string actionTitle(CutUtf8(ui_->ftitle->text().toStdString(), ActionTitleBytes));
    const std::string command(CutUtf8(ui_->aparam->text().toStdString(), ActionCommandBytes));
    const uint8_t kind = ui_->m2->isChecked() ? ActionKindLocal : ActionKindWeb;
    // mode_ is cleared before the controls are rebuilt, so that alistClick, reached through
    // InitAListControl, reloads the row; the copy still tells adding from editing.
    const QString mode = mode_;
    mode_.clear();
    // Silent to the end of the method: selecting the new row would otherwise run alistClick before
    // the entry fields are locked.
    const QSignalBlocker block(ui_->alist);
    if (mode == QLatin1String("add") && state_.ActionCount < MaxActions) {
        // The new action takes the first free index and its row is appended, so both agree: with 4
        // actions present it becomes index 4 and row 4. When the arrays are full nothing is
        // stored.
        const auto index = static_cast<size_t>(state_.ActionCount);
        state_.ActionTitles[index] = actionTitle;
        state_.ActionKinds[index] = kind;
        state_.ActionCommands[index] = command;
        ++state_.ActionCount;
        auto* item = new QTreeWidgetItem(ui_->alist, {Qs(actionTitle)});
        ui_->alist->setCurrentItem(item);
        item->setSelected(true);
    } else if (mode == QLatin1String("edit")) {
        const int selected = SelectedIndex();
        if (selected >= 0) {
            const auto index = static_cast<size_t>(selected);
            ui_->alist->topLevelItem(selected)->setText(0, Qs(actionTitle));
            state_.ActionTitles[index] = actionTitle;
            state_.ActionKinds[index] = kind;
            state_.ActionCommands[index] = command;
        }
    }
    // InitAListControl loads the command back from the state, so the field then shows the text as
    // stored, after any cut.
    DisableActionControl();
    InitAListControl();
    ui_->alist->setFocus();
    SetFeedControl();
}

// Nothing has to be undone, since only okClick writes the typed text to the state;
// InitAListControl empties the fields and reloads the selected action's stored command.
void Tfanaction::cancelClick()
{
    mode_.clear();
    DisableActionControl();
    SetFeedControl();
    InitAListControl();
    ui_->alist->setFocus();
}

void Tfanaction::delClick()
{
    const int selected = SelectedIndex();
    if (selected < 0) return;
    // Feeds refer to actions by index, so every slot is renumbered. Deleting action 1 of four
    // turns 1 into -1, 2 into 1 and 3 into 2, while 0 and -1 stay.
    for (int32_t id = 1; id <= MaxSlotNumber; ++id) {
        const int32_t action = state_.FeedActions.Get(id);
        if (action == selected)
            state_.FeedActions.Set(id, -1);
        else if (action > selected)
            state_.FeedActions.Set(id, action - 1);
    }
    // Moves the later actions down one place in all three arrays. The loop stops one short of
    // MaxActions because it reads i + 1; the last element keeps its old content, which the lowered
    // ActionCount leaves outside the list.
    for (auto i = static_cast<size_t>(selected); i + 1 < static_cast<size_t>(MaxActions); ++i) {
        state_.ActionTitles[i] = state_.ActionTitles[i + 1];
        state_.ActionKinds[i] = state_.ActionKinds[i + 1];
        state_.ActionCommands[i] = state_.ActionCommands[i + 1];
    }
    --state_.ActionCount;
    {
        const QSignalBlocker block(ui_->alist);
        // takeTopLevelItem hands the row over to the caller, so it has to be deleted here.
        delete ui_->alist->takeTopLevelItem(selected);
        // The row that becomes current need not be selected, and SelectedIndex wants both. After
        // the last action is gone there is no current row, and InitAListControl then disables modi
        // and del.
        if (QTreeWidgetItem* next = ui_->alist->currentItem()) next->setSelected(true);
    }
    InitAListControl();
    SetFeedControl();
}

// Stores the row's index, not a copy of the action: later edits of that action apply to the feed
// too, and delClick has to renumber the slots.
void Tfanaction::tlassClick()
{
    const int selected = SelectedIndex();
    if (selected < 0 || !FeedHasSlot()) return;
    state_.FeedActions.Set(feedId_, selected);
    SetFeedControl();
}

void Tfanaction::tladelClick()
{
    if (FeedHasSlot()) state_.FeedActions.Set(feedId_, -1);
    SetFeedControl();
}

// Runs the action assigned to the feed, which need not be the selected row or the one in the
// preview.
void Tfanaction::tlatestClick()
{
    const int32_t assigned = Assigned();
    if (assigned < 0) return;
    const auto index = static_cast<size_t>(assigned);
    RunItemAction(state_, rows_, spawner_(), uiPort_, state_.ActionKinds[index], state_.ActionCommands[index], feedId_,
                  itemId_);
}

void Tfanaction::infoAnchorClick(const QString& link)
{
    if (!ui_->aparam->isEnabled()) {
        ShowMessageDialog(state_, uiPort_,
                          state_.Texts.Text("nownotpossible") + "!\r" + state_.Texts.Text("notineditmode") + ".",
                          MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }
    // A link named ILINK becomes "{ILINK}" at the cursor and replaces any selected text. The
    // change fires aparamChange, which renews the preview.
    ui_->aparam->insert(QLatin1Char('{') + link + QLatin1Char('}'));
    ui_->aparam->setFocus();
}

void Tfanaction::m1Change()
{
    ui_->lbsam->setText(Qs(state_.Texts.Text("sample")) + QStringLiteral(": ") +
                        SampleCommand(ui_->m2->isChecked()));
}

void Tfanaction::lbsamClick()
{
    // The sample may only replace the command while adding or editing, when aparam is enabled.
    if (!ui_->aparam->isEnabled()) return;
    ui_->aparam->setText(SampleCommand(ui_->m2->isChecked()));
    ui_->aparam->setFocus();
}

void Tfanaction::lbmsgClick()
{
    // Clicks on the item's title and on its address both lead here; without an item there is no
    // link and nothing happens.
    if (itemLink_.empty()) return;
    OpenURL(state_, spawner_(), uiPort_, itemLink_);
}

} // namespace tidewell
