// The local HTTP server: answers over a real socket, hand-overs to the window in order, clients
// that send slowly or nothing at all, and the add-feed dialog a hand-over opens.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/ui/ModalScript.h"

#include "ui/dialogs/usrc.h"

#include "ui_usrc.h"

#include <QAction>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMimeData>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// Refused means that no connection came about within the time allowed. A Status of 0 without
// Refused means that a connection was made but no complete header came back.
struct Reply {
    int Status = 0;
    QMap<QString, QString> Headers;  // names in lower case
    QByteArray Body;
    bool Refused = false;
};

// One request over a raw socket, so that the test sees exactly what a browser gets.
Reply Request(uint16_t port, const QByteArray& request, const QHostAddress& host = QHostAddress::LocalHost)
{
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(3000)) {
        reply.Refused = true;
        return reply;
    }
    socket.write(request);
    // The loop below ends when the server closes the connection or is silent for five seconds. The
    // requests ask for a close, or use HTTP/1.0, so that the end of the reply ends the loop.
    QByteArray all;
    while (socket.waitForReadyRead(5000)) all += socket.readAll();
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0) return reply;
    // Splitting at LF leaves a CR at the end of each line; trimmed() removes it from the header
    // values.
    const QList<QByteArray> lines = all.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200 from its second word. value() yields an empty item for a line
    // that is too short, and so a status of 0.
    reply.Status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.Headers[QString::fromLatin1(lines[i].left(colon)).toLower()] =
                QString::fromLatin1(lines[i].mid(colon + 1).trimmed());
    }
    // Skips the four bytes of the blank line that ends the header.
    reply.Body = all.mid(end + 4);
    return reply;
}

