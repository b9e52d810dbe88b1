// The local HTTP server: answers over a real socket, hand-overs to the window in order.
#include "tests/ui/UiTest.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <thread>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Sends raw HTTP requests to the program's local server and checks both the answer and what later
// reaches the window. Request() blocks the test's thread without running its event loop, so an
// answer must come without that loop's help, and a hand-over to the window shows only once the
// loop runs again. The fixture starts a new Program for each test and replaces the handler of
// a_new with one that counts the calls and notes the addresses.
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
        // Set for any failure to connect within three seconds, a timeout included.
        reply.Refused = true;
        return reply;
    }
    socket.write(request);
    // Reading goes on until the server closes the connection or sends nothing for five seconds.
    // The requests therefore ask for "Connection: close"; without it each one could cost the full
    // wait.
    QByteArray all;
    while (socket.waitForReadyRead(5000)) all += socket.readAll();
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    // Without a blank line there are no complete headers: Status stays 0 while Refused stays
    // false.
    if (end < 0) return reply;
    const QList<QByteArray> lines = all.left(end).split('\n');
    // "HTTP/1.1 404 Not Found" split at spaces gives "404" at index 1. A shorter line gives an
    // empty value and so 0.
    reply.Status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.Headers[QString::fromLatin1(lines[i].left(colon)).toLower()] =
                QString::fromLatin1(lines[i].mid(colon + 1).trimmed());
    }
    reply.Body = all.mid(end + 4);
    return reply;
}

// The target is inserted as it stands, so the caller does the percent-encoding.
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

// Lets the event loop run for about ms milliseconds.
void Wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

class utidewell_webserver_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    // Both are reset in init() and filled by the replacement handler, with the address that
    // PresetUrl holds at that moment.
    int addCount = 0;
    QStringList addUrls;

    uint16_t Port() const { return program->window->WebServerPort(); }

