/*
 * Moves the program's settings between the settings record and a six-page dialog. The Bindings
 * table ties control names to setting names: LoadSettings() walks it to fill the controls, and
 * StoreStep() walks it again for the rows of one step. Edits stay in the controls until OK, when
 * tlokChange() stores the steps in a fixed order and calls hooks between them, because the hot key
 * and the server must be handled around their own settings. Colours live in a property of their
 * preview buttons, and the test buttons use the values on screen.
 */
#include "ui/dialogs/usetup.h"

#include "ui/ports/Dialogs.h"
#include "ui/ports/Icons.h"
#include "ui/notify/NotifyState.h"
#include "ui/QtText.h"
#include "ui/TextLimit.h"
#include "ui_usetup.h"

#include <QColorDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace tidewell {

namespace {

using K = SetupKind;
using S = SetupStep;

// A row gives the control's object name, the setting's name and the kind that selects the
// conversion. A null setting name is for kinds that reach their value without the settings table.
// A step is named where tlokChange() must store the row at a certain moment. Radio rows add the
// value meant by the first button and the name of the second one.
constexpr SetupBinding Bindings[] = {
    // Page 0: general.
    {"startmini", "startm", K::Check},
    {"runauto", "runa", K::Check},
    {"allowdial", "allowd", K::Check},
    {"updatetitle", "acfeed", K::Check},
    {"showmini", "showintbmini", K::Check},
    {"dperiod", "defgetperiod", K::Period},
    {"testpage", "rsstestpage", K::Text},
    {"deleteold", "autoclean", K::Check},
    {"oldlimit", "autocleancnt", K::Number},
    {"useabr", "altbruse", K::Check},
    {"abr", "altbr", K::Text},
    {"ghk", "globalhks", K::HotKey, S::HotKey},
    // Page 1: the pop-up.
    {"allowpop", "popglobalallow", K::Check},
    {"allowe", "popefect", K::Check},
    {"alphapop", "popalpha", K::Number},
    {"poptimec", "poptime", K::Number},
    {"playsnd", "popsoundallow", K::Check},
    {"snd", "popsound", K::Text},
    {"allowmsnd", "popplaymore", K::Check},
    {"poppfol", "whattopop", K::Radio, S::Copy, 1, "poppfeed"},
    // Page 2: the ticker.
    {"allowosd", "osdglobalallow", K::Check},
    {"osdmini", "osdonlymini", K::Check},
    {"alphaosd", "osdalpha", K::Number},
    {"osdtimec", "osdtime", K::Number},
    {"osdcolorc", "osdcolor", K::Colour},
    {"osdfontc", "osdfont", K::Text},
    {"osdfontsizec", "osdfontsize", K::Number},
    {"countosd", "osdcounter", K::Check},
    // Page 3: the connection.
    {"ua", "httpuseragent2", K::Text},
    {"timo", "httptimeout", K::Number},
    {"maxc", "maxused_slots", K::Number},
    {"useproxy", "httpuseproxy", K::Check},
    {"proxys", "httpproxyaddr", K::Text},
    {"proxyp", "httpproxyport", K::Number},
    {"proxyauth", "httpproxyauth", K::Check},
    {"proxyuser", "httpproxyuser", K::Text},
    {"proxypass", "httpproxypass", K::Text},
    // Page 4: the appearance.
    {"pfont", "pofont", K::Text},
    {"pfontsize", "pofontsize", K::Number},
    {"pfontcolor", "pofontcolor", K::Colour},
    {"lfont", "lifont", K::Text},
    {"lfontsize", "lifontsize", K::Number},
    {"lfontcolor", "lifontcolor", K::Colour},
    {"tfont", "tifont", K::Text},
    {"tfontsize", "tifontsize", K::Number},
    {"reloadi", nullptr, K::IconRefresh},
    {"css", nullptr, K::StyleSheet},
    {"scolor", "stripescolor", K::Colour},
    {"gcolor", "gridcolor", K::Colour},
    {"tvhints", "treehints", K::Check},
    // Page 5: the rest.
    {"allowlu", "allowlupdate", K::Check},
    {"smtps", "smtpserver", K::Text},
    {"smtpa", "smtpservera", K::Text},
    {"smtpn", "smtpservern", K::Text},
    {"allowtcp", "tcpserver", K::Check, S::Server},
    {"tcpport", "tcpserverport", K::Number, S::Server},
    {"dbgm", "debugmode", K::Check, S::DebugMode},
    {"ca0", "closeaction", K::Radio, S::CloseAction, 0, "ca1"},
};

// Indexed by page number, so the order must follow pages_ in the constructor.
constexpr const char* PageIcons[] = {"settings", "popup", "ticker", "website", "appearance", "properties"};
// Refresh classes run from 1 to 9 while the list index runs from 0 to 8.
constexpr int PeriodCount = 9;
constexpr const char* TickerTestLines[] = {"osd text 1", "osd text 2", "osd text 3"};

// Reaches a setting through the member pointer held in its definition. std::get throws when T is
// not the type held there, so the kind in a Bindings row must agree with the type of its setting.
template <class T> T& Field(const SettingDef& setting, ReaderSettings& settings)
{
    return settings.*std::get<T ReaderSettings::*>(setting.Field);
}

template <class T> const T& Field(const SettingDef& setting, const ReaderSettings& settings)
{
    return settings.*std::get<T ReaderSettings::*>(setting.Field);
}

// Gives the text edit behind a plain edit or an editable list. Other controls, and lists that are
// not editable, give null, which the callers for Text rows do not expect.
QLineEdit* LineEditOf(QWidget* control)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit;
    if (auto* list = qobject_cast<QComboBox*>(control)) return list->lineEdit();
    return nullptr;
}