// The target is put in as it stands, so that tests can send broken or unusual encodings; callers
// encode what needs it.
QByteArray Get(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

QByteArray Post(const QByteArray& target, const QByteArray& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A socket connected (or connecting) to the server, without Qt, for clients by the thousand.
int Connect(uint16_t port, bool wait)
{
    // The caller owns the descriptor and closes it; -1 stands for failure.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without waiting, connect reports EINPROGRESS and the connection is completed in the
    // background. That is no failure, but the socket returned may not be connected yet.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE would end the test process. send may take just part of the bytes, hence the
        // loop.
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// What the server sent until it closed the connection; nothing more after timeoutMs.
struct Received {
    std::string Bytes;
    // Stays false when the time ran out first, which tells a server that hung up from one that is
    // merely silent.
    bool Closed = false;
};
Received ReadUntilClosed(int fd, int timeoutMs)
{
    Received received;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        pollfd wait{fd, POLLIN, 0};
        // Waits in slices of 100 ms, so that the time limit is looked at again even if nothing
        // arrives.
        if (poll(&wait, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and a negative value an error such as a reset; both count as
        // closed.
        if (got <= 0) {
            received.Closed = true;
            break;
        }
        received.Bytes.append(buffer, static_cast<size_t>(got));
    }
    return received;
}

// Sends a byte a second to each socket, never finishing a request, until stopped.
class Dribbler {
public:
    // Takes over the sockets: the destructor closes them, so the caller must not.
    explicit Dribbler(std::vector<int> sockets) : sockets_(std::move(sockets))
    {
        // The request line has no line end, and the bytes that follow just lengthen the address,
        // so the request stays incomplete however long this goes on.
        for (int fd : sockets_) SendAll(fd, "GET /subscription/add?url=http://slow.example/");
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                // The result is ignored, as the server may have cut some of the connections
                // already.
                for (int fd : sockets_) SendAll(fd, "x");
                // The second is slept in ten parts, so that the destructor waits about a tenth of
                // a second for the thread and not a whole one.
                for (int i = 0; i < 10 && !stop_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Dribbler()
    {
        // Stop, join, then close: closing first could let the thread write to a descriptor number
        // that has since been given to something else.
        stop_.store(true);
        thread_.join();
        for (int fd : sockets_) close(fd);
    }

private:
    std::vector<int> sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Lets the event loop run for about ms milliseconds.
void Wait(int ms)
{
    // Unlike a plain sleep, this lets timers and queued calls run, so a hand-over that should not
    // happen has its chance to show.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// Each test gets a running program of its own from init, with the feed dialog's command replaced
// by a recorder.
class utidewell_webserver_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    int addCount = 0;
    QStringList addUrls;

    // 0 when the server could not start listening.
    uint16_t Port() const { return program->window->WebServerPort(); }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start();
        // The hand-overs are looked for in the log as [DEBUG] lines.
        program->state->ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
        addCount = 0;
        addUrls.clear();
        QAction* add = program->window->Action(QStringLiteral("a_new"));
        // The command itself (the feed dialog) is tested with the tree's editing: here only
        // that it runs, and with which address.
        disconnect(add, &QAction::triggered, program->window.get(), &Tftidewell::a_newExecute);
        // The context object is this, which allows a test to remove the recorder again and connect
        // the real command.
        connect(add, &QAction::triggered, this, [this] {
            ++addCount;
            addUrls << program->window->PresetUrl;
        });
    }
    void cleanup()
    {
        // A test may have called Exit itself, so it has to bear a second call.
        program->Exit();
        program.reset();
    }

    void ASubscriptionIsAnsweredAndOpensTheAddDialogLater()
    {
        QVERIFY(Port() != 0);
        const Reply reply = Request(Port(), Get("/Subscription/ADD?url=http%3A%2F%2Fa.b%2Ff.xml"));
        QCOMPARE(reply.Status, 200);
        QCOMPARE(reply.Headers.value("server"), QStringLiteral("Tidewell 2 beta 9 - WEBSERVER"));
        QCOMPARE(reply.Headers.value("content-type"), QStringLiteral("text/html; charset=utf-8"));
        QCOMPARE(reply.Headers.value("cache-control"), QStringLiteral("no-cache, must-revalidate"));
        QCOMPARE(reply.Headers.value("pragma"), QStringLiteral("no-cache"));
        QCOMPARE(reply.Body.count("\r\n"), 6);
        QVERIFY(reply.Body.contains("<a href=\"http://a.b/f.xml\">http://a.b/f.xml</a>"));
        QCOMPARE(addCount, 0);  // nothing opens on the server's thread
        // Request blocks this thread without running its event loop. The hand-over can reach the
        // window only now that the loop turns.
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        QCOMPARE(addUrls, QStringList{QStringLiteral("http://a.b/f.xml")});
        QVERIFY(program->LogTexts().contains(QStringLiteral("[DEBUG] Browser ADD URL: http://a.b/f.xml")));
        // The hand-over by itself stores nothing.
        QCOMPARE(CountOf("feeds"), 0);
    }

    void RequestsThatAreNoSubscriptionGetTheDefaultAnswer()
    {
        struct Case {
            const char* what;
            QByteArray request;
            int status;
        };
        // 611 bytes, with nothing encoded. Together with the next address it shows that the length
        // is judged before decoding: the other one would be short enough afterwards.
        const QByteArray longAddress = "http://a.b/" + QByteArray(600, 'x');
        // 521 bytes before decoding, 181 after.
        const QByteArray longEncoded = "http://a.b/" + QByteArray("%78").repeated(170);
        // Most rows spoil one thing in a request that would otherwise be accepted. The last has a
        // proper form line of 15 bytes as its body, so just the content type stands against it.
        const Case cases[] = {
            {"root", Get("/"), 404},
            {"no parameter", Get("/subscription/add"), 404},
            {"an empty address", Get("/subscription/add?url="), 404},
            {"no add", Get("/subscription?url=http://a/"), 404},
            {"a local file", Get("/subscription/add?url=file%3A%2F%2F%2Fetc%2Fpasswd"), 404},
            {"another parameter name", Get("/subscription/add?xyz=http://a.b/"), 404},
            {"a NUL byte", Get("/subscription/add?url=http://a.b/%00"), 404},
            {"overlong UTF-8", Get("/subscription/add?url=http://a.b/%C0%AE%C0%AE/"), 404},
            {"a long address", Get("/subscription/add?url=" + longAddress), 404},
            {"a long encoded address that decodes short", Get("/subscription/add?url=" + longEncoded), 404},
            {"HTTP/1.1 without Host",
             "GET /subscription/add?url=http://a.b/ HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
            {"a text/plain body",
             "POST /subscription/add HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
             "Content-Type: text/plain\r\nContent-Length: 15\r\n\r\nurl=http://a.b/",
             404},
        };
        for (const Case& c : cases) {
            const Reply reply = Request(Port(), c.request);
            QVERIFY2(reply.Status == c.status, qPrintable(QString("%1: %2").arg(c.what).arg(reply.Status)));
            QCOMPARE(reply.Headers.value("server"), QStringLiteral("Tidewell 2 beta 9 - WEBSERVER"));
            // A refused address is not repeated on the page.
            QVERIFY2(!reply.Body.contains("a.b"), c.what);
        }
        // HTTP/1.0 needs no Host. Hand-overs keep their order: when this one comes, none of the
        // refused ones came before it.
        QCOMPARE(Request(Port(), "GET /subscription/add?url=http://ok.example/ HTTP/1.0\r\n\r\n").Status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        QCOMPARE(addUrls, QStringList{QStringLiteral("http://ok.example/")});
    }

    void MethodsAndBodies()
    {
        QCOMPARE(Request(Port(), "PUT /subscription/add?url=http://a/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                 "Content-Length: 0\r\n\r\n")
                     .Status,
                 405);
        // The body has 5015 bytes. The status tells an oversized body from a request that is
        // merely not understood, which gets 404.
        QCOMPARE(Request(Port(), Post("/subscription/add", "url=http://a.b/" + QByteArray(5000, 'x'))).Status, 413);
        const Reply form = Request(Port(), Post("/subscription/add", "url=http%3A%2F%2Fform.example%2Ff"));
        QCOMPARE(form.Status, 200);
        // A count of one shows that the PUT and the oversized body handed nothing over.
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        QCOMPARE(addUrls.value(0), QStringLiteral("http://form.example/f"));
    }

    void ThePageShowsTheAddressEscaped()
    {
        // Decoded, the address ends in "x"&y<b>, which holds the four characters that matter in
        // HTML text and attributes.
        const Reply reply = Request(Port(), Get("/subscription/add?url=http://a/%22x%22%26y%3Cb%3E"));
        QCOMPARE(reply.Status, 200);
        QVERIFY(reply.Body.contains("http://a/&quot;x&quot;&amp;y&lt;b&gt;"));
        // This is what the page would contain if the raw address stood in the quoted href.
        QVERIFY(!reply.Body.contains("<b>\""));
    }

    void TheLaterOfTwoRequestsIsShown()
    {
        Reply first, second;
        // Each thread is joined before the next starts, which fixes the order. The event loop does
        // not run meanwhile, so both hand-overs are waiting when it first turns, and the later
        // address replaces the earlier.
        std::thread a([&] { first = Request(Port(), Get("/subscription/add?url=http://a/first")); });
        a.join();
        std::thread b([&] { second = Request(Port(), Get("/subscription/add?url=http://a/second")); });
        b.join();
        QCOMPARE(first.Status, 200);
        QCOMPARE(second.Status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        // Leaves time for a second opening, which would add another address to the list.
        Wait(300);
        QCOMPARE(addUrls, QStringList{QStringLiteral("http://a/second")});
    }

    void AModalWindowDelaysTheDialog()
    {
        QDialog modal(program->window.get());
        modal.setModal(true);
        modal.show();
        // The request must not be sent until the window counts as the active modal one, or the
        // dialog could open before it.
        QTRY_VERIFY(QApplication::activeModalWidget() == &modal);
        // The browser gets its answer at once; just the opening of the dialog is held back.
        QCOMPARE(Request(Port(), Get("/subscription/add?url=http://a/f")).Status, 200);
        Wait(400);
        QCOMPARE(addCount, 0);
        // The hand-over was kept, not dropped: closing the window is enough to let it through.
        modal.close();
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
    }

    void AProfileIsHandedOver()
    {
        QStringList shown;
        // Stands in for the profile's window and notes the id that is preset at the time of the
        // call.
        program->window->ShowMobileProfile = [&] { shown << program->window->PresetProfileId; };
        const Reply reply = Request(Port(), Get("/mobileprofile/add?pid=abcde"));
        QCOMPARE(reply.Status, 200);
        QVERIFY(reply.Body.contains("abcde<br>"));
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{QStringLiteral("abcde")}, 3000);
        QVERIFY(program->LogTexts().contains(QStringLiteral("[DEBUG] Browser ADD MP: abcde")));
        QCOMPARE(addCount, 0);
        // The function refers to a local list, so it must not stay behind in the window.
        program->window->ShowMobileProfile = {};
    }

    void SlowAndIdleClientsDoNotKeepARequestWaiting()
    {
        // Both ends of a thousand connections live in this process.
        rlimit files{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
        if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
            // Raises the soft limit as far as the hard one allows, up to 4096.
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
            setrlimit(RLIMIT_NOFILE, &files);
        }
        // The 1000 idle, 20 slow and one real connection take 2042 descriptors with both ends; the
        // rest is for the program itself.
        if (files.rlim_cur < 2500) QSKIP("too few file descriptors for a thousand connections");

        std::vector<int> slow;
        for (int i = 0; i < 20; ++i) slow.push_back(Connect(Port(), true));
        QVERIFY(std::all_of(slow.begin(), slow.end(), [](int fd) { return fd >= 0; }));
        Dribbler dribbler(slow);
        std::vector<int> idle;
        // Connected without waiting, so that a full accept queue cannot hold up the loop.
        for (int i = 0; i < 1000; ++i) idle.push_back(Connect(Port(), false));
        QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));

        const int fd = Connect(Port(), true);
        QVERIFY(fd >= 0);
        // Sent last, behind 1020 connections that have no complete request to offer.
        QVERIFY(SendAll(fd, Get("/subscription/add?url=http://a.b/waited").toStdString()));
        const Received received = ReadUntilClosed(fd, 20000);
        close(fd);
        // The slow ones are left to the Dribbler.
        for (int other : idle) close(other);
        QVERIFY(received.Bytes.starts_with("HTTP/1.1 200"));
        // The exact list also shows that none of the unfinished requests was handed over.
        QTRY_COMPARE_WITH_TIMEOUT(addUrls, QStringList{QStringLiteral("http://a.b/waited")}, 3000);
    }

    void ARequestHasTenSecondsFromItsAccept()
    {
        // One never finishes its request; another sends a whole one slowly, well within the time.
        const int endless = Connect(Port(), true);
        QVERIFY(endless >= 0);
        Dribbler dribbler({endless});
        const int slow = Connect(Port(), true);
        QVERIFY(slow >= 0);
        // The request has 90 bytes, so at 30 ms each it takes about 2.7 seconds.
        for (char c : Get("/subscription/add?url=http://a.b/slow").toStdString()) {
            QVERIFY(SendAll(slow, std::string(1, c)));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        const Received answered = ReadUntilClosed(slow, 20000);
        close(slow);
        QVERIFY(answered.Bytes.starts_with("HTTP/1.1 200"));

        // This client sent a byte each second all along, so the time runs from the accept and is
        // not extended by activity.
        const Received cut = ReadUntilClosed(endless, 30000);
        QVERIFY(cut.Closed);
        // The connection is closed without an error page.
        QVERIFY(cut.Bytes.empty());
        QTRY_COMPARE_WITH_TIMEOUT(addUrls, QStringList{QStringLiteral("http://a.b/slow")}, 3000);
    }

    // The address a page or a drop hands over is shown; nothing is fetched before the user loads
    // it or confirms the dialog.
    void AHandedOverAddressWaitsForTheUser()
    {
        QAction* add = program->window->Action(QStringLiteral("a_new"));
        // Undoes what init set up, as this test needs the real feed dialog.
        disconnect(add, &QAction::triggered, this, nullptr);
        connect(add, &QAction::triggered, program->window.get(), &Tftidewell::a_newExecute);
        for (const bool dropped : {false, true})
            for (const bool load : {true, false}) {
                const QString what = QStringLiteral("%1, %2").arg(dropped ? "drop" : "server", load ? "load" : "OK");
                // Serves the feed alone; the request for an icon gets 404, which must not keep the
                // feed from being stored.
                LocalHttpServer site([](const HttpRequest& request) {
                    HttpReply reply;
                    if (request.url == "/feed.xml")
                        reply.body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Served</title>"
                                     "<item><title>a</title></item></channel></rss>";
                    else
                        reply.status = 404;
                    return reply;
                });
                const QString address = QString::fromStdString(site.Url("/feed.xml"));
                // The rounds share one database, so the count is compared with the one before the
                // round.
                const int64_t feeds = CountOf("feeds");
                QString shown;
                // A value that fails the check below if the dialog never came.
                size_t fetchedBeforeUser = 99;
                ModalScript script;
                // Registered before the hand-over, so that it is in place when the dialog opens.
                // The request count is taken before a button is clicked.
                script.Then("Tfsrc", [&](QWidget* window) {
                    auto* dialog = static_cast<Tfsrc*>(window);
                    shown = dialog->Form().url->text();
                    fetchedBeforeUser = site.RequestCount();
                    if (load) {
                        dialog->Form().loads->click();
                    } else {
                        dialog->Form().title->setText(QStringLiteral("Vlastní"));
                        dialog->Form().tlok->click();
                    }
                    // A dialog still open after the click is closed, so that the round goes on to
                    // its checks instead of hanging.
                    if (dialog->isVisible()) dialog->reject();
                });
                if (dropped) {
                    QMimeData link;
                    link.setData(QStringLiteral("text/uri-list"), address.toUtf8() + "\r\n");
                    // A drop follows an accepted enter event, so both are sent, in that order.
                    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(program->window.get(), &enter);
                    QVERIFY(enter.isAccepted());
                    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(program->window.get(), &drop);
                } else {
                    // The whole address is encoded, so that it arrives as a single parameter
                    // value.
                    QCOMPARE(Request(Port(), Get("/subscription/add?url=" + QUrl::toPercentEncoding(address))).Status, 200);
                }
                QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
                QVERIFY2(shown == address, qPrintable(what));
                QVERIFY2(fetchedBeforeUser == 0, qPrintable(what));
                std::vector<std::string> fetched;
                for (const HttpRequest& request : site.Requests()) fetched.push_back(request.url);
                // Loading fetches the feed and then the icon, in this order. Confirming with a
                // typed title stores the feed without a single request.
                QVERIFY2(fetched == (load ? std::vector<std::string>{"/feed.xml", "/favicon.ico"} : std::vector<std::string>{}),
                         qPrintable(what));
                QCOMPARE(CountOf("feeds"), feeds + 1);
                // The name is put straight into the query, which lets a condition follow the
                // table. The title is the served one after loading, else the typed one.
                QCOMPARE(CountOf("feeds WHERE url='" + address.toStdString() + "' AND title='" +
                                 (load ? std::string("Served") : std::string("Vlastní")) + "'"),
                         int64_t(1));
            }
    }

    void OnlyTheLoopbackAddressListens()
    {
        QHostAddress outside;
        // Takes the last IPv4 address found that is not a loopback one.
        for (const QHostAddress& address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) outside = address;
        if (outside.isNull()) QSKIP("this machine has no address besides the loopback one");
        QVERIFY(Request(Port(), Get("/"), outside).Refused);
        // Shows that the server is running, so the refusal above is due to the address.
        QCOMPARE(Request(Port(), Get("/")).Status, 404);
    }

    // The warning names the port and the system's reason, in the window's language.
    void APortInUseIsReportedAndTheReaderGoesOn_data()
    {
        // %1 is filled with the port and %2 with the system's text for the error.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("warning");
        QTest::newRow("built-in") << "cz" << QString::fromUtf8("Při startu lokálního TCP serveru došlo k chybě! Port %1, důvod: %2");
        QTest::newRow("English") << "en" << "The local TCP server could not be started! Port %1, reason: %2";
    }
    void APortInUseIsReportedAndTheReaderGoesOn()
    {
        QFETCH(QString, language);
        QFETCH(QString, warning);
        // init has already started the program; it has to be ended before it can start on a chosen
        // port.
        program->Exit();
        QTcpServer taken;
        // Without a port given, the system picks a free one. The socket holds it until the
        // function returns, so the program cannot get it.
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        program->WebServerPort = taken.serverPort();
        program->Start({language});
        QCOMPARE(Port(), uint16_t(0));
        // strerror gives the text in the system's encoding, hence the conversion.
        const QString expected = warning.arg(taken.serverPort()).arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
        QVERIFY2(program->LogTexts().contains(QStringLiteral("[WARN] ") + expected), qPrintable(program->LogTexts().join('\n')));
        // The box is searched for the warning, as it may hold other text as well.
        bool boxShown = false;
        for (const MessageBoxRequest& box : program->dialogs.Boxes)
            boxShown = boxShown || QString::fromStdString(box.Text).contains(expected);
        QVERIFY(boxShown);
        QVERIFY(program->window->isVisible());
    }

    void TheServerStopsWithTheProgram()
    {
        // Noted before Exit, since the port has to be tried after the server is gone.
        const uint16_t port = Port();
        // Proves that the server answered on this port, without which the refusal after Exit would
        // say nothing.
        QCOMPARE(Request(port, Get("/")).Status, 404);
        program->Exit();
        QVERIFY(Request(port, Get("/")).Refused);
    }
};

TIDEWELL_UI_TEST(utidewell_webserver_test);

#include "utidewell_webserver_test.moc"
