// The local HTTP server: web pages hand the reader a feed or a mobile profile through it. Its
// thread only answers and queues the hand-over; this thread opens the windows, in arrival order.
#include "ui/main/utidewell.h"

#include <QAction>
#include <QApplication>

#include <cerrno>
#include <cstring>

namespace tidewell {

namespace {

// Hand-overs waiting for this thread; a page firing requests in a loop gets no more.
constexpr int MaxPendingHandOvers = 64;
constexpr int HandOverDelayMs = 100;

QString Qu(const std::string& text) { return QString::fromStdString(text); }

} // namespace

void Tftidewell::ConnectWebServer()
{
    for (QTimer* timer : {&autonew, &autonewp}) {
        timer->setSingleShot(true);
        timer->setInterval(HandOverDelayMs);
    }
    connect(&autonew, &QTimer::timeout, this, &Tftidewell::autonewTimer);
    connect(&autonewp, &QTimer::timeout, this, &Tftidewell::autonewpTimer);
}

void Tftidewell::StartWebServer()
{
    if (webserver_.Running()) StopWebServer();
    const int32_t port = options_.WebServerPort >= 0 ? options_.WebServerPort : state_.Settings().tcpserverport;
    AddLog(1, "Starting TCP server at " + std::to_string(port));
    std::string error;
    if (port < 0 || port > 65535) error = std::strerror(EINVAL);
    if (!error.empty() || !webserver_.Start(static_cast<uint16_t>(port), error)) {
        // The port and the system's reason, so that the user can choose another port.
        std::string why = Text("tcpserrwhy");
        ReplaceFirst("%s", std::to_string(port), why);
        ReplaceFirst("%s", error, why);
        AddLog(4, Text("tcpserrstart") + " " + why);
    }
}

void Tftidewell::StopWebServer()
{
    AddLog(1, "Halt TCP server");
    webserver_.Stop();
}

WebServerAnswer Tftidewell::AnswerWebRequest(const WebRequest& request)
{
    WebServerAnswer answer = tidewell::AnswerWebRequest(request, state_.Texts);
    for (const HandOver& handOver : answer.HandOvers) {
        if (handOversPending_.fetch_add(1) >= MaxPendingHandOvers) {
            handOversPending_.fetch_sub(1);
            continue;
        }
        QMetaObject::invokeMethod(this, [this, handOver] { TakeHandOver(handOver); }, Qt::QueuedConnection);
    }
    return answer;
}

void Tftidewell::TakeHandOver(const HandOver& handOver)
{
    handOversPending_.fetch_sub(1);
    if (handOver.Kind == HandOverKind::Subscription) {
        AddLog(1, "Browser ADD URL: " + handOver.Text);
        PresetUrl = Qu(handOver.Text);
        PresetLoads = false;
        autonew.start();
    } else {
        AddLog(1, "Browser ADD MP: " + handOver.Text);
        PresetProfileId = Qu(handOver.Text);
        autonewp.start();
    }
}

void Tftidewell::autonewTimer()
{
    autonew.stop();
    // A modal window open (the feed dialog itself, a box) would be shown again: wait for it.
    if (QApplication::activeModalWidget()) {
        autonew.start();
        return;
    }
    ShowMainWindow();
    if (QAction* action = Action(QStringLiteral("a_new"))) action->trigger();
}

void Tftidewell::autonewpTimer()
{
    autonewp.stop();
    if (QApplication::activeModalWidget()) {
        autonewp.start();
        return;
    }
    ShowMainWindow();
    if (ShowMobileProfile) ShowMobileProfile();
}

} // namespace tidewell
