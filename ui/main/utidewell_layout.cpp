// The main window's layout: the top dock's bars, the panels and splitters, the status bar, the
// view state kept in the layout store, and the menus' pop-up handlers.
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "ui/main/Actions.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <charconv>
#include <utility>

namespace tidewell {

namespace {

QString Qv(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void AddToolbarItem(QToolBar* bar, Tftidewell& window, const ToolbarItemDef& def)
{
    const QString item = Qv(def.Item);
    if (item == QLatin1String("-")) {
        bar->addSeparator();
        return;
    }
    const QString name = item.section('>', 0, 0);
    QAction* action = window.Action(name);
    if (!action) return;
    bar->addAction(action);
    if (!item.contains('>')) return;
    // A split button: the action, and a menu of its kin.
    auto* menu = new QMenu(bar);
    for (const QString& part : item.section('>', 1).split(',')) {
        if (part == QLatin1String("-")) menu->addSeparator();
        else if (QAction* other = window.Action(part)) menu->addAction(other);
    }
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
        button->setMenu(menu);
        button->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

// A ";"-separated list of numbers; an entry that is no number or below -49 is none.
std::vector<std::optional<int>> NumberList(const std::string& text)
{
    std::vector<std::optional<int>> numbers;
    const QStringList parts = QString::fromStdString(text).split(';');
    for (const QString& part : parts) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok);
        numbers.push_back(ok && number >= -49 ? std::optional<int>(number) : std::nullopt);
    }
    return numbers;
}

} // namespace

void Tftidewell::SetupLayout()
{
    // The top dock: the main menu is a menu bar in a bar of its own, so it hides and moves as the
    // others do.
    for (size_t i = 0; i < std::size(ToolbarNames); ++i) {
        auto* bar = new QToolBar(QString::fromStdString(Text(ToolbarCaptionKeys[i])), this);
        bar->setObjectName(Qv(ToolbarNames[i]));
        bar->setFloatable(false);
        bar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(bar, &QWidget::customContextMenuRequested, this, [this, bar](const QPoint& at) {
            Menu(QStringLiteral("poptb"))->popup(bar->mapToGlobal(at));
        });
        bar->installEventFilter(this);
        bars_[i] = bar;
    }
    bars_[0]->addWidget(ui_->mainmenubar);
    ui_->mainmenubar->setNativeMenuBar(false);
    for (QToolBar* bar : bars_) {
        if (bar == bars_[0]) continue;
        bar->setIconSize(QSize(24, 24));
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    }
    auto* tbdetail = new QToolBar(ui_->btpanel);
    tbdetail->setObjectName(QStringLiteral("tbdetail"));
    tbdetail->setIconSize(QSize(16, 16));
    ui_->btpanel->layout()->addWidget(tbdetail);
    for (const ToolbarItemDef& def : ToolbarTable) {
        QToolBar* bar = def.Bar == "tbdetail" ? tbdetail : findChild<QToolBar*>(Qv(def.Bar));
        if (bar) AddToolbarItem(bar, *this, def);
    }
    ArrangeBars(std::vector<int>(ToolbarLines, ToolbarLines + 6), std::vector<int>(ToolbarOffsets, ToolbarOffsets + 6));

    // The bars' menu and the "Nástrojová lišta" submenu: one item per bar in each.
    for (const char* prefix : {"v", "vv"}) {
        QMenu* menu = Menu(QString::fromLatin1(prefix[1] ? "TBXSubmenuItem8" : "poptb"));
        for (size_t i = 0; i < std::size(ToolbarNames); ++i) {
            auto* item = menu->addAction(QString::fromStdString(Text(ToolbarCaptionKeys[i])));
            item->setObjectName(QString::fromLatin1(prefix) + Qv(ToolbarNames[i]));
            item->setCheckable(true);
            connect(item, &QAction::triggered, this, [this, i] { ToggleBar(i); });
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (size_t i = 0; i < std::size(ToolbarNames); ++i)
                if (QAction* item = menu->actions().value(static_cast<qsizetype>(menu->actions().size() - 6 + i)))
                    item->setChecked(bars_[i]->isVisible());
        });
    }

