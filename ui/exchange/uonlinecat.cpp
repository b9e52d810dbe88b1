/*
 * Leads through three steps to feeds in the online catalogue: a start page, the choice of how to
 * look, and the results. SetPage drives it: entering step 3 builds the address for the chosen way,
 * waits in Request for the answer and shows the entries as a tree when browsing or as a checklist
 * for a search. Tree categories are fetched by tvExpanded when first opened. The requests share
 * task_ and requestStatus_, and codes_ runs parallel to the items of the language box. The chosen
 * feeds stay in the tree or the list after closing with OK.
 */
#include "ui/exchange/uonlinecat.h"

#include "ui_uonlinecat.h"

#include "platform/DateTime.h"
#include "reader/rssglobal.h"
#include "ui/ClickFilter.h"
#include "ui/ports/Icons.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"
#include "ui/exchange/uprogress.h"

#include <QColor>
#include <QKeyEvent>
#include <QTreeWidget>

#include <algorithm>

namespace tidewell {

// The progress window imports the chosen feeds of the tree by these.
static_assert(Tfonlinecat::DataRole == Tfprogress::AddressRole && Tfonlinecat::PictureRole == Tfprogress::PictureRole &&
              Tfonlinecat::PictureChosenFeed == Tfprogress::ChosenFeedPicture);

namespace {

int PictureOf(const QTreeWidgetItem* node)
{
    return node->data(0, Tfonlinecat::PictureRole).toInt();
}

QIcon PictureIcon(int picture)
{
    switch (picture) {
    case Tfonlinecat::PictureCategory: {
        // A category shows its open folder while selected.
        static const QIcon folder = [] {
            // Built at the first call and shared afterwards; the Selected mode makes Qt swap the
            // picture without further code here.
            QIcon icon = ProgramIcon("folder");
            for (const QSize size : {QSize(16, 16), QSize(32, 32)})
                icon.addPixmap(ProgramIcon("folder-open").pixmap(size), QIcon::Selected);
            return icon;
        }();
        return folder;
    }
    case Tfonlinecat::PictureFeed: return ProgramIcon("feed");
    case Tfonlinecat::PictureChosenFeed: return ProgramIcon("feed-chosen");
    default: return ProgramIcon("loading");
    }
}

QDate DateOfDay(int32_t day)
{
    uint16_t year = 0, month = 0, dayOfMonth = 0;
    tw::DecodeDate(tw::DaysToDate(day), year, month, dayOfMonth);
    return QDate(year, month, dayOfMonth);
}

} // namespace

Tfonlinecat::Tfonlinecat(ReaderState& state, IUi& ui, IRegistry& registry, const IClock& clock, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfonlinecat>()), state_(state), iui_(ui), registry_(registry),
      clock_(clock)
{
    ui_->setupUi(this);
    constexpr int widths[] = {170, 200, 300};
    for (int column = 0; column < 3; ++column) ui_->list->setColumnWidth(column, widths[column]);
    ui_->list->addActions({ui_->Oznait1, ui_->Zruitoznaen1});
    ui_->lng->BeforeDropDown = [this] { return lngDropDown(); };

    // Runs only while step 3 waits for its answer: SetPage starts it before Request and stops it
    // after.
    baruj.setInterval(100);
    connect(&baruj, &QTimer::timeout, this, &Tfonlinecat::barujTimer);
    loadlng.setSingleShot(true);
    loadlng.setInterval(100);
    connect(&loadlng, &QTimer::timeout, this, &Tfonlinecat::loadlngTimer);

    connect(ui_->tlnext, &QPushButton::clicked, this, &Tfonlinecat::tlnextClick);
    connect(ui_->tlprev, &QPushButton::clicked, this, &Tfonlinecat::tlprevClick);
    connect(ui_->tlstorno, &QPushButton::clicked, this, &Tfonlinecat::tlstornoClick);
    connect(ui_->tlsellall, &QPushButton::clicked, this, &Tfonlinecat::tlsellallClick);
    connect(ui_->tladd, &QPushButton::clicked, this, &Tfonlinecat::tladdClick);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (Help) Help();
    });
    connect(ui_->Oznait1, &QAction::triggered, this, &Tfonlinecat::Oznait1Click);
    connect(ui_->Zruitoznaen1, &QAction::triggered, this, &Tfonlinecat::Zruitoznaen1Click);
    connect(ui_->kw, &QLineEdit::textChanged, this, &Tfonlinecat::kwChange);
    for (QRadioButton* way : {ui_->mode1, ui_->mode2, ui_->mode3})
        connect(way, &QRadioButton::toggled, this, &Tfonlinecat::kwChange);
    connect(ui_->tv, &QTreeWidget::itemExpanded, this, &Tfonlinecat::tvExpanded);
    connect(ui_->tv, &QTreeWidget::itemClicked, this, &Tfonlinecat::tvClick);
    connect(ui_->list, &QTreeWidget::itemChanged, this, &Tfonlinecat::ListRowChanged);
    // The space bar raises no itemClicked, so eventFilter watches the tree's keys.
    ui_->tv->installEventFilter(this);
    WatchClicks(ui_->Label3, [this] { Label3Click(); });
}

