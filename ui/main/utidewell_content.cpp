// The content view: what the window shows for a tree node (the home page, the list page, the
// info panel), the current item in the detail area with its three pages, the web views and their
// progress bars, the URL box, the home page's "tidewell:" commands and the feeds' item actions.
#include "ui/main/utidewell.h"

#include "reader/PreviewQueue.h"
#include "reader/uPreviewControl.h"
#include "reader/udm.h"
#include "reader/uthreads.h"
#include "ui/ClickFilter.h"
#include "ui/DescriptionView.h"
#include "ui/main/FeedTree.h"
#include "ui/ports/Icons.h"
#include "ui/main/NewsListModel.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"
#include "ui_utidewell.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace tidewell {

namespace {

bool HasHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A page whose navigation requests pass one test first.
class ContentPage : public QWebEnginePage {
public:
    using Test = std::function<bool(ContentPage& page, const QUrl& url)>;
    ContentPage(QWebEngineProfile* profile, QObject* parent, Test test)
        : QWebEnginePage(profile, parent), test_(std::move(test))
    {
    }

    // Where a link meant for a new window goes: null leaves such links alone.
    std::function<void(const QUrl&)> OpenNew;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return test_(*this, url); }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        if (!OpenNew) return nullptr;
        // A page of the moment that hands its first address on and goes.
        auto* catcher = new ContentPage(profile(), this, [open = OpenNew](ContentPage& page, const QUrl& url) {
            open(url);
            page.deleteLater();
            return false;
        });
        return catcher;
    }

private:
    Test test_;
};

// The program's own scheme is one the web engine handles itself, so a link to it is an ordinary
// navigation that the page sees and cancels (an unhandled scheme would go to the desktop's
// launcher instead, which waits for a user gesture). Anything that still asks for such an address,
// an image for instance, is refused.
class CommandSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

QVBoxLayout* PageLayout(QWidget* page)
{
    if (auto* layout = qobject_cast<QVBoxLayout*>(page->layout())) return layout;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

void Tftidewell::ConnectContent()
{
    // A view of plain text lays out only the paragraphs it shows: a whole article shows at once.
    descrMemo_ = new DescriptionView(ui_->tspopis);
    descrMemo_->setObjectName(QStringLiteral("descr_memo"));
    PageLayout(ui_->tspopis)->addWidget(descrMemo_);

    for (auto [name, page] : {std::pair{"pbar", ui_->tsnahled}, std::pair{"ibar", ui_->tsorig}}) {
        auto* bar = new QProgressBar(page);
        bar->setObjectName(QString::fromLatin1(name));
        bar->setMaximumHeight(6);
        bar->setTextVisible(false);
        bar->hide();
        PageLayout(page)->addWidget(bar);
    }
    connect(ui_->swdetail, &QTabWidget::currentChanged, this, [this] {
        ShownDetailLink.clear();
        a_showdetailExecute();
    });

    // The info panel's own template is markup; every value in it is escaped. The header and the
    // item's labels show values as plain text, each on one line elided to its room.
    ui_->idata->setTextFormat(Qt::RichText);
    // A long word in the panel is clipped rather than widening the left panel.
    ui_->idata->setMinimumWidth(1);
    for (QLabel* label : {ui_->hd, ui_->lb_title, ui_->lb_src, ui_->lb_author, ui_->lb_folder, ui_->lb_url})
        MakeValueLabel(label);
    ui_->idata->setOpenExternalLinks(false);
    connect(ui_->idata, &QLabel::linkActivated, this, &Tftidewell::infoLinkActivated);
    ui_->idata->installEventFilter(this);

    WatchClicks(ui_->Panel7, [this] { ui_->msg_header->setVisible(!ui_->msg_header->isVisible()); });
    for (QLabel* label : {ui_->lb_title, ui_->lb_url}) {
        label->setCursor(Qt::PointingHandCursor);
        WatchClicks(label, [this] { OpenDetailLink(); });
    }

    ui_->spec_url->setInsertPolicy(QComboBox::NoInsert);
    ui_->spec_url->setMaxCount(20);
    connect(ui_->spec_url->lineEdit(), &QLineEdit::returnPressed, this, &Tftidewell::a_gourlExecute);

    autoread.setSingleShot(true);
    autoread.setInterval(800);
    connect(&autoread, &QTimer::timeout, this, &Tftidewell::autoreadTimer);

    popinfo_ = Menu(QStringLiteral("popinfo"));
    MakeHeaderPictures();
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_sw1", &Tftidewell::a_sw1Execute},       {"a_sw2", &Tftidewell::a_sw2Execute},
        {"a_sw3", &Tftidewell::a_sw3Execute},       {"a_gourl", &Tftidewell::a_gourlExecute},
        {"a_action", &Tftidewell::a_actionExecute}, {"a_action2", &Tftidewell::a_action2Execute},
    };
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    ClearMessageDetail();
}

