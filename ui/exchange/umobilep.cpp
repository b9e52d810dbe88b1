/*
 * Keeps a list of profiles in step with the table behind dm_ and runs the requests to the profile
 * service. Showing the window reads the table into rows; the handlers for fetching, publishing and
 * deleting take the selected row's id, look up its password in the table and send a request, and
 * the word in the answer picks the message shown. Creating, editing and connecting go through two
 * reused dialogs and end in StoreProfile, which changes table and list together. A preset id opens
 * the connect dialog from a timer once the window is up.
 */
#include "ui/exchange/umobilep.h"

#include "ui_umobilep.h"

#include "reader/exchange/OpmlWriter.h"
#include "reader/rssglobal.h"
#include "reader/TextView.h"
#include "ui/QtText.h"
#include "ui/exchange/uaddmprof.h"
#include "ui/exchange/uconnmprof.h"
#include "ui/exchange/uprogress.h"

#include <QApplication>
#include <iterator>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

namespace tidewell {

namespace {

// The order is that of the list's columns and of the widths in ColumnWidths.
enum Column { ColumnName, ColumnKind, ColumnId, ColumnOwner, ColumnPublic };
// Set on the name cell: holds the kind's letter, which IsOwnerRow reads.
constexpr int KindRole = Qt::UserRole;
constexpr int ColumnWidths[] = {140, 60, 80, 120, 60};
constexpr int HelpContext = 40;
const std::string OwnerKind = "O";
const std::string GuestKind = "G";

// The profile the create or edit dialog stored on the service, as the reader keeps it.
MobileProfile OwnerProfileOf(const Tfaddmprof& dialog)
{
    // The values are matched to the fields by position: name, owner, kind, id, password, public
    // flag.
    return {dialog.pname()->text().toStdString(), dialog.own()->text().toStdString(), OwnerKind,
            dialog.pid()->text().toStdString(),   dialog.ppass()->text().toStdString(), dialog.pub()->isChecked()};
}

} // namespace

Tfmobilep::Tfmobilep(ReaderState& state, Tdm& dm, IUi& ui, const IClock& clock, Tfprogress& progress, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfmobilep>()), state_(state), dm_(dm), iui_(ui), clock_(clock),
      progress_(progress), service_(state)
{
    ui_->setupUi(this);
    // Both dialogs have this window as parent and a unique_ptr as owner. The members are destroyed
    // before the QWidget base, and a deleted child leaves its parent's list, so each is deleted
    // once. service_ is declared before them and so outlives them.
    faddmprof_ = std::make_unique<Tfaddmprof>(state, ui, service_, this);
    fconnmprof_ = std::make_unique<Tfconnmprof>(state, ui, service_, this);
    for (int column = 0; column < static_cast<int>(std::size(ColumnWidths)); ++column)
        ui_->list->setColumnWidth(column, ColumnWidths[column]);
    ui_->list->header()->setSectionsClickable(false);
    ui_->list->sortByColumn(ColumnName, Qt::AscendingOrder);
    // The focused row stays visible while the list has no focus.
    QPalette palette = ui_->list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(128, 128, 128));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    ui_->list->setPalette(palette);

    testadd.setSingleShot(true);
    // The delay lets the window appear before testaddTimer opens a modal dialog over it.
    testadd.setInterval(10);
    connect(&testadd, &QTimer::timeout, this, &Tfmobilep::testaddTimer);
    connect(ui_->list, &QTreeWidget::itemSelectionChanged, this, &Tfmobilep::SetButtons);
    connect(ui_->list, &QTreeWidget::itemDoubleClicked, this, &Tfmobilep::SetButtons);
    connect(ui_->tlcreate, &QPushButton::clicked, this, &Tfmobilep::tlcreateClick);
    connect(ui_->tlconn, &QPushButton::clicked, this, &Tfmobilep::tlconnClick);
    connect(ui_->tlpub, &QPushButton::clicked, this, &Tfmobilep::tlpubClick);
    connect(ui_->tlact, &QPushButton::clicked, this, &Tfmobilep::tlactClick);
    connect(ui_->tledit, &QPushButton::clicked, this, &Tfmobilep::tleditClick);
    connect(ui_->tldel, &QPushButton::clicked, this, &Tfmobilep::tldelClick);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (Help) Help();
    });
}

Tfmobilep::~Tfmobilep() = default;