// Spin boxes and sliders share no base class with a value, hence the two casts. Another control
// reads as 0, and SetValue() leaves it untouched.
int ValueOf(QWidget* control)
{
    if (auto* spin = qobject_cast<QSpinBox*>(control)) return spin->value();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value();
    return 0;
}

void SetValue(QWidget* control, int value)
{
    if (auto* spin = qobject_cast<QSpinBox*>(control)) spin->setValue(value);
    else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) slider->setValue(value);
}

// The folder a chooser opens in: the current file's, else the fallback.
QString StartFolder(const QString& current, const QString& fallback)
{
    // "/home/a/x.wav" opens "/home/a", while an empty or relative name such as "x.wav" opens the
    // fallback.
    const QFileInfo file(current);
    return !current.isEmpty() && file.isAbsolute() ? file.absolutePath() : fallback;
}

} // namespace

std::span<const SetupBinding> SetupBindings()
{
    return Bindings;
}

QColor StoredColour(int32_t value)
{
    return QColor::fromRgb(RgbOfStoredColour(value));
}

int32_t ColourToStored(const QColor& colour)
{
    // Red sits in the lowest byte, unlike in a QRgb. Red 255, green 128, blue 0 gives 255 + 128 *
    // 256 = 33023. Transparency is not kept.
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

Tfsetup::Tfsetup(ReaderState& state, IUi& ui, QWidget* parent)
    : QDialog(parent), state_(state), iui_(ui), ui_(std::make_unique<Ui::Tfsetup>())
{
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The position in this list is the page number: it selects the icon, the page of ntb and the
    // title, so the three orders must stay the same.
    pages_ = {ui_->o0, ui_->o1, ui_->o2, ui_->o3, ui_->o4, ui_->o5};
    for (size_t page = 0; page < pages_.size(); ++page) {
        pages_[page]->setIcon(ProgramIcon(PageIcons[page]));
        connect(pages_[page], &QAbstractButton::clicked, this, [this, page] { SelectPage(static_cast<int>(page)); });
    }
    QFont titleFont = ui_->title->font();
    titleFont.setBold(true);
    // A 10 point form font gives a 12 point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    ui_->title->setFont(titleFont);
    ui_->title->setBackgroundRole(QPalette::Base);

    const QStringList families = QFontDatabase::families();
    for (QComboBox* list : {ui_->osdfontc, ui_->pfont, ui_->lfont, ui_->tfont}) list->addItems(families);
    ui_->ua->addItems({Qs(DefaultUserAgent(OsVersionText())), QStringLiteral("Mozilla/3.0b4Gold (WinNT; I)"),
                       QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)")});
    // Limits the edit of each Text row, so such a control must be a line edit or an editable list.
    for (const SetupBinding& binding : Bindings)
        if (binding.Kind == SetupKind::Text)
            LimitUtf8Bytes(LineEditOf(Control(QString::fromLatin1(binding.Control))), SetupTextBytes);

    connect(ui_->alphapop, &QSlider::valueChanged, ui_->alphapopv, qOverload<int>(&QLabel::setNum));
    connect(ui_->alphaosd, &QSlider::valueChanged, ui_->alphaosdv, qOverload<int>(&QLabel::setNum));
    // One combination: the edit would otherwise collect up to four.
    ui_->ghk->installEventFilter(this);

    // One colour dialog serves all the preview buttons; PickColour() loads it with the colour of
    // the button clicked.
    sc_ = new QColorDialog(this);
    sc_->setObjectName(QStringLiteral("sc"));
    sc_->setOption(QColorDialog::DontUseNativeDialog);
    for (QToolButton* preview : {ui_->osdcolorc, ui_->pfontcolor, ui_->lfontcolor, ui_->scolor, ui_->gcolor})
        connect(preview, &QToolButton::clicked, this, [this, preview] { PickColour(preview); });

    // OK is not tied to accept() here, because tlokChange() must store the settings first and
    // accepts at its end.
    connect(ui_->tlok, &QPushButton::clicked, this, &Tfsetup::tlokChange);
    connect(ui_->tlcancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->tlhelp, &QPushButton::clicked, this, [this] {
        if (hooks.Help) hooks.Help();
    });
    connect(ui_->setdef, &QPushButton::clicked, this, &Tfsetup::setdefChange);
    connect(ui_->tldef, &QPushButton::clicked, this, &Tfsetup::tldefChange);
    connect(ui_->getsnd, &QPushButton::clicked, this, &Tfsetup::getsndClick);
    connect(ui_->brexplorer, &QPushButton::clicked, this, &Tfsetup::brexplorerChange);
    connect(ui_->testpop, &QPushButton::clicked, this, &Tfsetup::testpopChange);
    connect(ui_->testosd, &QPushButton::clicked, this, &Tfsetup::testosdChange);
}

Tfsetup::~Tfsetup() = default;

QWidget* Tfsetup::Control(const QString& name) const
{
    // The names in Bindings are looked up here, so renaming a control in the form breaks its row
    // at run time, not at compile time.
    return findChild<QWidget*>(name);
}

int Tfsetup::Page() const
{
    return ui_->ntb->currentIndex();
}

QString Tfsetup::Title() const
{
    return ui_->title->text();
}

void Tfsetup::SelectPage(int page)
{
    // A number outside the pages leaves the current page as it is.
    if (page < 0 || page >= static_cast<int>(pages_.size())) return;
    ui_->ntb->setCurrentIndex(page);
    pages_[page]->setChecked(true);
    // The button's tool tip doubles as the page title.
    ui_->title->setText(pages_[page]->toolTip());
}

void Tfsetup::LoadSettings()
{
    // Each load starts on the first page, whatever was open before.
    SelectPage(0);
    for (const SetupBinding& binding : Bindings) LoadBinding(binding);
}

void Tfsetup::LoadBinding(const SetupBinding& binding)
{
    const ReaderSettings& settings = state_.Settings();
    QWidget* control = Control(QString::fromLatin1(binding.Control));
    // The definition stays null for the icon and style sheet rows, whose cases do not use it.
    const SettingDef* setting = binding.Setting ? FindSetting(binding.Setting) : nullptr;
    switch (binding.Kind) {
    case SetupKind::Check:
        static_cast<QCheckBox*>(control)->setChecked(Field<bool>(*setting, settings));
        break;
    case SetupKind::Number:
        SetValue(control, Field<int32_t>(*setting, settings));
        break;
    case SetupKind::Text: {
        const QString text = Qs(Field<std::string>(*setting, settings));
        if (auto* list = qobject_cast<QComboBox*>(control)) list->setEditText(text);
        else static_cast<QLineEdit*>(control)->setText(text);
        // The start of a long text shows, as it is typed.
        LineEditOf(control)->setCursorPosition(0);
        break;
    }
    case SetupKind::Colour:
        SetColour(static_cast<QToolButton*>(control), StoredColour(Field<int32_t>(*setting, settings)));
        break;
    // The list index is the class minus one: class 1 selects index 0, and a stored 12 is clamped
    // to 9 and selects index 8.
    case SetupKind::Period:
        // A class outside the list shows its nearest one.
        ui_->dperiod->setCurrentIndex(std::clamp(Field<int32_t>(*setting, settings), 1, PeriodCount) - 1);
        break;
    case SetupKind::Radio: {
        // For "poppfol" the value is 1, so a stored 1 checks it and a stored 0 checks "poppfeed".
        // The other button has to be checked explicitly, since unchecking a radio button in an
        // exclusive group does not select its neighbour.
        const bool checked = Field<int32_t>(*setting, settings) == binding.Value;
        auto* other = static_cast<QAbstractButton*>(Control(QString::fromLatin1(binding.Other)));
        (checked ? static_cast<QAbstractButton*>(control) : other)->setChecked(true);
        break;
    }
    case SetupKind::HotKey: {
        const int32_t key = Field<int32_t>(*setting, settings);
        // The stored number is Qt's key and modifiers combined, with 0 for no hot key.
        ui_->ghk->setKeySequence(key ? QKeySequence(QKeyCombination::fromCombined(key)) : QKeySequence());
        break;
    }
    case SetupKind::IconRefresh:
        static_cast<QCheckBox*>(control)->setChecked(state_.RefreshIcons.load());
        break;
    case SetupKind::StyleSheet: {
        // The memo shows lines; the sheet keeps the line ends it came with.
        const QString sheet = Qs(settings.PreviewStyleSheet);
        // Remembered for StoreBinding(), since the memo gives its text back with plain "\n" ends.
        // A single "\r\n" is enough to choose that form for the whole sheet.
        sheetLineEnd_ = sheet.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        ui_->css->setPlainText(sheet);
        break;
    }
    }
}

void Tfsetup::StoreBinding(const SetupBinding& binding, ReaderSettings& settings)
{
    QWidget* control = Control(QString::fromLatin1(binding.Control));
    const SettingDef* setting = binding.Setting ? FindSetting(binding.Setting) : nullptr;
    switch (binding.Kind) {
    case SetupKind::Check:
        Field<bool>(*setting, settings) = static_cast<QCheckBox*>(control)->isChecked();
        break;
    case SetupKind::Number:
        Field<int32_t>(*setting, settings) = ValueOf(control);
        break;
    case SetupKind::Text:
        Field<std::string>(*setting, settings) = LineEditOf(control)->text().toStdString();
        break;
    case SetupKind::Colour:
        Field<int32_t>(*setting, settings) = ColourToStored(Colour(static_cast<QToolButton*>(control)));
        break;
    case SetupKind::Period:
        // Turns the index back into a class, so index 0 stores 1.
        Field<int32_t>(*setting, settings) = ui_->dperiod->currentIndex() + 1;
        break;
    case SetupKind::Radio:
        // The two buttons stand for 0 and 1, so 1 - Value is the other one's number. For "ca0" the
        // value is 0: checked stores 0, unchecked stores 1. A third choice would not fit this
        // form.
        Field<int32_t>(*setting, settings) =
            static_cast<QAbstractButton*>(control)->isChecked() ? binding.Value : 1 - binding.Value;
        break;
    case SetupKind::HotKey:
        // Stored by tlokChange from what the hot key took.
        break;
    case SetupKind::IconRefresh:
        // This switch belongs to the reader state, not to the settings record being changed.
        state_.RefreshIcons.store(static_cast<QCheckBox*>(control)->isChecked());
        break;
    case SetupKind::StyleSheet:
        // Puts the remembered ends back: a sheet loaded as "a\r\nb" shows as two lines and is
        // stored as "a\r\nb" again.
        settings.PreviewStyleSheet = ui_->css->toPlainText().replace('\n', sheetLineEnd_).toStdString();
        break;
    }
}

void Tfsetup::StoreStep(SetupStep step)
{
    // The rows of a step are written within one ChangeSettings() call, so they form a single
    // change.
    state_.ChangeSettings([&](ReaderSettings& settings) {
        for (const SetupBinding& binding : Bindings)
            if (binding.Step == step) StoreBinding(binding, settings);
    });
}

void Tfsetup::tlokChange()
{
    StoreStep(SetupStep::Copy);

    // The hot key keeps only what it could take.
    const QKeySequence keys = ui_->ghk->keySequence();
    // Only the first combination of the sequence counts, and an empty edit gives 0, which asks for
    // no hot key.
    const int32_t key = keys.isEmpty() ? 0 : keys[0].toCombined();
    // The hook answers with the key it really took, and that is what gets stored. Without a hook
    // the stored key becomes 0.
    const int32_t taken = hooks.SetHotKey ? hooks.SetHotKey(key) : 0;
    state_.ChangeSettings([&](ReaderSettings& settings) { settings.globalhks = taken; });

    StoreStep(SetupStep::CloseAction);

    const bool serverOn = ui_->allowtcp->isChecked();
    // Compares with the port still in the settings, so it must come before the Server step
    // overwrites it. Going from port 8080 to 8081 stops the server, stores 8081 and starts it
    // again. With the port unchanged and the server on, nothing is stopped here.
    if (!serverOn || ui_->tcpport->value() != state_.Settings().tcpserverport)
        if (hooks.StopServer) hooks.StopServer();
    StoreStep(SetupStep::Server);
    // Started after the Server step, so the settings already hold the new port when the hook runs.
    if (serverOn && hooks.StartServer) hooks.StartServer();

    StoreStep(SetupStep::DebugMode);
    // Called after the Copy step, so the chosen fonts are already in the settings.
    if (hooks.ApplyFonts) hooks.ApplyFonts();
    accept();
}

void Tfsetup::setdefChange()
{
    // Changes the edit alone; the setting follows with OK.
    ui_->testpage->setText(Qs(std::string(FindSetting("rsstestpage")->Default)));
}

void Tfsetup::tldefChange()
{
    // The default sheet does not pass through LoadBinding(), so its line end is set here and used
    // at the next store.
    sheetLineEnd_ = QStringLiteral("\r\n");
    ui_->css->setPlainText(Qs(std::string(DefaultPreviewStyleSheet)));
}

bool Tfsetup::TakeFileName(QLineEdit* edit, const QString& file)
{
    if (file.isEmpty()) return false;
    // The limit counts UTF-8 bytes, not characters: a path with accented letters reaches it
    // sooner. A longer path is refused whole, because a cut one would no longer name the chosen
    // file.
    if (file.toUtf8().size() > SetupTextBytes) {
        ShowMessageDialog(state_, iui_, Text("setuppathlong"), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return false;
    }
    edit->setText(file);
    return true;
}

void Tfsetup::getsndClick()
{
    const QString file = ChooseSoundFile(this, state_.Texts, StartFolder(ui_->snd->text(), Qs(state_.AppDir)));
    TakeFileName(ui_->snd, file);
}

void Tfsetup::brexplorerChange()
{
    // Programs here carry no extension: every file is offered.
    const QString program = ui_->abr->text().section('|', 0, 0);
    const QString file = CurrentDialogs().OpenFileName(this, Qs(Text("setupbrowser")),
                                                       StartFolder(program, QStringLiteral("/usr/bin")),
                                                       Qs(Text("setupbrowserfilter")) + QStringLiteral(" (*)"));
    TakeFileName(ui_->abr, file);
}

void Tfsetup::PickColour(QToolButton* preview)
{
    sc_->setCurrentColor(Colour(preview));
    // A cancelled dialog leaves the button's colour and swatch as they were.
    if (sc_->exec() == QDialog::Accepted) SetColour(preview, sc_->selectedColor());
}

void Tfsetup::SetColour(QToolButton* preview, const QColor& colour)
{
    // This property is the real value of the button, read back by Colour() when storing and
    // testing; the swatch and the tool tip just display it.
    preview->setProperty("colour", colour);
    QPixmap swatch(preview->iconSize());
    swatch.fill(colour);
    QPainter painter(&swatch);
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height. On a 16 by
    // 16 swatch the rectangle is cut to 15 by 15, so the right and bottom edges stay inside.
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    preview->setIcon(QIcon(swatch));
    preview->setToolTip(colour.name());
}

QColor Tfsetup::Colour(const QToolButton* preview) const
{
    return preview->property("colour").value<QColor>();
}

void Tfsetup::testpopChange()
{
    // Takes time and transparency from the controls, so a change can be tried before it is stored.
    if (hooks.TestPopup) hooks.TestPopup(Qs(Text("samplepoptext")), ui_->poptimec->value(), ui_->alphapop->value());
}

void Tfsetup::testosdChange()
{
    if (!hooks.TestTicker) return;
    QStringList titles;
    QStringList links;
    for (const char* line : TickerTestLines) {
        titles.push_back(QString::fromLatin1(line));
        // The two lists run in parallel, so each test line gets a link of its own, here the same
        // one.
        links.push_back(Qs(state_.Services.Home));
    }
    hooks.TestTicker(titles, links, ui_->osdtimec->value(), ui_->alphaosd->value(),
                     ColourToStored(Colour(ui_->osdcolorc)), ui_->osdfontsizec->value(), ui_->osdfontc->currentText());
}

bool Tfsetup::eventFilter(QObject* watched, QEvent* event)
{
    // A new key in the hot-key edit starts a new combination in place of the one it holds.
    if (watched == ui_->ghk && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool modifier = key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
                              key == Qt::Key_Meta || key == Qt::Key_AltGr;
        // Runs before the edit handles the key, so the new combination replaces the old one. A
        // modifier pressed alone does not clear it, as it may be only the start of a combination.
        if (!modifier && !ui_->ghk->keySequence().isEmpty()) ui_->ghk->clear();
    }
    return QDialog::eventFilter(watched, event);
}

void Tfsetup::showEvent(QShowEvent* event)
{
    // The key edit puts its own English prompt back whenever it likes.
    for (auto* keysText : ui_->ghk->findChildren<QLineEdit*>()) keysText->setPlaceholderText(Qs(Text("setuphotkey")));
    state_.CurrentHelpContext = SetupHelpContext;
    QDialog::showEvent(event);
}

void Tfsetup::hideEvent(QHideEvent* event)
{
    // Tied to hiding rather than to a result, so OK, Cancel and closing the window all clear the
    // help topic.
    state_.CurrentHelpContext = 0;
    QDialog::hideEvent(event);
}

} // namespace tidewell