Tfonlinecat::~Tfonlinecat() = default;

const std::string& Tfonlinecat::BaseUrl() const
{
    return state_.Services.Catalogue;
}

QTreeWidget* Tfonlinecat::tv() const { return ui_->tv; }
QTreeWidget* Tfonlinecat::list() const { return ui_->list; }
DropDownBox* Tfonlinecat::lng() const { return ui_->lng; }
QLineEdit* Tfonlinecat::kw() const { return ui_->kw; }
QDateEdit* Tfonlinecat::dt() const { return ui_->dt; }
QLabel* Tfonlinecat::lerr() const { return ui_->lerr; }
QProgressBar* Tfonlinecat::bar() const { return ui_->bar; }

// Finds a label by its object name in the form; null when there is none of that name.
QLabel* Tfonlinecat::label(const char* name) const
{
    return findChild<QLabel*>(QLatin1String(name));
}

QPushButton* Tfonlinecat::button(const char* name) const
{
    return findChild<QPushButton*>(QLatin1String(name));
}

QRadioButton* Tfonlinecat::mode(int index) const
{
    return findChild<QRadioButton*>(QStringLiteral("mode%1").arg(index));
}

// The first way walks the tree of categories; the other two, keyword and date, fill the flat list.
bool Tfonlinecat::Browsing() const
{
    return ui_->mode1->isChecked();
}

std::string Tfonlinecat::Text(std::string_view key) const
{
    return state_.Texts.Text(key);
}

// The number is the status of the last Request: 404 ends the text in " #404", and a request that
// was not sent in " #0".
std::string Tfonlinecat::RequestErrorText() const
{
    return Text("notavail") + "! " + Text("error") + " #" + std::to_string(requestStatus_);
}

// ---------------------------------------------------------------------------------------------
// Showing and closing

void Tfonlinecat::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tfonlinecat::FormActivate()
{
    SetPage(1);
    ui_->tlnext->setFocus();
    ui_->Label3->setText(Qs(BaseUrl()));
    const int32_t today = tw::DateToDays(clock_.Now());
    // Today is the fallback when no earlier visit is stored.
    ui_->dt->setDate(DateOfDay(today));
    // The day of the last visit preselects the feeds added since then.
    if (const int32_t last = ReadVisitDay(ReadOtherValue(registry_, "LastCatGet")); last > 0) {
        ui_->dt->setDate(DateOfDay(last));
        // Renewed at the showing, so a cancelled visit counts too. Without a stored day nothing is
        // written here; tlnextClick does that on finishing.
        WriteOtherValue(registry_, "LastCatGet", std::to_string(today));
    }
    // A box already filled is left alone, so the loaded languages and the choice survive from one
    // showing to the next.
    if (ui_->lng->count() == 0) ResetLanguageFilter();
    state_.CurrentHelpContext = 39;
}

