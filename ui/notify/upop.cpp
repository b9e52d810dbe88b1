/*
 * Shows the pop-up with a round's titles at the bottom right, and takes it away again. PopIt
 * starts the timers: pop ends the showing, fade walks through the opacities in steps_, and wmouse
 * notes whether the pointer is over the window. That note is the visibility of ora, which popTimer
 * reads before it lets the pop-up go. The ways out all end in closeEvent, which stops the timers
 * and stores the user's choice.
 */
#include "ui/notify/upop.h"

#include "ui_upop.h"

#include "ui/ClickFilter.h"
#include "ui/ports/Icons.h"
#include "ui/notify/NotifyState.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace tidewell {

namespace {

constexpr int PopupWidth = 300;
constexpr int FadeStepMs = 20;
// The frame's colour: the tree's inactive selection.
const QColor FrameColour(30, 100, 177);


} // namespace

Tfpop::Tfpop(ReaderState& state, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      state_(state), ui_(std::make_unique<Ui::Tfpop>())
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette frame = ui_->Panel1->palette();
    frame.setColor(QPalette::Window, FrameColour);
    ui_->Panel1->setPalette(frame);
    ui_->ora->hide();
    ui_->list->setTextInteractionFlags(Qt::NoTextInteraction);
    ui_->list->setCursor(Qt::PointingHandCursor);
    // Clicks anywhere on the list bring the main window up.
    WatchClicks(ui_->list, [this] { Button1Click(); });
    ui_->tlcist->setIcon(ProgramIcon("pop-open"));
    ui_->tlcist->setToolTip(QString::fromStdString(state_.Texts.Text("popopen")));
    ui_->tlclose->setIcon(ProgramIcon("pop-close"));
    ui_->tlclose->setToolTip(QString::fromStdString(state_.Texts.Text("popclose")));
    connect(ui_->tlcist, &QToolButton::clicked, this, &Tfpop::Button1Click);
    connect(ui_->tlclose, &QToolButton::clicked, this, &Tfpop::tlcloseClick);

    pop.setSingleShot(true);
    connect(&pop, &QTimer::timeout, this, &Tfpop::popTimer);
    wmouse.setInterval(100);
    connect(&wmouse, &QTimer::timeout, this, &Tfpop::wmouseTimer);
    fade.setInterval(FadeStepMs);
    connect(&fade, &QTimer::timeout, this, &Tfpop::FadeStep);
    setFixedSize(PopupWidth, PopupHeight(0));
}

Tfpop::~Tfpop() = default;

QLabel* Tfpop::list() const { return ui_->list; }
QCheckBox* Tfpop::nextno() const { return ui_->nextno; }
QToolButton* Tfpop::tlcist() const { return ui_->tlcist; }
QToolButton* Tfpop::tlclose() const { return ui_->tlclose; }
QFrame* Tfpop::ora() const { return ui_->ora; }

void Tfpop::SetList(const QString& html)
{
    // The list's sizes are points: the label's own font carries them.
    QString text = html;
    text.replace(QStringLiteral("<font size=\"8\" "), QStringLiteral("<font "));
    text.replace(QStringLiteral("<a href=\"\">"), QStringLiteral("<a href=\"\" style=\"text-decoration:none\">"));
    QFont font = ui_->list->font();
    font.setPointSize(8);
    ui_->list->setFont(font);
    ui_->list->setText(text);
}

void Tfpop::PopIt(int seconds, int opacity, int lines)
{
    // A tick left from an earlier showing would otherwise switch pop-ups off again at the next
    // close.
    ui_->nextno->setChecked(false);
    // A closing fade still running from the previous showing would close the new one.
    fade.stop();
    SetOpacity(100);
    setFixedSize(PopupWidth, PopupHeight(lines));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The size must be fixed first, as the place is worked out from it. Without a screen the
    // window stays where it was.
    if (screen) move(PopupPlace(screen->availableGeometry(), size()));
    show();
    raise();
    wmouse.start();
    opacity_ = opacity;
    if (state_.Settings().popefect) {
        // Opacities run to 255, so 100 is about two fifths. A target of 220 takes 13 steps of 20
        // ms, roughly a quarter of a second.
        steps_ = FadeSteps(100, opacity);
        step_ = 0;
        closeAfterFade_ = false;
        fade.start();
    } else {
        SetOpacity(opacity);
    }
    // The time counts from here, so the fade in is part of it.
    pop.start(seconds * 1000);
}

void Tfpop::popTimer()
{
    pop.stop();
    // The mouse resting on the pop-up keeps it.
    if (ui_->ora->isVisible()) {
        // Looks again each second, so the pop-up starts to go within about a second after the
        // pointer leaves.
        pop.start(1000);
        return;
    }
    if (state_.Settings().popefect) {
        steps_ = FadeSteps(opacity_, 100);
        step_ = 0;
        // Tells FadeStep to close at the end. From here on the pointer no longer holds the pop-up,
        // since FadeStep does not look at ora.
        closeAfterFade_ = true;
        fade.start();
        return;
    }
    SetOpacity(100);
    close();
}

void Tfpop::FadeStep()
{
    if (step_ < steps_.size()) SetOpacity(steps_[step_++]);
    // The last step falls through, so the final opacity is set and the fade ends in the same call.
    if (step_ < steps_.size()) return;
    fade.stop();
    if (closeAfterFade_) close();
}

void Tfpop::wmouseTimer()
{
    const QPoint at = CursorPos ? CursorPos() : QCursor::pos();
    // The pointer is polled against the whole frame, so passing over the labels and buttons inside
    // does not count as leaving.
    ui_->ora->setVisible(frameGeometry().contains(at));
}

void Tfpop::Button1Click()
{
    // Clicks on the list come here too, so disabling the button also switches them off.
    if (!ui_->tlcist->isEnabled()) return;
    pop.stop();
    // Closed before the signal, so the pop-up is already gone when the main window is asked for.
    close();
    emit showMainRequested();
}

void Tfpop::tlcloseClick()
{
    pop.stop();
    close();
}

void Tfpop::closeEvent(QCloseEvent* event)
{
    wmouse.stop();
    fade.stop();
    pop.stop();
    ui_->ora->hide();
    // The choice counts at the close, whichever way it came; a box ticked and cleared again
    // changes nothing.
    if (ui_->nextno->isChecked()) state_.ChangeSettings([](ReaderSettings& settings) { settings.popglobalallow = false; });
    // Disabling the button lasts for one showing, as the next one starts with it enabled.
    ui_->tlcist->setEnabled(true);
    event->accept();
}

void Tfpop::SetOpacity(int opacity)
{
    setWindowOpacity(std::clamp(opacity, 0, 255) / 255.0);
}

} // namespace tidewell