// The header's picture stands left of its caption; the info panel's corner holds the feed's
// picture and its menu button beside the close button.
void Tftidewell::MakeHeaderPictures()
{
    hdImage_ = new QLabel(ui_->hd);
    hdImage_->setObjectName(QStringLiteral("hdimage"));
    hdImage_->setFixedSize(PictureSize, PictureSize);
    auto* header = new QHBoxLayout(ui_->hd);
    header->setContentsMargins(ui_->hd->indent(), 0, 0, 0);
    header->addWidget(hdImage_);
    header->addStretch();
    headerIndent_ = ui_->hd->indent();

    auto* corner = new QWidget(ui_->info_panel);
    corner->setObjectName(QStringLiteral("info_buttons"));
    infoButtons_ = corner;
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    infoImage_ = new QLabel(corner);
    infoImage_->setObjectName(QStringLiteral("info_image"));
    infoImage_->setFixedSize(PictureSize, PictureSize);
    infoMenuButton_ = new QToolButton(corner);
    infoMenuButton_->setObjectName(QStringLiteral("info_menu"));
    infoMenuButton_->setArrowType(Qt::DownArrow);
    infoMenuButton_->setAutoRaise(true);
    infoMenuButton_->hide();
    connect(infoMenuButton_, &QToolButton::clicked, this, &Tftidewell::info_panelRightButton2Click);
    auto* grid = qobject_cast<QGridLayout*>(ui_->info_panel->layout());
    grid->removeWidget(ui_->info_close);
    ui_->info_close->setParent(corner);
    row->addWidget(infoImage_);
    row->addWidget(infoMenuButton_);
    row->addWidget(ui_->info_close);
    grid->addWidget(corner, 0, 1, Qt::AlignRight | Qt::AlignTop);
    corner->raise();
    SetHeaderPicture(-1, {});
    SetInfoPicture(false);
}

void Tftidewell::SetHeaderPicture(int32_t picture, const std::string& key)
{
    const QIcon icon = picture < 0 ? QIcon() : Tree().Icons.Picture(picture, key);
    hdImage_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(PictureSize, PictureSize));
    hdImage_->setVisible(!icon.isNull());
    ui_->hd->setIndent(icon.isNull() ? headerIndent_ : headerIndent_ + PictureSize + headerIndent_);
}

void Tftidewell::SetInfoPicture(bool feedActive)
{
    const QIcon icon = feedActive ? ProgramIcon(FixedPictureName(PictureActive)) : QIcon();
    infoImage_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(PictureSize, PictureSize));
    infoImage_->setToolTip(feedActive ? Qs(Text("active")) : QString());
}

void Tftidewell::info_panelRightButton2Click()
{
    popinfo_->popup(infoMenuButton_->mapToGlobal(QPoint(0, infoMenuButton_->height())));
}

// ---------------------------------------------------------------------------------------------
// The web views: made when first needed (the web engine starts its processes then), off the
// record; local pages read no other files and nothing remote.

QWebEngineProfile* Tftidewell::WebProfile()
{
    if (!webProfile_) {
        webProfile_ = new QWebEngineProfile(this);
        QWebEngineSettings* settings = webProfile_->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        webProfile_->installUrlSchemeHandler("tidewell", new CommandSchemeHandler(webProfile_));
    }
    return webProfile_;
}