void Tfonlinecat::done(int result)
{
    // A request may still be waiting for its answer when the dialog closes.
    task_.Cancel();
    baruj.stop();
    loadlng.stop();
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

void Tfonlinecat::ResetLanguageFilter()
{
    ui_->lng->clear();
    codes_.clear();
    ui_->lng->addItem(Qs(Text("nofilt")).toLower());
    // Item 0 means no filter. Its code only keeps codes_ as long as the box; GetFilterE does not
    // read it.
    codes_.emplace_back("0");
    ui_->lng->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------------------------
// Steps

void Tfonlinecat::SetPage(int page)
{
    // Steps out of range are ignored. The call sets the whole state of a page, so repeating it for
    // step 2 refreshes that page, while repeating it for step 3 sends the request again.
    // CurrentStep changes only at the end, after a failed step 3 has been turned back into step 2.
    if (page < 1 || page > 3) return;
    ui_->tlnext->setEnabled(false);
    ui_->tlnext->setText(Qs(Text("next") + " >"));
    ui_->tlprev->setEnabled(false);
    ui_->tladd->hide();
    ui_->tlsellall->hide();

    if (page == 1) {
        ui_->lerr->clear();
        ui_->tlnext->setEnabled(true);
    } else if (page == 2) {
        const int chosen = ui_->lng->currentIndex();
        if (ui_->lng->count() > 0 && chosen > 0) {
            SetValueText(ui_->flabel, Qs(Text("feeds") + ": ") + ui_->lng->itemText(chosen));
            ui_->flabel->show();
        } else {
            ui_->flabel->hide();
        }
        ui_->bar->reset();
        ui_->bar->hide();
        ui_->tlnext->setEnabled(true);
        ui_->kw->setEnabled(ui_->mode2->isChecked());
        // The keyword way needs a keyword; kwChange comes back here with each change of the text.
        if (ui_->mode2->isChecked()) ui_->tlnext->setEnabled(!ui_->kw->text().isEmpty());
        ui_->dt->setEnabled(ui_->mode3->isChecked());
        ui_->tlprev->setEnabled(true);
    } else {
        // Off until the answer has been handled; next and back are already off from the top of the
        // method.
        ui_->tlstorno->setEnabled(false);
        ui_->bar->setRange(0, 100);
        ui_->bar->setValue(0);
        ui_->bar->show();
        baruj.start();
        const std::string filter = GetFilterE();
        std::string url;
        if (ui_->mode2->isChecked()) {
            url = CatalogueSearchUrl(BaseUrl(), state_.LanguageId, filter, ui_->kw->text().toStdString());
        } else if (ui_->mode3->isChecked()) {
            const QDate since = ui_->dt->date();
            url = CatalogueSinceUrl(BaseUrl(), state_.LanguageId, filter, since.year(), since.month(), since.day());
        } else {
            // An empty category asks for the catalogue's top level.
            url = CatalogueCategoryUrl(BaseUrl(), state_.LanguageId, filter, "");
        }
        std::string answer;
        const bool answered = Request(url, answer);
        baruj.stop();
        CatalogueAnswer read;
        if (answered) read = ReadCatalogueAnswer(answer);
        if (answered && read.Error.empty()) {
            // The new entries arrive unchosen, so the count restarts at zero.
            SelectedCount = 0;
            refreshSelCnt();
            ui_->tlnext->setText(Qs(Text("finish")));
            if (Browsing()) {
                ui_->tv->clear();
            } else {
                ui_->list->clear();
                ui_->tlsellall->show();
            }
            AddEntries(nullptr, read.Entries);
        } else {
            // The user changes the search or tries again; what was listed before stays.
            ui_->lerr->setText(Qs(answered ? Text("xmldaterr") : RequestErrorText()));
            ui_->bar->hide();
            // The lines below then show step 2 again. The text in lerr stays there until the user
            // goes back, which clears it.
            page = 2;
            if (answered)
                ShowMessageDialog(state_, iui_, Text("xmldaterr") + "\r\r" + read.Error, MsgDlgType::Error,
                                  {MsgDlgBtn::OK});
        }
        ui_->tladd->show();
        ui_->tlstorno->setEnabled(true);
        ui_->tlnext->setEnabled(true);
        ui_->tlprev->setEnabled(true);
    }

    const std::string step = std::to_string(page);
    ui_->tit1->setText(Qs(Text("wizard" + step + "t")));
    ui_->tit2->setText(Qs(Text("wizard" + step + "d")));
    // Steps count from 1, the notebook from 0: step 3 is index 2.
    ui_->notebook->setCurrentIndex(page - 1);
    if (page == 2) {
        if (ui_->mode2->isChecked()) ui_->kw->setFocus();
        else if (ui_->mode3->isChecked()) ui_->dt->setFocus();
    } else if (page == 3) {
        ui_->results->setCurrentIndex(Browsing() ? 0 : 1);
    }
    CurrentStep = page;
}

void Tfonlinecat::tlnextClick()
{
    if (CurrentStep == 3) {
        // FormActivate offers this day as the date at the next showing.
        WriteOtherValue(registry_, "LastCatGet", std::to_string(tw::DateToDays(clock_.Now())));
        // Closing clears neither the tree nor the list, so the chosen feeds can still be read from
        // them.
        accept();
        return;
    }
    SetPage(CurrentStep + 1);
}

void Tfonlinecat::tlprevClick()
{
    ui_->lerr->clear();
    SetPage(CurrentStep - 1);
}

void Tfonlinecat::tlstornoClick()
{
    reject();
}

void Tfonlinecat::kwChange()
{
    // Only the second step holds the ways and the keyword; showing the third again would ask
    // the catalogue again.
    if (CurrentStep == 2) SetPage(2);
}

// ---------------------------------------------------------------------------------------------
// Requests

bool Tfonlinecat::Request(const std::string& url, std::string& answer)
{
    // Cleared first, so an early return reports status 0 and not that of an earlier request.
    requestStatus_ = 0;
    answer.clear();
    // A build without the catalogue sends nothing.
    if (BaseUrl().empty()) return false;
    task_.Settings = HttpSettingsOf(state_.SettingsSnapshot());
    HttpTaskRequest request;
    request.Url = url;
    request.MaxBytes = MaxCatalogueAnswerBytes;
    HttpTaskResult result = task_.Run(request, this);
    requestStatus_ = result.Status;
    // ErrorFlag decides about success; the status is kept above in either case for
    // RequestErrorText.
    if (result.ErrorFlag != 0) return false;
    answer = std::move(result.Content);
    return true;
}

void Tfonlinecat::barujTimer()
{
    // The bar never fills: its scale stretches as the wait goes on.
    QProgressBar* bar = ui_->bar;
    // From 0 of 100 the eleventh tick gives 55, which becomes 110 of 200, the same share. The
    // ninth tick after that passes 150 and becomes 760 of 1000, and past 900 the bar goes on from
    // 90005 of 100000. Each change of scale keeps the bar near its place and makes the following
    // steps look smaller.
    int position = bar->value() + 5;
    int maximum = bar->maximum();
    if (maximum == 100 && position > 50) {
        maximum = 200;
        position = 110;
    } else if (maximum == 200 && position > 150) {
        maximum = 1000;
        position = 760;
    } else if (maximum == 1000 && position > 900) {
        maximum = 100000;
        position = 90005;
    }
    bar->setRange(0, maximum);
    // QProgressBar ignores a value outside its range, so the position is cut to the maximum.
    bar->setValue(std::min(position, maximum));
}

// ---------------------------------------------------------------------------------------------
// The language filter

bool Tfonlinecat::lngDropDown()
{
    // More than the one no-filter item means the languages are loaded and the box may open.
    // Otherwise loadlngTimer fetches them and opens the list itself. A catalogue that names no
    // language leaves one item, so the next opening asks again.
    if (ui_->lng->count() > 1) return true;
    ui_->lng->repaint();
    loadlng.start();
    return false;
}

void Tfonlinecat::loadlngTimer()
{
    loadlng.stop();
    ui_->lng->clear();
    // Disabled during the request, so the user cannot open the box a second time meanwhile.
    ui_->lng->setEnabled(false);
    ui_->filtri->show();
    // Emptied together with the box, because the two are read by the same index.
    codes_.clear();
    std::string answer;
    const bool answered = Request(CatalogueLanguagesUrl(BaseUrl(), state_.LanguageId), answer);
    const std::optional<std::vector<CatalogueLanguage>> languages =
        answered ? ReadCatalogueLanguages(answer) : std::nullopt;
    ui_->filtri->hide();
    if (!languages) {
        // The filter stays off for the rest of the run.
        ShowMessageDialog(state_, iui_, Text("filtnotavail"), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }
    ui_->lng->addItem(Qs(Text("nofilt")).toLower());
    codes_.emplace_back();
    for (const CatalogueLanguage& language : *languages) {
        ui_->lng->addItem(ShownLine(language.Name));
        codes_.push_back(language.Code);
    }
    ui_->lng->setEnabled(true);
    ui_->lng->setCurrentIndex(0);
    // The dialog may have been closed during the request, and the popup must not open without it.
    if (isVisible()) ui_->lng->showPopup();
}

std::string Tfonlinecat::GetFilterE() const
{
    const int chosen = ui_->lng->currentIndex();
    if (ui_->lng->count() == 0 || chosen <= 0 || static_cast<size_t>(chosen) >= codes_.size()) return {};
    // Item 2 of the box reads codes_[2], the second language, as the no-filter item takes index 0.
    return CatalogueFilter(codes_[static_cast<size_t>(chosen)]);
}

// ---------------------------------------------------------------------------------------------
// The tree and the list

bool Tfonlinecat::AddXMLToTV(QTreeWidgetItem* parent, const std::string& answer)
{
    const CatalogueAnswer read = ReadCatalogueAnswer(answer);
    // An unreadable answer adds nothing to the tree; the box shows the reader's own error text.
    if (!read.Error.empty()) {
        ShowMessageDialog(state_, iui_, Text("xmldaterr") + "\r\r" + read.Error, MsgDlgType::Error, {MsgDlgBtn::OK});
        return false;
    }
    AddEntries(parent, read.Entries);
    return true;
}

void Tfonlinecat::SetPicture(QTreeWidgetItem* node, int picture)
{
    node->setData(0, PictureRole, picture);
    node->setIcon(0, PictureIcon(picture));
}

void Tfonlinecat::AddEntries(QTreeWidgetItem* parent, const std::vector<CatalogueEntry>& entries)
{
    const bool browsing = Browsing();
    // Filling in a row raises itemChanged again and again; without the block ListRowChanged would
    // run each time.
    const QSignalBlocker quiet(ui_->list);
    for (const CatalogueEntry& entry : entries) {
        if (browsing) {
            auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(ui_->tv);
            node->setText(0, Qs(entry.Title));
            node->setData(0, DataRole, Qs(entry.Data));
            if (entry.Type == CatalogueEntry::Kind::Category) {
                SetPicture(node, PictureCategory);
                // Stands in for the category's contents until it is first expanded.
                auto* placeholder = new QTreeWidgetItem(node);
                placeholder->setText(0, Qs(Text("moload") + "..."));
                SetPicture(placeholder, PicturePlaceholder);
            } else {
                SetPicture(node, PictureFeed);
            }
        } else if (entry.Type == CatalogueEntry::Kind::Feed) {
            // The flat list takes feeds only; a category in a search answer is passed over.
            auto* row = new QTreeWidgetItem(ui_->list);
            row->setText(0, Qs(entry.Title));
            row->setText(1, Qs(entry.Data));
            row->setText(2, Qs(entry.Group));
            row->setFlags((row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
            row->setCheckState(0, Qt::Unchecked);
            row->setForeground(1, QColor(128, 128, 128));
        }
    }
}

void Tfonlinecat::tvExpanded(QTreeWidgetItem* node)
{
    // Only a category still holding its placeholder is fetched. The childCount test comes first
    // because child(0) is null on an empty node.
    if (!node || node->childCount() == 0 || PictureOf(node->child(0)) != PicturePlaceholder) return;
    // Asked once: a category that fails stays empty.
    delete node->takeChild(0);
    std::string answer;
    if (Request(CatalogueCategoryUrl(BaseUrl(), state_.LanguageId, GetFilterE(), node->data(0, DataRole).toString().toStdString()),
                answer)) {
        AddXMLToTV(node, answer);
    } else {
        ShowMessageDialog(state_, iui_, RequestErrorText(), MsgDlgType::Warning, {MsgDlgBtn::OK});
    }
}

// Toggles a feed between its two pictures. The picture itself records the choice and SelectedCount
// follows it; a category or a placeholder changes nothing.
void Tfonlinecat::tvClick(QTreeWidgetItem* node)
{
    if (!node) return;
    const int picture = PictureOf(node);
    if (picture == PictureFeed) {
        SetPicture(node, PictureChosenFeed);
        ++SelectedCount;
    } else if (picture == PictureChosenFeed) {
        SetPicture(node, PictureFeed);
        --SelectedCount;
    } else {
        return;
    }
    refreshSelCnt();
}

void Tfonlinecat::refreshSelCnt()
{
    ui_->scnt->setText(Qs(Text("cntofsel") + ": " + std::to_string(SelectedCount)));
}

void Tfonlinecat::ListRowChanged(QTreeWidgetItem* row)
{
    // Checked rows stand out in bold.
    const bool checked = row->checkState(0) == Qt::Checked;
    QFont font = ui_->list->font();
    font.setBold(checked);
    // setFont raises itemChanged again, which would call this handler from within itself.
    const QSignalBlocker quiet(ui_->list);
    for (int column = 0; column < 3; ++column) row->setFont(column, font);
}

void Tfonlinecat::CheckSelectedRows(bool checked)
{
    // Goes by the highlighted rows, not the checked ones. A changed mark raises itemChanged, so
    // ListRowChanged adjusts the font.
    for (QTreeWidgetItem* row : ui_->list->selectedItems()) row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void Tfonlinecat::tlsellallClick()
{
    for (int index = 0; index < ui_->list->topLevelItemCount(); ++index)
        ui_->list->topLevelItem(index)->setCheckState(0, Qt::Checked);
}

void Tfonlinecat::Oznait1Click()
{
    CheckSelectedRows(true);
}

void Tfonlinecat::Zruitoznaen1Click()
{
    CheckSelectedRows(false);
}

// ---------------------------------------------------------------------------------------------
// The catalogue's web site

void Tfonlinecat::Label3Click()
{
    // Without a handler or a catalogue address the click does nothing.
    if (OpenAddress && !BaseUrl().empty()) OpenAddress(BaseUrl());
}

void Tfonlinecat::tladdClick()
{
    if (OpenAddress && !BaseUrl().empty()) OpenAddress(BaseUrl());
}

bool Tfonlinecat::eventFilter(QObject* watched, QEvent* event)
{
    // Space on the tree counts as a click on the current item. Returning true keeps the key from
    // the tree's own handling, and tvClick accepts a null item when there is no current one.
    if (watched == ui_->tv && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        tvClick(ui_->tv->currentItem());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tidewell