QTreeWidget* Tfmobilep::list() const { return ui_->list; }
QPushButton* Tfmobilep::tlcreate() const { return ui_->tlcreate; }
QPushButton* Tfmobilep::tlconn() const { return ui_->tlconn; }
QPushButton* Tfmobilep::tlpub() const { return ui_->tlpub; }
QPushButton* Tfmobilep::tlact() const { return ui_->tlact; }
QPushButton* Tfmobilep::tledit() const { return ui_->tledit; }
QPushButton* Tfmobilep::tldel() const { return ui_->tldel; }
QPushButton* Tfmobilep::tlcancel() const { return ui_->tlcancel; }

void Tfmobilep::showEvent(QShowEvent* event)
{
    ui_->list->clear();
    SetButtons();
    // Sorting is off while the rows are added and one sort by name follows, so the row selected
    // below is the first by name.
    ui_->list->setSortingEnabled(false);
    std::vector<MobileProfile> rows;
    dm_.ReadProfiles(rows);
    for (const MobileProfile& row : rows) AddRow(row);
    ui_->list->setSortingEnabled(true);
    ui_->list->sortByColumn(ColumnName, Qt::AscendingOrder);
    if (QTreeWidgetItem* first = ui_->list->topLevelItem(0)) ui_->list->setCurrentItem(first);
    SetButtons();
    ui_->list->setFocus();
    state_.CurrentHelpContext = HelpContext;
    testadd.start();
    QDialog::showEvent(event);
}