    // The header and the buttons beside it.
    QPalette header = ui_->hdbar->palette();
    header.setColor(QPalette::Window, QColor(0x1E, 0x64, 0xB1));
    header.setColor(QPalette::WindowText, Qt::white);
    ui_->hdbar->setPalette(header);
    ui_->hd->setPalette(header);
    connect(ui_->hd, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { Menu(QStringLiteral("popheader"))->popup(ui_->hd->mapToGlobal(at)); });
    const std::pair<QToolButton*, const char*> buttons[] = {
        {ui_->bt_gourl, "a_gourl"}, {ui_->bt_gocheck, "a_gocheck"}, {ui_->bt_listup, "a_listup"},
        {ui_->bt_listupun, "a_listupun"}, {ui_->bt_listdn, "a_listdn"}};
    for (const auto& [button, name] : buttons) button->setDefaultAction(Action(QString::fromLatin1(name)));
    for (QToolButton* button : {ui_->bt_gourl, ui_->bt_gocheck}) button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (QToolButton* button : {ui_->bt_listup, ui_->bt_listupun, ui_->bt_listdn}) {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
    }
    ui_->hdsplitter->setSizes({1000, 344});
    ui_->hdsplitter->setStretchFactor(0, 1);

    // The panels and their sizes at first.
    ui_->mainsplitter->setSizes({185, 557});
    ui_->mainsplitter->setStretchFactor(1, 1);
    ui_->sbinfo->setSizes({1000, 120});
    ui_->sbinfo->setStretchFactor(0, 1);
    ui_->listsplitter->setSizes({1000, 156});
    ui_->listsplitter->setStretchFactor(0, 1);
    QPalette info = ui_->idata->palette();
    info.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
    ui_->idata->setPalette(info);
    ui_->ntb->setCurrentIndex(0);
    // The text fills the panel's width; the close button stands over its corner.
    ui_->info_close->raise();
    connect(ui_->info_close, &QToolButton::clicked, this, &Tftidewell::info_panelRightButtonClick);
    connect(ui_->mainsplitter, &QSplitter::splitterMoved, this, [this] { StoreSize("left_panel", ui_->left_panel->width()); });
    connect(ui_->sbinfo, &QSplitter::splitterMoved, this, [this] { StoreSize("tree_panel", ui_->info_panel->height()); });
    connect(ui_->listsplitter, &QSplitter::splitterMoved, this,
            [this] { StoreSize("detail_panel", ui_->detail_panel->height()); });
    connect(ui_->hdsplitter, &QSplitter::splitterMoved, this, [this] { StoreSize("hd_panel", ui_->hd_panel->width()); });

    // The status bar's six panels.
    const std::pair<QWidget*, int> panels[] = {{ui_->stclock, 60}, {ui_->stcounts, 300}, {ui_->iauto, 22},
                                               {ui_->pbdownbox, 90}, {ui_->dpbox, 90}};
    for (const auto& [panel, width] : panels) {
        // Room for the panel's text in the user's font, and at least the width the design gives.
        panel->setFixedWidth(std::max(width, panel->sizeHint().width() + 6));
        statusBar()->addWidget(panel);
    }
    statusBar()->addWidget(new QWidget(statusBar()), 1);
    ui_->statuspanels->hide();
    ui_->dpbox->hide();

    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_setinfo", &Tftidewell::a_setinfoExecute}, {"a_tbdescr", &Tftidewell::a_tbdescrExecute},
        {"a_bigi", &Tftidewell::a_bigiExecute},       {"a_settbvis", &Tftidewell::a_settbvisExecute}};
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    connect(Menu(QStringLiteral("mnview")), &QMenu::aboutToShow, this, [this] {
        Action(QStringLiteral("a_setinfo"))->setChecked(ui_->info_panel->isVisible());
    });
    connect(Menu(QStringLiteral("popheader")), &QMenu::aboutToShow, this, &Tftidewell::popheaderPopup);
    connect(Menu(QStringLiteral("poptree")), &QMenu::aboutToShow, this, &Tftidewell::poptreePopup);

    resize(742, 602);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void Tftidewell::ApplyBarTexts()
{
    // After the language is chosen: the bars' captions and the buttons' own captions.
    for (size_t i = 0; i < std::size(ToolbarNames); ++i) {
        const QString caption = QString::fromStdString(Text(ToolbarCaptionKeys[i]));
        bars_[i]->setWindowTitle(caption);
        for (const char* menu : {"poptb", "TBXSubmenuItem8"})
            if (QAction* item = Menu(QString::fromLatin1(menu))->actions().value(
                    static_cast<qsizetype>(Menu(QString::fromLatin1(menu))->actions().size() - 6 + i)))
                item->setText(caption);
    }
    for (const ToolbarItemDef& def : ToolbarTable)
        if (!def.IconTextKey.empty())
            if (QAction* action = Action(Qv(def.Item).section('>', 0, 0)))
                action->setIconText(QString::fromStdString(Text(def.IconTextKey)));

    // Buttons that show a picture only get a name for screen readers.
    const QString more = QString::fromStdString(Text("morebuttons"));
    for (QToolBar* bar : bars_)
        if (auto* chevron = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
            chevron->setToolTip(more);
            chevron->setAccessibleName(more);
        }
    for (QToolButton* button : {ui_->bt_listup, ui_->bt_listupun, ui_->bt_listdn})
        button->setAccessibleName(button->defaultAction()->toolTip());
    infoMenuButton_->setAccessibleName(QString::fromStdString(Text("feedmenu")));
    // The address box's label stands in another panel, where a screen reader does not look.
    ui_->spec_url->setAccessibleName(ui_->Label1->text());
}