QWebEngineView* Tftidewell::MakeBrowser(const char* name, QWidget* page, bool homePage)
{
    WebProfile();
    auto* view = new QWebEngineView(page);
    view->setObjectName(QString::fromLatin1(name));
    ContentPage::Test test = [this, homePage](ContentPage& shown, const QUrl& url) {
        const std::optional<TidewellCommand> command = ParseTidewellCommand(url.toString().toStdString());
        if (!command) return true;
        // A command acts only from the generated home page; anywhere else it does nothing.
        if (homePage && shown.url().isLocalFile() &&
            QFileInfo(shown.url().toLocalFile()) == QFileInfo(HomePageFile())) {
            QTimer::singleShot(0, this, [this, command = *command] { RunTidewellCommand(command); });
        }
        return false;
    };
    auto* content = new ContentPage(webProfile_, view, std::move(test));
    if (homePage)
        content->OpenNew = [this](const QUrl& url) {
            if (!IsOpenableScheme(url.toString().toStdString())) return;
            OpenURL(state_, UrlSpawner(), *this, url.toString().toStdString());
        };
    view->setPage(content);
    PageLayout(page)->insertWidget(0, view);
    QProgressBar* bar = findChild<QProgressBar*>(homePage || page == ui_->tsnahled ? QStringLiteral("pbar")
                                                                                    : QStringLiteral("ibar"));
    connect(view, &QWebEngineView::loadProgress, this, [bar](int progress) {
        bar->setMaximum(100);
        bar->setValue(progress);
        bar->setVisible(progress > 0 && progress < 100);
    });
    connect(view, &QWebEngineView::loadFinished, bar, &QWidget::hide);
    return view;
}

QWebEngineView* Tftidewell::mainbrowser()
{
    if (!mainbrowser_) {
        mainbrowser_ = MakeBrowser("mainbrowser", ui_->ntbpage1, true);
        mainbrowser_->setContextMenuPolicy(Qt::NoContextMenu);
        mainbrowser_->page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    }
    return mainbrowser_;
}

QWebEngineView* Tftidewell::browser_prev()
{
    if (!browserPrev_) browserPrev_ = MakeBrowser("browser_prev", ui_->tsnahled, false);
    return browserPrev_;
}

QWebEngineView* Tftidewell::ibrowser()
{
    if (!ibrowser_) ibrowser_ = MakeBrowser("ibrowser", ui_->tsorig, false);
    return ibrowser_;
}

ISpawner& Tftidewell::UrlSpawner()
{
    static SystemSpawner system;
    return Spawner ? *Spawner : system;
}

QString Tftidewell::HomePageFile() const
{
    if (state_.KeepsNothing)
        return pageFolder_ && pageFolder_->isValid() ? pageFolder_->filePath(QStringLiteral("temp_genhome.html"))
                                                     : QString();
    return Qs(state_.DataDir) + QStringLiteral("temp_genhome.html");
}

void Tftidewell::ShowHomePage()
{
    if (!dm_ || HomePageFile().isEmpty()) return;
    try {
        const std::string templatePath = appDir_.toStdString() + "home/home2" + Text("languageid") + ".html";
        const HomePageSources sources{state_, clock_, *log_, *dm_};
        ExpandTemplateFile(sources, templatePath, HomePageFile().toStdString());
        if (!QFile::exists(HomePageFile())) return;
        QUrl url = QUrl::fromLocalFile(HomePageFile());
        url.setQuery(QStringLiteral("tstamp=") + Qs(NowStamp(clock_)));
        mainbrowser()->load(url);
    } catch (const std::exception&) {
        // The page stays as it was.
    }
}

// ---------------------------------------------------------------------------------------------
// Nodes

void Tftidewell::ShowNode(const std::string& caption)
{
    // A renamed node is shown again under its new caption.
    NodeView node;
    if (const TreeNode* focused = FocusedTreeNode()) {
        node = NodeView{focused->Data.Kind, focused->Data.Key, caption, focused->Data.Total, focused->Data.Unread,
                        focused->Data.SelectedIndex};
    }
    ShowNodeView(node);
}