void Tfmobilep::done(int result)
{
    // A window closed at once must not open the connect dialog afterwards.
    testadd.stop();
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

QTreeWidgetItem* Tfmobilep::AddRow(const MobileProfile& profile)
{
    auto* row = new QTreeWidgetItem;
    // Any kind but "O" is shown as guest.
    const bool owner = profile.Kind == OwnerKind;
    row->setText(ColumnName, Qs(profile.Name));
    row->setText(ColumnKind, Qs(state_.Texts.Text(owner ? "owner" : "guest")));
    row->setData(ColumnName, KindRole, Qs(profile.Kind));
    row->setText(ColumnId, Qs(profile.Id));
    row->setText(ColumnOwner, Qs(profile.Owner));
    row->setText(ColumnPublic, Qs(BoolToYesNo(state_, profile.Public)));
    QFont bold = ui_->list->font();
    bold.setBold(true);
    row->setFont(ColumnName, bold);
    // Added only when filled, so that with sorting on the list can place it by its name. The list
    // owns it from here.
    ui_->list->addTopLevelItem(row);
    return row;
}

QTreeWidgetItem* Tfmobilep::Selected() const
{
    const QList<QTreeWidgetItem*> selected = ui_->list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// A null row is not an owner row, so the result of Selected can be passed unchecked.
bool Tfmobilep::IsOwnerRow(const QTreeWidgetItem* row)
{
    // By the kind stored, not by the shown text, which changes with the language.
    return row && row->data(ColumnName, KindRole).toString().toStdString() == OwnerKind;
}

std::string Tfmobilep::RowId(const QTreeWidgetItem* row)
{
    return row ? row->text(ColumnId).toStdString() : std::string();
}

// Any selected row can be fetched or deleted, only an owner row published or edited. With nothing
// selected, create and connect remain.
void Tfmobilep::SetButtons()
{
    QTreeWidgetItem* row = Selected();
    const bool owner = IsOwnerRow(row);
    ui_->tlcreate->setEnabled(true);
    ui_->tlconn->setEnabled(true);
    ui_->tlact->setEnabled(row != nullptr);
    ui_->tldel->setEnabled(row != nullptr);
    ui_->tlpub->setEnabled(owner);
    ui_->tledit->setEnabled(owner);
}

void Tfmobilep::testaddTimer()
{
    testadd.stop();
    if (PresetProfileId.isEmpty()) return;
    fconnmprof_->PresetProfileId = PresetProfileId;
    // Cleared before the dialog opens, so the next showing does not connect again.
    PresetProfileId.clear();
    tlconnClick();
}

void Tfmobilep::Box(std::string_view key, MsgDlgType type)
{
    ShowMessageDialog(state_, iui_, state_.Texts.Text(key), type, {MsgDlgBtn::OK});
}

bool Tfmobilep::Ask(std::string_view key)
{
    // Only Yes counts as consent; any other result of the box is a no.
    return ShowMessageDialog(state_, iui_, state_.Texts.Text(key), MsgDlgType::Confirmation,
                             {MsgDlgBtn::Yes, MsgDlgBtn::No}) == mrYes;
}

std::string Tfmobilep::StoredPassword(const std::string& id)
{
    std::vector<MobileProfile> rows;
    // The rows do not carry the password, so it comes from the table. With two rows of the same id
    // it is not clear which one applies, and the result is empty.
    return dm_.FindProfiles(id, rows) && rows.size() == 1 ? rows.front().Password : std::string();
}

// An empty replacedId only adds, as for a new profile. Otherwise the rows with that id leave list
// and table first, so an edit or a second connection leaves no duplicate.
void Tfmobilep::StoreProfile(const MobileProfile& profile, const std::string& replacedId)
{
    if (!replacedId.empty()) {
        // From the end, because taking row 2 moves row 3 to index 2, where a forward loop would
        // skip it. takeTopLevelItem hands over ownership, hence the delete.
        for (int i = ui_->list->topLevelItemCount() - 1; i >= 0; --i)
            if (RowId(ui_->list->topLevelItem(i)) == replacedId) delete ui_->list->takeTopLevelItem(i);
        dm_.DeleteProfiles(replacedId);
    }
    // The row appears only when the table took the profile, so the list shows nothing that the
    // next showing would lack.
    if (dm_.AppendProfile(profile, NowStamp(clock_))) {
        QTreeWidgetItem* row = AddRow(profile);
        ui_->list->setCurrentItem(row);
        ui_->list->scrollToItem(row);
    }
    SetButtons();
}

void Tfmobilep::tlcreateClick()
{
    Tfaddmprof& dialog = *faddmprof_;
    dialog.UpdateMode = Tfaddmprof::Create;
    dialog.setWindowTitle(Qs(state_.Texts.Text("mpcreate")));
    if (dialog.exec() == QDialog::Accepted) {
        StoreProfile(OwnerProfileOf(dialog), {});
    }
    SetButtons();
}

void Tfmobilep::tleditClick()
{
    QTreeWidgetItem* row = Selected();
    if (!IsOwnerRow(row)) return;
    // Copied before the dialog runs: StoreProfile deletes the row, and this id names the rows to
    // replace.
    const std::string id = RowId(row);
    // Its texts stay empty unless exactly one row matches; the dialog then opens with the id alone
    // filled in.
    MobileProfile stored;
    std::vector<MobileProfile> rows;
    if (dm_.FindProfiles(id, rows) && rows.size() == 1) stored = rows.front();

    Tfaddmprof& dialog = *faddmprof_;
    dialog.UpdateMode = Tfaddmprof::Update;
    dialog.pname()->setText(Qs(stored.Name));
    dialog.ppass()->setText(Qs(stored.Password));
    dialog.own()->setText(Qs(stored.Owner));
    dialog.pid()->setText(Qs(id));
    dialog.pub()->setChecked(stored.Public);
    dialog.setWindowTitle(Qs(state_.Texts.Text("mpedit")));
    if (dialog.exec() == QDialog::Accepted) {
        StoreProfile(OwnerProfileOf(dialog), id);
    }
    SetButtons();
}

void Tfmobilep::tlconnClick()
{
    Tfconnmprof& dialog = *fconnmprof_;
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string id = dialog.pid()->text().toStdString();
    // The service's texts fit their columns cut; the row is stored either way.
    const MobileProfile profile{std::string(CutUtf8(dialog.ProfileName, ProfileNameBytes)),
                                std::string(CutUtf8(dialog.ProfileOwner, ProfileOwnerBytes)),
                                dialog.GuestMode ? GuestKind : OwnerKind,
                                id,
                                dialog.ppass()->text().toStdString(),
                                dialog.ProfilePublic};
    // The id is also the one replaced: connecting again to a listed profile renews its row, and
    // doing so as a guest turns an owner row into a guest row.
    StoreProfile(profile, id);
}

void Tfmobilep::tlactClick()
{
    QTreeWidgetItem* row = Selected();
    // An unset MayAddFeeds permits the download; a set one is asked before anything is sent.
    if (!row || (MayAddFeeds && !MayAddFeeds())) return;
    const std::string id = RowId(row);
    const ProfileAnswer answer =
        service_.Send(DownloadProfileRequest(service_.BaseUrl(), id, StoredPassword(id), RandomRequestId()), this);
    switch (answer.StatusWord) {
    case ProfileWord::ValidData:
        Box("mpinfoact", MsgDlgType::Information);
        // For a profile named Home the caption ends in " [Home]...", and answer.Rest is handed
        // over as the feed list's text.
        if (ImportProfile)
            ImportProfile(Qs(state_.Texts.Text("mpimpfrmp") + " [") + row->text(ColumnName) + QStringLiteral("]..."),
                          answer.Rest);
        break;
    case ProfileWord::NoData: Box("mpnodata", MsgDlgType::Warning); break;
    case ProfileWord::NotVerified: Box("mpnotver", MsgDlgType::Error); break;
    default: Box("mpgeterror", MsgDlgType::Error); break;
    }
    ui_->list->setFocus();
}

// Without an ExportTree callback the tree is read from the tables. The progress range is the
// number of feeds, and each caption the writer reports moves the bar a step; the callback's true
// lets the writing go on.
std::string Tfmobilep::BuildProfileOpml()
{
    progress_.ImportMode = Tfprogress::DisplayOnly;
    progress_.Prepare(Qs(state_.Texts.Text("mpprepdata") + "..."),
                      static_cast<int>(dm_.CountRows(CountTable::feeds, CountCondition::None)), false);
    progress_.show();
    progress_.repaint();
    OpmlWriter writer;
    WriteFeedTree(writer, ExportTree ? ExportTree() : FeedTreeFromTables(), [this](const std::string& caption) {
        progress_.Step(Qs(caption));
        // The writing runs in this thread, so the progress window gets its events only here.
        QApplication::processEvents();
        return true;
    });
    progress_.hide();
    progress_.dostop()->setEnabled(true);
    return writer.Finish();
}

void Tfmobilep::tlpubClick()
{
    QTreeWidgetItem* row = Selected();
    if (!IsOwnerRow(row)) return;
    // Id and password are copied first, since building the document processes events; the row is
    // not used after that.
    const std::string id = RowId(row);
    const std::string password = StoredPassword(id);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string document = BuildProfileOpml();
    QApplication::restoreOverrideCursor();
    const ProfileAnswer answer = service_.Send(
        PublishProfileRequest(service_.BaseUrl(), id, password, std::move(document), RandomRequestId()), this);
    // No outcome changes the list or the table; a word not named here gets the general error.
    switch (answer.StatusWord) {
    case ProfileWord::DataStored: Box("mpuploaded", MsgDlgType::Information); break;
    case ProfileWord::TooBig: Box("mptobig", MsgDlgType::Error); break;
    case ProfileWord::NotVerified: Box("mpnotver", MsgDlgType::Error); break;
    default: Box("mppuberror", MsgDlgType::Error); break;
    }
    ui_->list->setFocus();
}

void Tfmobilep::tldelClick()
{
    QTreeWidgetItem* row = Selected();
    if (!row) return;
    const std::string id = RowId(row);
    // Read while the table still has the row; the request below needs it.
    const std::string password = StoredPassword(id);
    if (!Ask("mpaskdelp")) return;
    // Only for an owner row comes the second question, whether to delete on the service too. A no
    // there still removes the profile here.
    if (IsOwnerRow(row) && Ask("mpaskdelw")) {
        const ProfileAnswer answer =
            service_.Send(DeleteProfileRequest(service_.BaseUrl(), id, password, RandomRequestId()), this);
        // A deletion is judged by WholeWord, where fetching and publishing use StatusWord.
        switch (answer.WholeWord) {
        case ProfileWord::Deleted: Box("mpdelok", MsgDlgType::Information); break;
        case ProfileWord::NotVerified: Box("mpnotver", MsgDlgType::Error); break;
        default: Box("mpdelperr", MsgDlgType::Error); break;
        }
    }
    // Removed from the list also when the service kept it or was not asked.
    delete ui_->list->takeTopLevelItem(ui_->list->indexOfTopLevelItem(row));
    dm_.DeleteProfiles(id);
    if (QTreeWidgetItem* first = ui_->list->topLevelItem(0)) ui_->list->setCurrentItem(first);
    ui_->list->setFocus();
    SetButtons();
}

} // namespace tidewell