void Tftidewell::ArrangeBars(std::vector<int> lines, std::vector<int> offsets)
{
    std::vector<size_t> order(std::size(ToolbarNames));
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(lines[a], offsets[a]) < std::pair(lines[b], offsets[b]);
    });
    // Taking a bar out of the dock hides it: each keeps the visibility it had.
    std::array<bool, std::size(ToolbarNames)> visible{};
    for (size_t i = 0; i < visible.size(); ++i) {
        visible[i] = !bars_[i]->isHidden();
        removeToolBarBreak(bars_[i]);
        removeToolBar(bars_[i]);
    }
    for (size_t n = 0; n < order.size(); ++n) {
        if (n > 0 && lines[order[n]] != lines[order[n - 1]]) addToolBarBreak(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, bars_[order[n]]);
        bars_[order[n]]->setVisible(visible[order[n]]);
    }
}

void Tftidewell::RestoreLayout()
{
    // Each value under its own guard: one that is no number keeps the form's own.
    if (auto width = sto.Integer("left_panel"); width && *width > 0) {
        const QList<int> sizes = ui_->mainsplitter->sizes();
        ui_->mainsplitter->setSizes({*width, std::max(1, sizes.value(0) + sizes.value(1) - *width)});
    }
    if (sto.Integer("info_panel") == 0) ui_->info_panel->hide();
    if (auto height = sto.Integer("tree_panel"); height && *height > 0) {
        const QList<int> sizes = ui_->sbinfo->sizes();
        ui_->sbinfo->setSizes({std::max(1, sizes.value(0) + sizes.value(1) - *height), *height});
    }
    if (auto height = sto.Integer("detail_panel"); height && *height > 0) {
        const QList<int> sizes = ui_->listsplitter->sizes();
        ui_->listsplitter->setSizes({std::max(1, sizes.value(0) + sizes.value(1) - *height), *height});
    }
    if (auto width = sto.Integer("hd_panel"); width && *width > 0) {
        const QList<int> sizes = ui_->hdsplitter->sizes();
        ui_->hdsplitter->setSizes({std::max(1, sizes.value(0) + sizes.value(1) - *width), *width});
    }
    SetAutomat(sto.Integer("automat").value_or(1) != 0);
    if (sto.Value("smlico") == "1") {
        Action(QStringLiteral("a_bigi"))->setChecked(false);
        ApplyBarLook();
    }
    const std::string tbvis = sto.Value("tbvis");
    if (tbvis.size() == 7) {
        std::vector<int> lines(ToolbarLines, ToolbarLines + 6);
        std::vector<int> offsets(ToolbarOffsets, ToolbarOffsets + 6);
        const auto storedLines = NumberList(sto.Value("tbl"));
        const auto storedOffsets = NumberList(sto.Value("tbt"));
        for (size_t i = 0; i < 6; ++i) {
            if (i < storedLines.size() && storedLines[i]) lines[i] = *storedLines[i];
            if (i < storedOffsets.size() && storedOffsets[i]) offsets[i] = *storedOffsets[i];
        }
        ArrangeBars(lines, offsets);
        if (tbvis[0] == 'N') {
            Action(QStringLiteral("a_tbdescr"))->setChecked(false);
            ApplyBarLook();
        }
        for (size_t i = 0; i < 6; ++i) bars_[i]->setVisible(tbvis[i + 1] != 'N');
    }
    RestorePlacement();
}

namespace {

// The areas a window may take: the primary screen's first.
std::vector<QRect> ScreenAreas()
{
    std::vector<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) areas.push_back(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    return areas;
}

// The borders of the window's frame as the window manager draws them now; none before it framed
// the window, or without one.
QMargins FrameBorders(const QWidget& window)
{
    return BordersBetween(window.geometry(), window.frameGeometry());
}

constexpr Qt::WindowStates NotNormal = Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen;

} // namespace