void Tftidewell::ShowNodeView(const NodeView& node)
{
    if (node.Kind == 0) {
        ui_->ntb->setCurrentIndex(0);
        return;
    }
    CurrentFeedUrl.clear();
    bool showInfo = false;
    bool feedShown = false;
    if (node.Kind == 7) {
        if (const int32_t feedId = FeedIdOfKey(node.Key); feedId > 0) {
            feedShown = ShowFeedInfo(feedId);
            showInfo = true;
        }
    }
    // Hidden only when no feed shows: hiding and showing again lays the info panel out twice.
    if (!feedShown) {
        infoFeed_.reset();
        SetInfoPicture(false);
        infoMenuButton_->hide();
    }
    if (node.Kind != 7 && node.Total == 0) {
        std::string info;
        if (node.Key == "O" && dm_) {
            info = "<b>" + std::string(AppName) + " " + std::string(AppVersion) + "</b><hr><br>" +
                   HtmlEncode(Text("totalmsgs")) + ": " +
                   std::to_string(dm_->CountRows(CountTable::fdata, CountCondition::None)) + "<br>" +
                   HtmlEncode(Text("unreaded")) + ": " +
                   std::to_string(dm_->CountRows(CountTable::fdata, CountCondition::Unread)) + "<br>-<br>" +
                   HtmlEncode(Text("totalfeeds")) + ": " +
                   std::to_string(dm_->CountRows(CountTable::feeds, CountCondition::None)) + "<br>" +
                   HtmlEncode(Text("totalfolders")) + ": " +
                   std::to_string(dm_->CountRows(CountTable::cats, CountCondition::None));
        } else {
            info = EmptyNodeInfo(state_.Texts, node.Caption);
        }
        ui_->idata->setText(Qs(info));
        ui_->idata->setToolTip({});
        showInfo = true;
    }
    // The picture first: its indent narrows the caption's room.
    SetHeaderPicture(node.Image, node.Key);
    int targetPage = 2;
    if (node.Key == "O") {
        targetPage = 1;
        ShowHomePage();
    }
    int32_t position = 0;
    if (dm_) {
        if (node.Kind == 7)
            dm_->GetFeedListPos(FeedIdOfKey(node.Key), position);
        else if (node.Kind == 8 || (node.Key.size() == 1 && std::string_view("FVMAL").find(node.Key[0]) != std::string_view::npos))
            dm_->GetFolderListPos(node.Key, position);
    }
    ui_->idata->setVisible(showInfo);
    ShowNodeTitles(node);
    if (ui_->spec_url->count() != UrlHistory.size()) {
        const QString typed = ui_->spec_url->currentText();
        ui_->spec_url->clear();
        ui_->spec_url->addItems(UrlHistory);
        ui_->spec_url->setEditText(typed);
    }
    state_.CurrentNodeKey = node.Key;
    ApplyListFilter(node.Key, position);
    if (ui_->ntb->currentIndex() != targetPage) ui_->ntb->setCurrentIndex(targetPage);
}

void Tftidewell::ShowNodeTitles(const NodeView& node)
{
    std::string prefix;
    if (node.Kind == 6 || node.Kind == 8) prefix = Text("folder") + ": ";
    if (node.Kind == 7) prefix = Text("feed") + ": ";
    SetValueText(ui_->hd, Qs(prefix) + ShownLine(node.Caption));
    // The title names what is shown: the home page the program, a feed or folder itself; the
    // items shown in a folder's list do not change it.
    if (node.Key == "O") {
        setWindowTitle(Qs(std::string(AppName) + " " + std::string(AppVersion)));
    } else {
        std::string name = node.Kind == 7 && dm_ ? dm_->GetFeedTitle(FeedIdOfKey(node.Key)) : std::string();
        if (name.empty()) name = node.Caption;
        SetValueTitle(this, ShownLine(name), QStringLiteral(" - ") + Qs(std::string(AppName)));
    }
}