private slots:
    void init()
    {
        program = std::make_unique<Program>();
        program->Start();
        // The tests look for [DEBUG] lines in the log, so debug mode is turned on.
        program->state->ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
        addCount = 0;
        addUrls.clear();
        QAction* add = program->window->Action(QStringLiteral("a_new"));
        // The command itself (the feed dialog) is tested with the tree's editing: here only
        // that it runs, and with which address.
        disconnect(add, &QAction::triggered, program->window.get(), &Tftidewell::a_newExecute);
        connect(add, &QAction::triggered, this, [this] {
            ++addCount;
            addUrls << program->window->PresetUrl;
        });
    }
    // Some tests call Exit() themselves, so it has to bear a second call here.
    void cleanup()
    {
        program->Exit();
        program.reset();
    }

    void ASubscriptionIsAnsweredAndOpensTheAddDialogLater()
    {
        QVERIFY(Port() != 0);
        // The mixed case of the path must not matter, and the address arrives decoded.
        const Reply reply = Request(Port(), Get("/Subscription/ADD?url=http%3A%2F%2Fa.b%2Ff.xml"));
        QCOMPARE(reply.Status, 200);
        QCOMPARE(reply.Headers.value("server"), QStringLiteral("Tidewell 2 beta 9 - WEBSERVER"));
        QCOMPARE(reply.Headers.value("content-type"), QStringLiteral("text/html; charset=utf-8"));
        QCOMPARE(reply.Headers.value("cache-control"), QStringLiteral("no-cache, must-revalidate"));
        QCOMPARE(reply.Headers.value("pragma"), QStringLiteral("no-cache"));
        QCOMPARE(reply.Body.count("\r\n"), 6);
        QVERIFY(reply.Body.contains("<a href=\"http://a.b/f.xml\">http://a.b/f.xml</a>"));
        // The event loop has not run since the request, so the count must still be 0; the next
        // line runs it.
        QCOMPARE(addCount, 0);  // nothing opens on the server's thread
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        QCOMPARE(addUrls, QStringList{QStringLiteral("http://a.b/f.xml")});
        QVERIFY(program->LogTexts().contains(QStringLiteral("[DEBUG] Browser ADD URL: http://a.b/f.xml")));
        QCOMPARE(CountOf("feeds"), 0);
    }

    void RequestsThatAreNoSubscriptionGetTheDefaultAnswer()
    {
        const QByteArray targets[] = {"/", "/subscription/add", "/subscription/add?url=", "/subscription?url=http://a/",
                                      "/subscription/add?url=file%3A%2F%2F%2Fetc%2Fpasswd"};
        for (const QByteArray& target : targets) {
            const Reply reply = Request(Port(), Get(target));
            QCOMPARE(reply.Status, 404);
            QCOMPARE(reply.Headers.value("server"), QStringLiteral("Tidewell 2 beta 9 - WEBSERVER"));
        }
        // Gives a wrong hand-over time to arrive before the count is checked.
        Wait(300);
        QCOMPARE(addCount, 0);
    }

    void MethodsAndBodies()
    {
        QCOMPARE(Request(Port(), "PUT /subscription/add?url=http://a/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                 "Content-Length: 0\r\n\r\n")
                     .Status,
                 405);
        // The body is 15 + 5000 = 5015 bytes long, which is over what the server accepts.
        QCOMPARE(Request(Port(), Post("/subscription/add", "url=http://a.b/" + QByteArray(5000, 'x'))).Status, 413);
        const Reply form = Request(Port(), Post("/subscription/add", "url=http%3A%2F%2Fform.example%2Ff"));
        QCOMPARE(form.Status, 200);
        // A count of exactly 1 also shows that the two rejected requests handed nothing over.
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        QCOMPARE(addUrls.value(0), QStringLiteral("http://form.example/f"));
    }

    void ThePageShowsTheAddressEscaped()
    {
        // The end of the address decodes to "x"&y<b>, which has to appear in the page as entities
        // and not as markup.
        const Reply reply = Request(Port(), Get("/subscription/add?url=http://a/%22x%22%26y%3Cb%3E"));
        QCOMPARE(reply.Status, 200);
        QVERIFY(reply.Body.contains("http://a/&quot;x&quot;&amp;y&lt;b&gt;"));
        QVERIFY(!reply.Body.contains("<b>\""));
    }

    void TheLaterOfTwoRequestsIsShown()
    {
        Reply first, second;
        // Joining each thread before the next starts fixes the order. The main thread runs no
        // events meanwhile, so both requests are waiting when the loop runs, and only the later
        // one may open.
        std::thread a([&] { first = Request(Port(), Get("/subscription/add?url=http://a/first")); });
        a.join();
        std::thread b([&] { second = Request(Port(), Get("/subscription/add?url=http://a/second")); });
        b.join();
        QCOMPARE(first.Status, 200);
        QCOMPARE(second.Status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
        Wait(300);
        QCOMPARE(addUrls, QStringList{QStringLiteral("http://a/second")});
    }

    void AModalWindowDelaysTheDialog()
    {
        QDialog modal(program->window.get());
        modal.setModal(true);
        modal.show();
        QTRY_VERIFY(QApplication::activeModalWidget() == &modal);
        QCOMPARE(Request(Port(), Get("/subscription/add?url=http://a/f")).Status, 200);
        // Long enough for a hand-over that ignored the modal window to show. After the window
        // closes the request must still be there, delayed and not dropped.
        Wait(400);
        QCOMPARE(addCount, 0);
        modal.close();
        QTRY_COMPARE_WITH_TIMEOUT(addCount, 1, 3000);
    }

    void AProfileIsHandedOver()
    {
        QStringList shown;
        program->window->ShowMobileProfile = [&] { shown << program->window->PresetProfileId; };
        const Reply reply = Request(Port(), Get("/mobileprofile/add?pid=abcde"));
        QCOMPARE(reply.Status, 200);
        QVERIFY(reply.Body.contains("abcde<br>"));
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{QStringLiteral("abcde")}, 3000);
        QVERIFY(program->LogTexts().contains(QStringLiteral("[DEBUG] Browser ADD MP: abcde")));
        QCOMPARE(addCount, 0);
        // The callback holds a reference to the local list, so it is removed before the list goes
        // out of scope; cleanup() still uses the window afterwards.
        program->window->ShowMobileProfile = {};
    }

    void OnlyTheLoopbackAddressListens()
    {
        QHostAddress outside;
        // With several outside IPv4 addresses the last one found is used.
        for (const QHostAddress& address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) outside = address;
        if (outside.isNull()) QSKIP("this machine has no address besides the loopback one");
        QVERIFY(Request(Port(), Get("/"), outside).Refused);
        // Shows that the server is running, so the refusal above comes from the address and not
        // from a stopped server.
        QCOMPARE(Request(Port(), Get("/")).Status, 404);
    }

    void APortInUseIsReportedAndTheReaderGoesOn()
    {
        program->Exit();
        QTcpServer taken;
        // No port is given, so the system picks a free one. It stays taken while the program is
        // told to use the same number.
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        program->WebServerPort = taken.serverPort();
        program->Start();
        // Port 0 stands for a server that is not listening.
        QCOMPARE(Port(), uint16_t(0));
        const QString warning = QString::fromStdString(program->state->Texts.Text("tcpserrstart"));
        QVERIFY(program->LogTexts().contains(QStringLiteral("[WARN] ") + warning));
        bool boxShown = false;
        for (const MessageBoxRequest& box : program->dialogs.Boxes)
            boxShown = boxShown || QString::fromStdString(box.Text).contains(warning);
        QVERIFY(boxShown);
        QVERIFY(program->window->isVisible());
    }

    void TheServerStopsWithTheProgram()
    {
        // The number is kept before the exit, because the window may no longer report it
        // afterwards.
        const uint16_t port = Port();
        QCOMPARE(Request(port, Get("/")).Status, 404);
        program->Exit();
        QVERIFY(Request(port, Get("/")).Refused);
    }
};

TIDEWELL_UI_TEST(utidewell_webserver_test);

#include "utidewell_webserver_test.moc"