void Tftidewell::RestorePlacement()
{
    const auto placement = ReadPlacement(QByteArray::fromBase64(QByteArray::fromStdString(sto.Value("placement"))));
    if (!placement) return;
    // A placement from a larger screen, or one that something stretched once, comes back where it
    // can be seen whole with its frame, by the frame's borders of the last run. Borders that
    // differ this time are known once the window is shown.
    frame_ = placement->Frame;
    setGeometry(FitOnScreen(placement->Normal, frame_, ScreenAreas()));
    // Maximised before it is shown: the window manager maximises it when it maps the window, and
    // keeps the normal geometry for when the user makes it normal again.
    if (placement->Maximised) setWindowState(windowState() | Qt::WindowMaximized);
    else fitFrame_ = true;
}

bool Tftidewell::event(QEvent* event)
{
    // Qt makes the native window anew when a shown window gets its first widget that draws
    // through OpenGL (a web view's), and the new one starts normal: the window manager would make
    // a maximised window normal. The new one, not yet shown, takes the state and the normal
    // geometry the window has; the window manager maximises it when it maps it. The frame is
    // watched on every native window.
    if (event->type() == QEvent::WinIdChange && internalWinId())
        if (QWindow* native = windowHandle()) {
            native->installEventFilter(this);
            if (isVisible() && !native->isVisible() && (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                native->setGeometry(normalGeometry());
                native->setWindowStates(windowState() & ~Qt::WindowActive);
            }
        }
    return QMainWindow::event(event);
}

void Tftidewell::FrameShown()
{
    if (windowState() & NotNormal) {
        fitFrame_ = false;
        return;
    }
    const QMargins seen = FrameBorders(*this);
    if (seen.isNull()) return;
    const bool fit = std::exchange(fitFrame_, false) && seen != frame_;
    frame_ = seen;
    if (!fit) return;
    // The restored placement was fitted with borders this window manager does not draw (another
    // one's, or none known), which may leave the frame off the screen; it goes where it is seen
    // whole.
    QMetaObject::invokeMethod(this, [this] {
        if (windowState() & NotNormal) return;
        if (const QRect fitted = FitOnScreen(geometry(), frame_, ScreenAreas()); fitted != geometry())
            setGeometry(fitted);
    }, Qt::QueuedConnection);
}

void Tftidewell::StorePlacement()
{
    // The normal geometry is what Qt keeps of a window while it is maximised or minimised.
    const QRect normal = normalGeometry();
    if (!normal.isValid()) return;
    WindowPlacement placement;
    placement.Normal = normal;
    // The normal window's borders; a window that was never normal, and has no borders from the
    // last run, gives those of its present state.
    placement.Frame = frame_.isNull() ? FrameBorders(*this) : frame_;
    placement.Maximised = windowState().testFlag(Qt::WindowMaximized);
    if (const QScreen* shown = screen()) {
        placement.Screen = static_cast<int32_t>(QGuiApplication::screens().indexOf(shown));
        placement.ScreenWidth = shown->geometry().width();
    }
    sto.SetValue("placement", PlacementBytes(placement).toBase64().toStdString());
}

void Tftidewell::SaveLayout()
{
    sto.SetValue("automat", Action(QStringLiteral("a_automat"))->isChecked() ? "1" : "0");
    StorePlacement();
    sto.Save(registry_);
}

void Tftidewell::StoreSize(const char* name, int size)
{
    // The sizes that the start-up applies are not stored again.
    if (state_.Started) sto.SetInteger(name, size);
}

void Tftidewell::a_setinfoExecute()
{
    if (!ui_->info_panel->isHidden()) {
        ui_->info_panel->hide();
        sto.SetInteger("info_panel", 0);
    } else {
        ui_->info_panel->show();
        sto.SetInteger("info_panel", 1);
    }
    Action(QStringLiteral("a_setinfo"))->setChecked(!ui_->info_panel->isHidden());
}

void Tftidewell::info_panelRightButtonClick()
{
    ui_->info_panel->hide();
    sto.SetInteger("info_panel", 0);
}

void Tftidewell::ApplyBarLook()
{
    const bool labels = Action(QStringLiteral("a_tbdescr"))->isChecked();
    const int size = Action(QStringLiteral("a_bigi"))->isChecked() ? 24 : 16;
    for (size_t i = 1; i < std::size(bars_); ++i) {
        bars_[i]->setToolButtonStyle(labels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        bars_[i]->setIconSize(QSize(size, size));
    }
}

void Tftidewell::a_tbdescrExecute()
{
    ApplyBarLook();
    a_settbvisExecute();
}

void Tftidewell::a_bigiExecute()
{
    ApplyBarLook();
    a_settbvisExecute();
}

void Tftidewell::ToggleBar(size_t index)
{
    bars_[index]->setVisible(bars_[index]->isHidden());
    a_settbvisExecute();
}

void Tftidewell::a_settbvisExecute()
{
    std::string visible = Action(QStringLiteral("a_tbdescr"))->isChecked() ? "Y" : "N";
    for (QToolBar* bar : bars_) visible += bar->isHidden() ? "N" : "Y";
    // A bar's line: the rank of its top edge among the bars' top edges; its offset: its left edge.
    std::vector<int> tops;
    for (QToolBar* bar : bars_) tops.push_back(bar->geometry().top());
    std::vector<int> distinct = tops;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::string lines, offsets;
    for (size_t i = 0; i < std::size(bars_); ++i) {
        const auto line = std::lower_bound(distinct.begin(), distinct.end(), tops[i]) - distinct.begin();
        lines += (i ? ";" : "") + std::to_string(line);
        offsets += (i ? ";" : "") + std::to_string(bars_[i]->geometry().left());
    }
    sto.SetValue("tbvis", visible);
    sto.SetValue("tbl", lines);
    sto.SetValue("tbt", offsets);
    sto.SetValue("smlico", Action(QStringLiteral("a_bigi"))->isChecked() ? "0" : "1");
}

bool Tftidewell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) FrameShown();
    // The info panel's width sets how much of a feed's title it shows.
    if (watched == ui_->idata && event->type() == QEvent::Resize && infoFeed_ &&
        static_cast<QResizeEvent*>(event)->oldSize().width() != ui_->idata->width())
        FillFeedInfo();
    // A bar moved by the user after the start-up: the arrangement is stored.
    if (event->type() == QEvent::Move && state_.Started && !state_.Closing)
        for (QToolBar* bar : bars_)
            if (watched == bar && bar->isVisible()) {
                a_settbvisExecute();
                break;
            }
    return QMainWindow::eventFilter(watched, event);
}