bool Tftidewell::ShowFeedInfo(int32_t feedId)
{
    if (!dm_) return false;
    FeedInfo feed;
    if (!dm_->ReadFeedInfo(feedId, feed)) return false;
    InfoValues values;
    if (feed.FolderKey == "F" || feed.FolderKey == "TOP")
        values.FolderTitle = Text("root_folder");
    else if (const int32_t folder = FolderNumberOfKey(feed.FolderKey); folder > 0)
        values.FolderTitle = dm_->GetFolderTitle(folder);
    bool isToday = false;
    values.LastGet = FormatStamp(state_, clock_, feed.LastGet, true, isToday);
    // A feed never fetched counts as fetched well.
    values.LastResult = LastResultText(state_, feed.LastResult.empty() ? 0 : std::atoi(feed.LastResult.c_str()));
    const std::string hint = feed.Description + "\r\r" + feed.Link;
    ui_->idata->setToolTip(PlainHint(ShownText(hint, ShownHintBytes).trimmed()));
    ui_->spec_url->setEditText(Qs(feed.Link));
    CurrentFeedUrl = feed.Url;
    if (QString::fromStdString(CurrentFeedUrl).startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        CurrentFeedUrl.erase(0, 7);
    ui_->idata->setVisible(true);
    infoMenuButton_->show();
    SetInfoPicture(feed.Active == "Y");
    infoFeed_ = InfoFeed{std::move(feed), std::move(values)};
    FillFeedInfo();
    return true;
}

void Tftidewell::FillFeedInfo()
{
    // The title stands on the first line, beside the buttons over the panel's corner: it is
    // elided to the room they leave instead of running on under them. A hidden panel has no room
    // yet; it is filled again when shown.
    FeedInfo feed = infoFeed_->Feed;
    if (ui_->idata->isVisible()) {
        QFont bold = ui_->idata->font();
        bold.setBold(true);
        const int room = ui_->idata->contentsRect().width() - infoButtons_->sizeHint().width();
        feed.Title =
            QFontMetrics(bold).elidedText(ShownLine(feed.Title), Qt::ElideRight, std::max(room, 0)).toStdString();
    }
    // The template's own markup is made fit for the label before the escaped values go in.
    ui_->idata->setText(Qs(FillInfoTemplate(InfoRichText(Text("infotemplate")), feed, infoFeed_->Values)));
}

void Tftidewell::infoLinkActivated(const QString& link)
{
    if (link.contains(QLatin1String("://")) || link.contains(QLatin1String("mailto:"))) {
        OpenURL(state_, UrlSpawner(), *this, link.toStdString());
    } else if (link == QLatin1String("gocat")) {
        Action(QStringLiteral("a_locatefolder"))->trigger();
    }
}

// ---------------------------------------------------------------------------------------------
// The detail area

void Tftidewell::a_showdetailExecute()
{
    // The home page stands over the list of every item, which nobody sees there: none of its items
    // is shown, fetched for the preview or read.
    const bool listShown = state_.CurrentNodeKey != "O";
    const ListRow* row =
        listShown && listModel_->Rows() > 0 && state_.Started ? listModel_->Row(CurrentListRow()) : nullptr;
    if (row != nullptr && dm_) {
        const std::string& key = state_.CurrentNodeKey;
        if (!key.empty() && key[0] == 'R') {
            dm_->SetFeedListPos(FeedIdOfKey(key), row->Id);
        } else if (!key.empty() && (key[0] == 'F' || key == "V" || key == "M" || key == "A" || key == "L")) {
            dm_->SetFolderListPos(FirstField(key, ';'), row->Id);
            ShowFeedInfo(row->FeedId);
        }
        ShowMessageDetail();
        autoread.start();
    } else {
        // An item shown before is no longer: it is not read after all.
        autoread.stop();
        ClearMessageDetail();
    }
    UpdateActionStates();
}

void Tftidewell::ShowMessageDetail()
{
    const ListRow* row = listModel_->Row(CurrentListRow());
    if (row == nullptr || !dm_) {
        ClearMessageDetail();
        return;
    }
    const auto show = [](QLabel* label, const std::string& value, bool hint) {
        SetValueText(label, ShownLine(value));
        if (hint) label->setToolTip(PlainHint(std::string_view(value)));
    };
    show(ui_->lb_src, dm_->GetFeedTitle(row->FeedId), true);
    show(ui_->lb_title, row->Title, false);
    show(ui_->lb_author, row->Author, true);
    if (const std::optional<std::string> folder = ItemFolderCaption(*dm_, state_.Texts, row->TreeId))
        show(ui_->lb_folder, *folder, true);
    show(ui_->lb_url, URLDecode(row->Link).value_or(row->Link), false);
    state_.CurrentItemLink = row->Link;
    // Only the part the view can show is read: its bound and room for the category's marker. A
    // description past the bound says where the rest is.
    if (const std::optional<std::string> start = listModel_->DescriptionStart(CurrentListRow(), ShownDescriptionBytes + 16))
        static_cast<DescriptionView*>(descrMemo_)
            ->ShowDescription(DescriptionText(*start), ShownDescriptionBytes, Qs(Text("descrcut")));
    Action(QStringLiteral("a_open"))->setEnabled(true);
    Action(QStringLiteral("a_openweb"))->setEnabled(true);

    QWidget* page = ui_->swdetail->currentWidget();
    if (page == ui_->tsorig && row->Link != ShownDetailLink) {
        const QUrl url(Qs(row->Link));
        ibrowser()->load(HasHttpScheme(url) ? url : QUrl(QStringLiteral("about:blank")));
        ShownDetailLink = row->Link;
    } else if (page == ui_->tsnahled && row->Link != ShownDetailLink) {
        // A stored preview shows at once; a new one waits for the preview queue.
        if (PreviewExists(state_, row->Id)) {
            QUrl url = QUrl::fromLocalFile(Qs(PreviewFile(state_, row->Id)));
            url.setFragment(QStringLiteral("focus"));
            browser_prev()->load(url);
        } else {
            ShowPreviewOnPage(row->Id, row->Link, row->Title);
        }
        ShownDetailLink = row->Link;
    }
}

void Tftidewell::ClearMessageDetail()
{
    for (QLabel* label : {ui_->lb_src, ui_->lb_title, ui_->lb_author, ui_->lb_folder, ui_->lb_url}) {
        SetValueText(label, {});
        label->setToolTip({});
    }
    if (descrMemo_) static_cast<DescriptionView*>(descrMemo_)->ClearDescription();
    for (QWebEngineView* view : {ibrowser_, browserPrev_})
        if (view && view->url() != QUrl(QStringLiteral("about:blank"))) view->load(QUrl(QStringLiteral("about:blank")));
    Action(QStringLiteral("a_open"))->setEnabled(false);
    Action(QStringLiteral("a_openweb"))->setEnabled(false);
    ShownDetailLink.clear();
}

void Tftidewell::a_sw1Execute()
{
    // A change of page shows the item by itself (swdetail's handler).
    if (ui_->swdetail->currentWidget() == ui_->tspopis)
        a_showdetailExecute();
    else
        ui_->swdetail->setCurrentWidget(ui_->tspopis);
}

void Tftidewell::a_sw2Execute()
{
    // A change of page shows the item by itself (swdetail's handler).
    if (ui_->swdetail->currentWidget() == ui_->tsnahled)
        a_showdetailExecute();
    else
        ui_->swdetail->setCurrentWidget(ui_->tsnahled);
}

void Tftidewell::a_sw3Execute()
{
    // A change of page shows the item by itself (swdetail's handler).
    if (ui_->swdetail->currentWidget() == ui_->tsorig)
        a_showdetailExecute();
    else
        ui_->swdetail->setCurrentWidget(ui_->tsorig);
}

void Tftidewell::OpenDetailLink()
{
    if (ValueText(ui_->lb_url).isEmpty()) return;
    OpenURL(state_, UrlSpawner(), *this, state_.CurrentItemLink);
}

// ---------------------------------------------------------------------------------------------
// The URL box

void Tftidewell::a_gourlExecute()
{
    const QString typed = ui_->spec_url->currentText().trimmed();
    if (typed.isEmpty()) return;
    std::vector<std::string> history;
    for (const QString& line : UrlHistory) history.push_back(line.toStdString());
    AddUrlHistory(history, typed.toStdString());
    UrlHistory.clear();
    for (const std::string& line : history) UrlHistory.push_back(Qs(line));
    {
        const QSignalBlocker block(ui_->spec_url);
        ui_->spec_url->clear();
        ui_->spec_url->addItems(UrlHistory);
        ui_->spec_url->setEditText(typed);
    }
    OpenURL(state_, UrlSpawner(), *this, UrlBoxAddress(typed.toStdString()));
}

// ---------------------------------------------------------------------------------------------
// Home page commands and item actions

void Tftidewell::RunTidewellCommand(const TidewellCommand& command)
{
    static constexpr std::pair<std::string_view, const char*> Plain[] = {
        {"gohome", "a_home"},          {"golistnew", "a_global"},      {"goactivefeeds", "a_active"},
        {"gomarked", "a_marked"},      {"gofavs", "a_fav"},            {"gosearch", "a_search"},
        {"goabout", "a_about"},        {"gochecknew", "a_refresh"},    {"gosetupreader", "a_setup"},
        {"gosetupfilter", "a_setfilter"}, {"gocatalogue", "a_onlinecat"}, {"gomobileprof", "a_mobprof"},
        {"goreload", "a_reloadlist"},  {"goaddnew", "a_new"},          {"gofolders", "a_folders"},
    };
    for (const auto& [word, action] : Plain)
        if (command.Command == word) {
            if (QAction* a = Action(QString::fromLatin1(action)); a && a->isEnabled()) a->trigger();
            return;
        }
    const auto number = [&](size_t index) -> int32_t {
        if (index >= command.Params.size()) return 0;
        bool ok = false;
        const int32_t value = Qs(command.Params[index]).toInt(&ok);
        return ok ? value : 0;
    };
    if (command.Command == "doaction") {
        // Both ids must read as numbers; item 0 runs the feed's action without an item.
        bool feedOk = false, itemOk = false;
        const int32_t feedId = command.Params.size() > 0 ? Qs(command.Params[0]).toInt(&feedOk) : 0;
        const int32_t itemId = command.Params.size() > 1 ? Qs(command.Params[1]).toInt(&itemOk) : 0;
        if (feedOk && itemOk) RunFeedAction(true, true, itemId, feedId);
        return;
    }
    const bool toFeed = command.Command == "gotofeed" || command.Command == "gotosrc";
    const bool toFolder = command.Command == "gotocat" || command.Command == "gotofolder";
    if ((toFeed || toFolder) && number(0) > 0 && listModel_->Rows() > 0)
        LocateListNode((toFeed ? "R" : "F") + std::to_string(number(0)));
}

void Tftidewell::RunFeedAction(bool run, bool explicitIds, int32_t itemId, int32_t feedId)
{
    int32_t feed = 0;
    int32_t item = 0;
    if (explicitIds) {
        feed = feedId;
        item = itemId;
    } else {
        if (const std::optional<TreeNodeKeys> node = FocusedNode()) feed = FeedIdOfKey(node->Key);
        else feed = FeedIdOfKey(state_.CurrentNodeKey);
        if (const ListRow* row = listModel_->Row(CurrentListRow())) {
            item = row->Id;
            feed = row->FeedId;
        }
    }
    if (feed <= 0 || !dm_) return;
    if (!run) {
        ShowActionEditor(feed, item);
        return;
    }
    // Feeds beyond 500 have no assignment slot: they never hold an action.
    const int32_t action = HasSlot(feed) ? state_.FeedActions.Get(feed) : -1;
    if (action < 0 || action >= state_.ActionCount) {
        ShowActionEditor(feed, item);
        return;
    }
    RunItemAction(state_, *dm_, UrlSpawner(), *this, state_.ActionKinds[static_cast<size_t>(action)],
                  state_.ActionCommands[static_cast<size_t>(action)], feed, item);
}

void Tftidewell::a_actionExecute()
{
    RunFeedAction(false, false, 0, 0);
}

void Tftidewell::a_action2Execute()
{
    RunFeedAction(true, false, 0, 0);
}

} // namespace tidewell
