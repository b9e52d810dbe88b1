/*
 * Lets the user add a feed (FeedId 0) or edit an existing one: address, title, description, icon,
 * login and filters. Execute first fills the controls through FormActivate and then runs the
 * dialog, so FeedId and the preset address have to be set before it. Loading fetches the address,
 * tries it as a feed and otherwise offers the feed links of the page, then looks for the site's
 * icon. The dialog can be closed while a fetch runs, so done cancels the shared task_ and the
 * loading code tests open_ after each wait. The filter ticks pass from the fselect table through
 * FilterSelected into the list, and SaveFilter writes them back from the list.
 */
#include "ui/dialogs/usrc.h"

#include "ui_usrc.h"

#include "platform/Files.h"
#include "reader/TextView.h"
#include "reader/udm.h"
#include "reader/uhandleurl.h"
#include "reader/usuperxml.h"
#include "reader/uthreads.h"
#include "ui/ports/Dialogs.h"
#include "ui/ports/Icons.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"
#include "ui/TextLimit.h"
#include "ui/dialogs/usrc2.h"
#include "ui/dialogs/usrc3.h"
#include "ui/dialogs/usrc4.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

#include <charconv>
#include <optional>

namespace tidewell {

namespace {

// Takes the text only when the whole of it is a decimal number that fits 32 bits: "12" gives 12,
// while an empty text, " 12", "+5" and "99999999999" give nothing.
std::optional<int32_t> NumberOf(std::string_view text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character that is no digit, so "12a" is
    // refused only by the test of where it stopped.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Side in pixels of the square a picture is fitted into; the label that shows it is 8 pixels
// larger each way.
constexpr int IconSize = 32;

} // namespace

bool IsWebAddress(std::string_view address)
{
    return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

// A "file:" address is read directly, without the task, and gives no Status or ContentType; with
// allowFile false it comes back as a fresh FeedFetch with nothing read. Other addresses go through
// the task, whose Settings the caller fills beforehand.
FeedFetch FetchFeed(HttpTask& task, const std::string& url, bool useLogin, const std::string& user,
                    const std::string& password, QWidget* window, bool allowFile)
{
    FeedFetch fetched;
    if (StartsWithNoCase(url, "file:")) {
        if (!allowFile) return fetched;
        fetched.Ok = ReadLocalFeedFile(url, fetched.Text) == 0;
        // A read that failed halfway must not leave part of a feed behind.
        if (!fetched.Ok) fetched.Text.clear();
        return fetched;
    }
    HttpTaskRequest request;
    request.Url = url;
    request.UseLogin = useLogin;
    request.User = user;
    request.Password = password;
    HttpTaskResult result = task.Run(request, window);
    fetched.Ok = result.ErrorFlag == 0;
    fetched.Cancelled = result.Cancelled;
    fetched.Status = result.Status;
    // The body is handed over after a failure too, so a caller has to look at Ok before using it.
    fetched.Text = std::move(result.Content);
    fetched.ContentType = std::move(result.ContentType);
    return fetched;
}

// The address and language are given to the parser before the text. The parser stays filled
// afterwards, and Load takes the title, description and column layout from it.
bool ParsesAsFeed(const FeedFetch& fetched, const std::string& url, std::string_view languageId, TXMLp& parser)
{
    parser.KnowAddress(url, languageId);
    parser.ParseString(fetched.Text, fetched.ContentType);
    return parser.IsFeed();
}

// Builds the layout from what the feed was found to carry. With authors and publication dates but
// no categories it is "pubdate]DESC]N]N]1|220;3|100;6|100;"; with none of the three it is
// "getdate]DESC]N]N]1|220;2|100;".
std::string ProposedColumnLayout(const TXMLp& parser)
{
    std::string columns = "1|220;";
    if (parser.HasAuthor) columns += "3|100;";
    if (parser.HasCategory) columns += "9|100;";
    if (parser.HasPubDate) return "pubdate]DESC]N]N]" + columns + "6|100;";
    return "getdate]DESC]N]N]" + columns + "2|100;";
}

Tfsrc::Tfsrc(ReaderState& state, Tdm& dm, IUi& ui, ISpawner& spawner, QWidget* parent)
    : QDialog(parent), state_(state), dm_(dm), ui_port_(ui), spawner_(spawner), ui_(std::make_unique<Ui::Tfsrc>())
{
    ui_->setupUi(this);
    // These windows are children of the dialog and also owned by the members. The members are
    // destroyed before the QDialog part, and a destroyed child leaves its parent's list, so
    // nothing is deleted twice.
    fsrc2_ = std::make_unique<Tfsrc2>(this);
    fsrc3_ = std::make_unique<Tfsrc3>(this);
    fsrc4_ = std::make_unique<Tfsrc4>(state_, this);
    // The hidden fields only hold values: fldr the folder key that FormActivate turns into a path,
    // suser and spass the login that is edited in fsrc3_.
    ui_->fldr->hide();
    ui_->suser->hide();
    ui_->spass->hide();
    ui_->nebourl->hide();
    // The sizes of the feed's columns, in bytes.
    LimitUtf8Bytes(ui_->url, 255);
    LimitUtf8Bytes(ui_->title, 200);
    LimitUtf8Bytes(ui_->suser, 10);
    LimitUtf8Bytes(ui_->spass, 20);
    LimitUtf8Bytes(ui_->snd, 200);
    ui_->iico->setFixedSize(IconSize + 8, IconSize + 8);
    ui_->tlinfo->setIcon(ProgramIcon("dialog-information"));
    ui_->listf->header()->setStretchLastSection(true);
    // The description view, framed and editable as a field of the dialog.
    ui_->description->setFrameShape(QFrame::StyledPanel);
    ui_->description->setReadOnly(false);

    connect(ui_->url, &QLineEdit::textChanged, this, &Tfsrc::titleChange);
    connect(ui_->title, &QLineEdit::textChanged, this, &Tfsrc::titleChange);
    ui_->url->installEventFilter(this);
    connect(ui_->loads, &QPushButton::clicked, this, &Tfsrc::loadsClick);
    connect(ui_->tests, &QPushButton::clicked, this, &Tfsrc::testsClick);
    connect(ui_->tlinfo, &QToolButton::clicked, this, &Tfsrc::tlinfoClick);
    // clicked, unlike toggled, is not sent by setChecked, so the login window opens only when the
    // user ticks the box and not when code does.
    connect(ui_->sauth, &QCheckBox::clicked, this, &Tfsrc::sauthClick);
    connect(ui_->chicon, &QPushButton::clicked, this, &Tfsrc::chiconClick);
    connect(ui_->defico, &QPushButton::clicked, this, &Tfsrc::deficoClick);
    connect(ui_->getsnd, &QPushButton::clicked, this, &Tfsrc::getsndClick);
    connect(ui_->tlfltrs, &QPushButton::clicked, this, &Tfsrc::tlfltrsClick);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (OnHelp) OnHelp();
    });
    // The connections above report changes only; this call sets the buttons for the text the
    // fields start with.
    titleChange();
}

// Defined here because the unique_ptr members need complete types to delete what they hold.
Tfsrc::~Tfsrc() = default;

int Tfsrc::Execute()
{
    FormActivate();
    return exec();
}

// A reason that is not empty is shown and blocks loading, and for a new feed also OK; an empty one
// lifts the block. titleChange applies it to the buttons.
void Tfsrc::SetRefusal(const QString& why)
{
    refusal_ = why;
    ui_->refusal->setText(why);
    ui_->refusal->setVisible(!why.isEmpty());
    titleChange();
}

void Tfsrc::done(int result)
{
    // OK, Cancel and Escape all end here. Cancelling first lets a Load still waiting in the task
    // come back, and it then finds open_ false and leaves the controls alone.
    task_.Cancel();
    if (open_) FormClose();
    QDialog::done(result);
}

bool Tfsrc::eventFilter(QObject* watched, QEvent* event)
{
    // urlKeyPress: Enter in the address loads it instead of pressing OK.
    if (watched == ui_->url && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (ui_->loads->isEnabled()) loadsClick();
            // Swallowed even while the load button is disabled, or the key would go on to the
            // dialog and press its default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Tfsrc::Warn(const std::string& text)
{
    ShowMessageDialog(state_, ui_port_, text, MsgDlgType::Warning, {MsgDlgBtn::OK});
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void Tfsrc::FormActivate()
{
    open_ = true;
    ui_->pages->setCurrentIndex(0);
    ui_->tlinfo->setVisible(FeedId > 0);
    if (ui_->url->text().isEmpty()) ui_->url->setText(QStringLiteral("http://"));
    ui_->url->selectAll();
    ui_->url->setFocus();
    IconFetched = false;

    IconFile = state_.IconFile(FeedId);
    // A failed download of the last use hid the picture.
    ui_->iico->show();
    // A stored icon file that cannot be decoded counts like a missing one, and the default picture
    // is shown.
    if (FeedId > 0 && tw::FileExists(IconFile) && ShowIcon(IconFile))
        ChosenIcon = IconFile;
    else
        SetDefaultIcon();

    ui_->fltree->setText(Qs(dm_.GetFolderPath(ui_->fldr->text().toStdString())));

    // Only a new feed takes its address from the clipboard, so that editing never replaces a
    // stored one. The text must be a single line with a dot somewhere in it.
    if (FeedId == 0) {
        const QString clip = QApplication::clipboard()->text().trimmed();
        const QString lower = clip.toLower();
        if ((lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
             lower.startsWith(QLatin1String("file:"))) &&
            clip.contains('.') && !clip.contains('\n')) {
            ui_->url->setText(clip);
            ui_->url->selectAll();
        }
    }

    // The order matters: EnumFiltrs sets the ticks from FilterSelected, which this call fills.
    LoadFiltrSet();
    EnumFiltrs();

    if (!PresetUrl.empty()) {
        // Only web addresses come from other programs; the user confirms what they load.
        if (const std::string preset = FeedAddress(PresetUrl); IsWebAddress(preset)) {
            ui_->url->setText(Qs(preset));
            // FormActivate runs before exec, so the load is put off until the event loop turns.
            // The dialog may be closed by then, hence the test of open_. Load(false) leaves the
            // dialog open for the user to press OK.
            if (PresetLoads)
                QTimer::singleShot(0, this, [this] {
                    if (open_) Load(false);
                });
        }
        // Dropped whether or not it was used, so that a refused address does not come back at the
        // next opening.
        PresetUrl.clear();
    }
    PresetLoads = false;
    state_.CurrentHelpContext = 37;
    titleChange();
}

void Tfsrc::FormClose()
{
    open_ = false;
    PresetUrl.clear();
    PresetLoads = false;
    ui_->nebourl->hide();
    fsrc2_->hide();
    state_.CurrentHelpContext = 0;
}

void Tfsrc::titleChange()
{
    const QString url = ui_->url->text();
    const bool refused = !refusal_.isEmpty();
    // A refusal holds back OK for new feeds only; a feed that exists can still be edited and
    // saved.
    ui_->tlok->setEnabled(!ui_->title->text().isEmpty() && !url.isEmpty() && !(refused && FeedId == 0));
    const bool loadable = !url.isEmpty() && url != QLatin1String("http://");
    ui_->loads->setEnabled(loadable && !refused);
    ui_->tests->setEnabled(loadable);
}

// ---------------------------------------------------------------------------------------------
// Loading the address

void Tfsrc::loadsClick()
{
    Load(true);
}

// With confirm the dialog accepts itself after a successful load. depth counts the link pages
// followed so far and is 0 for a load the user starts.
void Tfsrc::Load(bool confirm, int depth)
{
    // Also the preset address that would load at once.
    if (!refusal_.isEmpty()) return;
    // Emptied first, so that a load that fails or finds no feed leaves no layout from an earlier
    // address.
    ColumnLayout.clear();
    // The address is checked, fetched and stored without the blanks a paste brings.
    const std::string url = FeedAddress(ui_->url->text().toStdString());
    if (Qs(url) != ui_->url->text()) ui_->url->setText(Qs(url));
    // The feed is there already: it still loads, and then the user decides whether to add it again.
    if (FeedId == 0 && dm_.FindFeedByURL(url) > 0) {
        Warn("URL \"" + url + "\"\r" + Text("err6"));
        // The dialog must stay open here, since adding the same address twice is left to the user.
        confirm = false;
    }

    ui_->loads->setEnabled(false);
    // Taken anew for each load so that changed settings count; FetchSiteIcon runs on the same task
    // and uses them too.
    task_.Settings = HttpSettingsOf(state_.SettingsSnapshot());
    const bool login = ui_->sauth->isChecked();
    const std::string user = login ? ui_->suser->text().toStdString() : std::string();
    const std::string password = login ? ui_->spass->text().toStdString() : std::string();
    const FeedFetch fetched = FetchFeed(task_, url, login, user, password, this, true);
    // Turns the load button on again according to the fields, and comes before the exits below so
    // that none of them leaves it disabled.
    titleChange();
    if (fetched.Cancelled || !open_) return;

    if (!fetched.Ok) {
        Warn("#" + std::to_string(fetched.Status) + " " + Text("err8") + "!");
        ui_->iico->hide();
        IconFetched = false;
        return;
    }

    TXMLp parser;
    const bool feed = ParsesAsFeed(fetched, url, state_.LanguageId, parser);
    if (feed) {
        // Setting the title runs titleChange through its signal, which is what enables OK for the
        // test at the end.
        ui_->title->setText(Qs(parser.Title));
        SetDescription(parser.Description);
        ui_->title->selectAll();
        ui_->title->setFocus();
        ColumnLayout = ProposedColumnLayout(parser);
    } else {
        const std::string links = FindFeedLinks(url, fetched.Text);
        // A feed that exists is not led to another address: for it a page without a feed only
        // brings the warning.
        if (links.empty() || FeedId > 0) {
            Warn(Text("err7"));
        } else {
            QStringList candidates;
            for (const QString& line : Qs(links).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                candidates.push_back(line);
            // A page that leads to pages again ends after a few steps.
            if (depth < 5 && fsrc4_->Execute(candidates) == QDialog::Accepted && open_) {
                // The first load has depth 0 and the list is offered up to depth 4, so at most
                // five links are followed in a row.
                ui_->url->setText(fsrc4_->url()->text().trimmed());
                Load(confirm, depth + 1);
                // The inner Load has already seen to the icon and to accepting the dialog.
                return;
            }
        }
    }

    // Also reached when the address was no feed or the choice of a link was cancelled; only the
    // test below keeps the dialog from accepting itself then.
    FetchSiteIcon(url);
    if (!open_) return;
    // A feed without a title leaves OK disabled, so the dialog stays open for the user to type
    // one.
    if (feed && confirm && ui_->tlok->isEnabled()) accept();
}

// Ends in one of two states: the site's icon stored in IconFile and shown with IconFetched true,
// or the default picture with ChosenIcon empty.
void Tfsrc::FetchSiteIcon(const std::string& address)
{
    if (!IsWebAddress(address)) {
        SetDefaultIcon();
        return;
    }
    HttpTaskRequest request;
    // The leading slash makes the path start at the root of the site, whatever the path of the
    // feed is.
    request.Url = ResolveURL(address, "/favicon.ico");
    request.UseLogin = ui_->sauth->isChecked();
    if (request.UseLogin) {
        request.User = ui_->suser->text().toStdString();
        request.Password = ui_->spass->text().toStdString();
    }
    // One byte beyond the limit is asked for, so that the size test below can tell an icon that is
    // too large from one exactly at the limit.
    request.MaxBytes = MaxSiteIconBytes + 1;
    const HttpTaskResult result = task_.Run(request, this);
    const std::string& body = result.Content;
    // The test for an empty body has to stand before front(), which may not be called on an empty
    // string.
    if (result.ErrorFlag != 0 || body.empty() || body.size() > MaxSiteIconBytes || body.front() == 'M') {
        SetDefaultIcon();
        return;
    }
    // Written whole through a new file and a rename, readable by the user only.
    if (!tw::ReplaceFileContent(IconFile, body) || !ShowIcon(IconFile)) {
        SetDefaultIcon();
        return;
    }
    ChosenIcon = IconFile;
    IconFetched = true;
}

// ---------------------------------------------------------------------------------------------
// The icon

bool Tfsrc::ShowIcon(const std::string& file)
{
    // Qt decides by decoding whether the file is a picture; when it is not, the label keeps what
    // it showed and the caller chooses what follows.
    QPixmap picture(Qs(file));
    if (picture.isNull()) return false;
    // The longer side becomes 32 pixels, so a picture of 64 by 16 is shown as 32 by 8.
    ui_->iico->setPixmap(picture.scaled(IconSize, IconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return true;
}

void Tfsrc::SetDefaultIcon()
{
    ui_->iico->setPixmap(ProgramIcon("feed").pixmap(IconSize, IconSize));
    // An empty ChosenIcon stands for the default picture.
    ChosenIcon.clear();
    IconFetched = false;
}

void Tfsrc::chiconClick()
{
    const QString file = CurrentDialogs().OpenFileName(this, Qs(Text("chooseicon")), QString(), Qs(Text("iconfilter")));
    if (file.isEmpty()) return;
    if (ShowIcon(file.toStdString()))
        ChosenIcon = file.toStdString();
    else
        SetDefaultIcon();
}

void Tfsrc::deficoClick()
{
    SetDefaultIcon();
}

void Tfsrc::getsndClick()
{
    const QString file = ChooseSoundFile(this, state_.Texts);
    if (!file.isEmpty()) ui_->snd->setText(file);
}

// ---------------------------------------------------------------------------------------------
// Login, test page, information

void Tfsrc::sauthClick(bool checked)
{
    // Unticking keeps the name and password in the hidden fields; they are not sent while the box
    // is off and appear again when it is ticked.
    if (!checked) return;
    fsrc3_->move(mapToGlobal(ui_->sauth->mapTo(this, QPoint(20, 20))));
    fsrc3_->suser()->setText(ui_->suser->text());
    fsrc3_->spass()->setText(ui_->spass->text());
    if (fsrc3_->exec() == QDialog::Accepted) {
        ui_->suser->setText(fsrc3_->suser()->text());
        ui_->spass->setText(fsrc3_->spass()->text());
    } else {
        // Cancelling the login window takes the tick back, so a login is used only after it was
        // confirmed.
        ui_->sauth->setChecked(false);
    }
}

void Tfsrc::SetDescription(const std::string& description)
{
    const bool cut = description.size() > ShownEditedDescriptionBytes;
    // The view holds only part of a long text, so the whole is kept here for Description to
    // return; for a short one the view itself is the source.
    cutDescription_ = cut ? description : std::string();
    // Cut, it is shown as the description view shows one, and a copy gives the feed's text
    // without the breaks made for showing; whole, the user edits it.
    if (cut) {
        ui_->description->ShowDescription(description, ShownEditedDescriptionBytes);
    } else {
        ui_->description->ClearDescription();
        ui_->description->setPlainText(Qs(description));
    }
    // Read-only is also the mark by which Description tells a cut text from an editable one, so it
    // has to change together with cutDescription_.
    ui_->description->setReadOnly(cut);
}

std::string Tfsrc::Description() const
{
    return ui_->description->isReadOnly() ? cutDescription_ : ui_->description->toPlainText().toStdString();
}

void Tfsrc::testsClick()
{
    // A build without the maker's test page has an empty default: nothing to open.
    const std::string& page = state_.Settings().rsstestpage;
    if (page.empty()) {
        ShowMessageDialog(state_, ui_port_, state_.Texts.Text("svcnotavail"), MsgDlgType::Information, {MsgDlgBtn::OK});
        return;
    }
    // Encoded, so that characters such as "&" and "?" in the feed's address stay part of the one
    // value appended to the page.
    OpenURL(state_, spawner_, ui_port_, page + URLEncode(ui_->url->text().toStdString()));
}

void Tfsrc::tlinfoClick()
{
    fsrc2_->Clear();
    fsrc2_->setWindowTitle(QString());
    if (FeedId > 0) {
        FeedInfo info;
        // When the feed cannot be read, the window still opens, without rows or title.
        if (dm_.ReadFeedInfo(FeedId, info)) {
            SetValueTitle(fsrc2_.get(), Qs(info.Title));
            // Keys by their localised text; "URL" and "WEB" stand as they are.
            const auto row = [this](std::string_view key, const std::string& value) {
                fsrc2_->AddRow(Qs(Text(key)), Qs(value));
            };
            row("title", info.Title);
            fsrc2_->AddRow(QStringLiteral("URL"), Qs(info.Url));
            fsrc2_->AddRow(QStringLiteral("WEB"), Qs(info.Link));
            row("folder", dm_.GetFolderPath(info.FolderKey));
            row("encoding", info.Encoding);
            row("lng", info.Language);
            row("description", info.Description);
            row("copyright", info.Copyright);
            // PeriodNum is an index into the list and is checked against its length; the row is
            // left out as well when the stored period is no number.
            if (info.PeriodNum >= 0 && info.PeriodNum < ui_->dperiod->count() && NumberOf(info.Period))
                row("dperiod", ui_->dperiod->itemText(info.PeriodNum).toStdString());
            if (!info.LastGet.empty())
                if (const auto when = FormatStampWeekday(state_, info.LastGet)) row("lastfetch", *when);
            if (const auto result = NumberOf(info.LastResult)) row("result", LastResultText(state_, *result));
            row("total_msgs", info.Cnt);
            row("cntn", info.Cntn);
            if (!info.RegDate.empty())
                if (const auto when = FormatStampWeekday(state_, info.RegDate)) row("regdate", *when);
        }
    }
    fsrc2_->move(frameGeometry().right() + 1, frameGeometry().top());
    fsrc2_->show();
}

void Tfsrc::tlfltrsClick()
{
    // Keep the ticks made so far; the editor may add and retitle filters.
    for (int i = 0; i < ui_->listf->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui_->listf->topLevelItem(i);
        const int fid = item->data(0, Qt::UserRole).toInt();
        // The number serves as an index into FilterSelected, which is used from 1 to MaxFilters.
        if (fid >= 1 && fid <= MaxFilters) FilterSelected[fid] = item->checkState(0) == Qt::Checked;
    }
    if (OnFilters) OnFilters();
    // Builds the list again from the current filters, with the ticks saved above.
    EnumFiltrs();
}

// ---------------------------------------------------------------------------------------------
// The feed's filters

void Tfsrc::ClearFiltrSet()
{
    FilterSelected.fill(false);
}

void Tfsrc::LoadFiltrSet()
{
    ClearFiltrSet();
    // A new feed has no stored rows, so it starts with all filters unticked.
    if (FeedId <= 0) return;
    try {
        vellum::TVellumQuery rows;
        rows.SQL().SetText("SELECT fid FROM fselect WHERE feedid IN (" + std::to_string(FeedId) + ")");
        rows.Open();
        for (; !rows.Eof(); rows.Next()) {
            const int64_t fid = rows.FieldByName("fid")->AsInteger();
            if (fid >= 1 && fid <= MaxFilters) FilterSelected[fid] = true;
        }
    } catch (const std::exception&) {
    }
}

void Tfsrc::EnumFiltrs()
{
    ui_->listf->clear();
    // The shared pointer keeps this set of filters alive through the loop, even if the state takes
    // a new one meanwhile.
    const std::shared_ptr<const TFilterSet> filters = state_.Filters();
    for (int32_t fid = 1; fid <= MaxFilters; ++fid) {
        const TFilter* filter = filters->FilterSlots(fid);
        if (!filter) continue;
        auto* item = new QTreeWidgetItem(ui_->listf);
        item->setText(0, Qs(filter->Title));
        // The slot number travels with the item because empty slots are skipped: with slots 1 and
        // 3 in use, row 1 of the list is filter 3. tlfltrsClick and SaveFilter read it back.
        item->setData(0, Qt::UserRole, fid);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, FilterSelected[fid] ? Qt::Checked : Qt::Unchecked);
    }
}

void Tfsrc::DeleteFilters(int32_t feedId)
{
    try {
        vellum::TVellumQuery query;
        query.SQL().SetText("DELETE FROM fselect WHERE feedid IN (" + std::to_string(feedId) + ")");
        query.ExecSQL();
    } catch (const std::exception&) {
    }
}

// Replaces the feed's rows by deleting them and inserting the ticked ones. FeedId must already be
// the stored feed's number; with 0 the rows would be written for feed 0.
void Tfsrc::SaveFilter()
{
    DeleteFilters(FeedId);
    const std::shared_ptr<const TFilterSet> filters = state_.Filters();
    try {
        vellum::TVellumQuery insert;
        for (int i = 0; i < ui_->listf->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = ui_->listf->topLevelItem(i);
            const int32_t fid = item->data(0, Qt::UserRole).toInt();
            // The ticks come from the list, but the slot is checked against the current filters,
            // so one emptied since the list was built gets no row.
            if (item->checkState(0) != Qt::Checked || !filters->FilterUsed(fid)) continue;
            insert.SQL().SetText("INSERT INTO fselect (feedid,fid) VALUES (" + std::to_string(FeedId) + "," +
                                 std::to_string(fid) + ")");
            insert.ExecSQL();
        }
    } catch (const std::exception&) {
    }
}

} // namespace tidewell