void Tftidewell::popheaderPopup()
{
    Action(QStringLiteral("a_setinfo"))->setChecked(ui_->info_panel->isVisible());
    Action(QStringLiteral("a_switchpop"))->setChecked(state_.Settings().popglobalallow);
    Action(QStringLiteral("a_switchosd"))->setChecked(state_.Settings().osdglobalallow);
    ShowFavouriteItems(Menu(QStringLiteral("popheader")), "addfavconth", "deffrfav");
}

void Tftidewell::poptreePopup()
{
    UpdateActionStates();
    QMenu* menu = Menu(QStringLiteral("poptree"));
    ShowFavouriteItems(menu, "addfavcontainer", "remfavcontainer");
    const std::optional<TreeNodeKeys> node = FocusedNode();
    const bool notTop = node && node->Key != "O";
    Action(QStringLiteral("a_readall"))->setVisible(notTop);
    Action(QStringLiteral("a_unreadall"))->setVisible(notTop);
    if (auto* item = menu->findChild<QAction*>(QStringLiteral("refronecontainer")))
        item->setVisible(Action(QStringLiteral("a_refrone"))->isEnabled());
}

void Tftidewell::ShowFavouriteItems(QMenu* menu, const char* addName, const char* removeName)
{
    QAction* actdeact = Action(QStringLiteral("a_actdeact"));
    actdeact->setVisible(actdeact->isEnabled());
    actdeact->setText(QString::fromStdString(Text(FocusedNodeActive() ? "deactivate" : "activate")));
    auto* add = menu->findChild<QAction*>(QString::fromLatin1(addName));
    auto* remove = menu->findChild<QAction*>(QString::fromLatin1(removeName));
    if (!add || !remove) return;
    add->setVisible(Action(QStringLiteral("a_addfav"))->isEnabled());
    const std::optional<TreeNodeKeys> node = FocusedNode();
    const bool underFavourites = node && node->ParentKey == "V";
    if (underFavourites) add->setVisible(false);
    remove->setVisible(underFavourites);
}

void Tftidewell::ShowListCounts(int32_t total, int32_t unread)
{
    ui_->stcounts->setText(QString::fromStdString(" " + CountsText(state_.Texts, state_.Settings().maxlinesinlist, total, unread)));
}

QString Tftidewell::StatusCounts() const
{
    return ui_->stcounts->text();
}

QWidget* Tftidewell::Control(const QString& name) const
{
    return findChild<QWidget*>(name);
}

} // namespace tidewell
