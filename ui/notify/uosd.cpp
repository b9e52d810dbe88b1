/*
 * Shows queued titles one after the other in a frameless window that stays on top. The caller
 * fills data and dataurl, and ShowOsd places the window and starts the single-shot timer. Each
 * osdTimer call takes one line with its link and arms the timer again, until an empty queue closes
 * the window. Closing empties both queues, and the place is saved through the store if there is
 * one.
 */
#include "ui/notify/uosd.h"

#include "ui_uosd.h"

#include "reader/udm.h"
#include "ui/ports/Icons.h"
#include "ui/notify/NotifyState.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace tidewell {

namespace {

constexpr int Margin = 1;

} // namespace

Tfosd::Tfosd(ReaderState& state, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      state_(state), ui_(std::make_unique<Ui::Tfosd>())
{
    ui_->setupUi(this);
    // Only the text and the control strip show.
    setAttribute(Qt::WA_TranslucentBackground);
    // Together with the focus flag above, this keeps a new ticker from taking the keyboard from
    // the program in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    ui_->btopen->setIcon(ProgramIcon("pop-link"));
    ui_->btopen->setToolTip(Qs(state_.Texts.Text("osdopen")));
    ui_->btclose->setIcon(ProgramIcon("pop-close"));
    ui_->btclose->setToolTip(Qs(state_.Texts.Text("osdhide")));
    ui_->btapp->setIcon(ProgramIcon("pop-open"));
    ui_->btapp->setToolTip(Qs(state_.Texts.Text("popopen")));
    connect(ui_->btopen, &QToolButton::clicked, this, &Tfosd::btopenClick);
    connect(ui_->btclose, &QToolButton::clicked, this, &QWidget::close);
    connect(ui_->btapp, &QToolButton::clicked, this, [this] {
        if (ui_->btapp->isEnabled()) emit showMainRequested();
    });
    ui_->dline->setCursor(Qt::PointingHandCursor);
    // A label has no clicked signal, so its mouse events, and those of the control strip, are
    // caught in eventFilter.
    ui_->dline->installEventFilter(this);
    ui_->osdcontrol->installEventFilter(this);
    ui_->osdcontrol->setCursor(Qt::SizeAllCursor);
    osd.setSingleShot(true);
    connect(&osd, &QTimer::timeout, this, &Tfosd::osdTimer);
}

Tfosd::~Tfosd() = default;

QLabel* Tfosd::dline() const { return ui_->dline; }
QFrame* Tfosd::osdcontrol() const { return ui_->osdcontrol; }
QToolButton* Tfosd::btopen() const { return ui_->btopen; }
QToolButton* Tfosd::btclose() const { return ui_->btclose; }
QToolButton* Tfosd::btapp() const { return ui_->btapp; }

void Tfosd::ShowOsd(int seconds, int opacity, int32_t colour, int fontSize, const QString& fontName)
{
    QFont font(fontName);
    // A font's point size must be above zero, so a stored 0 becomes 1.
    font.setPointSize(std::max(fontSize, 1));
    ui_->dline->setFont(font);
    const QColor textColour = QColor::fromRgb(RgbOfStoredColour(colour));
    QPalette text = ui_->dline->palette();
    text.setColor(QPalette::WindowText, textColour);
    ui_->dline->setPalette(text);
    QPalette strip = ui_->osdcontrol->palette();
    strip.setColor(QPalette::Window, textColour);
    ui_->osdcontrol->setPalette(strip);
    ui_->dline->clear();
    ui_->dline->setToolTip(QString());
    // Until the first title comes, a click on the text has no link to open.
    link_.clear();

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int height = std::max(QFontMetrics(font).height() + 6, 48);
    // One pixel stays free on each side: a work area 1920 wide gives 1918. The size must be fixed
    // before TickerPlace, which works from size().
    setFixedSize(work.width() - 2 * Margin, height);
    std::string savePos, saveX, saveY;
    if (dm_) {
        savePos = dm_->ReadSysValue(std::string(StateKeys::OsdSavePos));
        saveX = dm_->ReadSysValue(std::string(StateKeys::OsdSaveX));
        saveY = dm_->ReadSysValue(std::string(StateKeys::OsdSaveY));
    }
    const OsdPlace place = TickerPlace(work, size(), savePos, saveX, saveY);
    move(place.TopLeft);
    // Comes after the move, because SavePlace reads the window's actual position.
    if (place.Save) SavePlace();

    show();
    raise();
    setWindowOpacity(std::clamp(opacity, 0, 255) / 255.0);
    shown_ = 0;
    // Zero makes the first osdTimer call take the total from data, so lines queued before that
    // call are counted.
    total_ = 0;
    seconds_ = seconds;
    // The first title comes after a tenth of a second; osdTimer then sets the interval to the full
    // seconds per title.
    osd.start(100);
}

void Tfosd::osdTimer()
{
    osd.stop();
    osd.setInterval(seconds_ * 1000);
    if (total_ == 0) total_ = static_cast<int>(data.size());
    // The empty queue is noticed one interval after the last title, so that title too stays for
    // its full time.
    if (data.isEmpty()) {
        close();
        return;
    }
    QString line = ShownLine(data.takeFirst()).trimmed();
    // Links are taken in step with the lines; when dataurl runs out first, the remaining titles
    // have no link.
    link_ = dataurl.isEmpty() ? QString() : dataurl.takeFirst();
    ++shown_;
    const bool counter = state_.Settings().osdcounter;
    // The line gives way to the counter when both do not fit.
    if (ui_->dline->isVisible()) {
        const QFontMetrics metrics = ui_->dline->fontMetrics();
        // TickerLine with an empty line gives the counter alone, such as " [3/12]". If the label
        // is 800 wide and that takes 50, the title is shortened to 750 and the counter stays
        // whole.
        const int room = ui_->dline->contentsRect().width() - metrics.horizontalAdvance(TickerLine({}, shown_, total_, counter));
        line = metrics.elidedText(line, Qt::ElideRight, std::max(room, 0));
    }
    ui_->dline->setText(TickerLine(line, shown_, total_, counter));
    ui_->dline->setToolTip(PlainHint(link_));
    osd.start();
}

void Tfosd::btopenClick()
{
    if (!link_.isEmpty()) emit openLink(link_);
}

void Tfosd::SavePlace()
{
    if (!dm_) return;
    dm_->WriteSysValue(std::string(StateKeys::OsdSavePos), "yes");
    // The right edge is stored, as TickerPlace expects. A ticker at x 1 and 1918 wide stores 1919,
    // and the next showing gets 1919 - 1918 = 1 again.
    dm_->WriteSysValue(std::string(StateKeys::OsdSaveX), std::to_string(x() + width()));
    dm_->WriteSysValue(std::string(StateKeys::OsdSaveY), std::to_string(y()));
}

void Tfosd::closeEvent(QCloseEvent* event)
{
    osd.stop();
    data.clear();
    dataurl.clear();
    ui_->dline->clear();
    ui_->dline->setToolTip(QString());
    link_.clear();
    // The window is still visible while a close is being handled, so this saves where the user
    // left it; closing a hidden ticker leaves the stored place alone.
    if (isVisible()) SavePlace();
    // Disabling this button therefore holds for one showing only.
    ui_->btapp->setEnabled(true);
    event->accept();
}

bool Tfosd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->dline && event->type() == QEvent::MouseButtonRelease) {
        btopenClick();
        return true;
    }
    if (watched == ui_->osdcontrol) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            dragging_ = true;
            // Keeps the pointer's distance from the window's corner, in screen coordinates because
            // the strip moves along with the window. Pressed at 500,900 with the window at 1,850
            // it is 499,50; a move to 520,900 then puts the window at 21,850.
            dragFrom_ = mouse->globalPosition().toPoint() - pos();
            return true;
        }
        case QEvent::MouseMove:
            if (!dragging_) break;
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragFrom_);
            return true;
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tidewell
