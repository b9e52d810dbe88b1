// The mobile profiles against a profile service inside the test process: the requests as the
// service sees them (query, credentials, body), its answers, and what the window keeps of them
// in mprofile and in its list. Boxes are answered as scripted, modal dialogs driven by a script.
#include "tests/support/LocalHttpServer.h"
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "reader/exchange/TreeExport.h"
#include "ui/QtText.h"
#include "ui/exchange/uaddmprof.h"
#include "ui/exchange/uconnmprof.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/umobilep.h"
#include "ui/exchange/uprogress.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QKeyEvent>
#include <QTcpSocket>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUrlQuery>

#include <map>
#include <mutex>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// A profile service as its words describe it, keeping its profiles in memory.
class FakeProfileService {
public:
    // The id is not a field but the key of the map, and it doubles as the user name in the
    // credentials. An empty Data means that nothing has been published yet.
    struct Profile {
        std::string Name, Owner, Password;
        bool Public = false;
        std::string Data;
    };

    FakeProfileService() = default;
    std::string BaseUrl() const { return server.Url("/mp/"); }

    // Replaces a profile that already has this id. The lock is needed because Answer works on the
    // same map when a request comes in.
    void Add(const std::string& id, Profile profile)
    {
        std::lock_guard guard(lock);
        profiles[id] = std::move(profile);
    }
    // Returns a copy, so the caller can read it after the lock is released. A missing id gives an
    // empty optional.
    std::optional<Profile> Find(const std::string& id)
    {
        std::lock_guard guard(lock);
        auto it = profiles.find(id);
        return it == profiles.end() ? std::nullopt : std::optional<Profile>(it->second);
    }
    std::vector<HttpRequest> Requests() const { return server.Requests(); }

    // Answers every request with this text when set.
    std::optional<std::string> Forced;
    // The largest feed list it keeps.
    size_t MaxData = 1 << 20;

private:
    // A value that cannot be decoded turns into a visible marker, so it does not pass for an empty
    // parameter.
    static std::string Decode(const std::string& value) { return URLDecode(value).value_or("<bad>"); }

    // The raw value of a query parameter.
    static std::string Param(const std::string& query, const std::string& name)
    {
        // Splitting comes before decoding, so an encoded separator stays inside its value:
        // ppass=p%26ss gives p&ss rather than two pairs.
        for (const QString& pair : Qs(query).split('&')) {
            const qsizetype eq = pair.indexOf('=');
            // Pairs without an equals sign or without a name are skipped. An absent parameter ends
            // up as an empty string, the same as one sent empty.
            if (eq > 0 && pair.left(eq) == Qs(name)) return Decode(pair.mid(eq + 1).toStdString());
        }
        return {};
    }

    HttpReply Answer(const HttpRequest& request)
    {
        HttpReply reply;
        // Comes before the credentials and the script are looked at, so a forced text answers a
        // request of any kind and leaves the profiles untouched.
        if (Forced) {
            reply.body = *Forced;
            return reply;
        }
        const size_t mark = request.target.find('?');
        const std::string path = request.target.substr(0, mark);
        const std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
        // The part after the last slash picks the action: /mp/createmprof.do?pname=x gives
        // createmprof.do.
        const std::string script = path.substr(path.rfind('/') + 1);
        std::string user, password;
        bool login = false;
        if (const std::string auth = request.Header("authorization"); auth.starts_with("Basic ")) {
            const std::string pair = QByteArray::fromBase64(QByteArray::fromStdString(auth.substr(6))).toStdString();
            // Only the first colon separates the two parts, so work'1:se:cret gives the user
            // work'1 and the password se:cret.
            user = pair.substr(0, pair.find(':'));
            password = pair.find(':') == std::string::npos ? "" : pair.substr(pair.find(':') + 1);
            login = true;
        }
        // Held until the reply is built, because the iterator taken next is used in nearly all
        // branches below.
        std::lock_guard guard(lock);
        auto it = profiles.find(user);
        // The right password gives full rights. A public profile with an empty password gives
        // guest rights, which reach only the check and the fetch. A wrong, non-empty password
        // gives neither, even when the profile is public.
        const bool verified = login && it != profiles.end() && it->second.Password == password;
        const bool guest = login && it != profiles.end() && it->second.Public && password.empty();
        if (script == "createmprof.do") {
            const std::string id = Param(query, "pid");
            // Creating is the one action without a login: credentials are refused here just like
            // an empty name or id.
            if (login || Param(query, "pname").empty() || id.empty()) reply.body = "NOTVALID";
            else if (profiles.count(id)) reply.body = "EXISTS";
            else {
                // The order follows the fields of Profile. Data starts empty, so a fetch right
                // after creation answers NODATA.
                profiles[id] = {Param(query, "pname"), Param(query, "owner"), Param(query, "ppass"),
                                Param(query, "public") == "1", ""};
                reply.body = "STORED";
            }
        } else if (!verified && !(guest && (script == "checkmprof.do" || script == "getmprofdata.do"))) {
            // Also the answer for a guest who tries to update, publish or delete. Past this branch
            // the iterator points at an existing profile, which the branches below rely on.
            reply.body = "NOTVERIFIED";
        } else if (script == "updatemprof.do") {
            // The profile is found through the credentials, so the query needs no id. Password and
            // data stay as they were.
            it->second.Name = Param(query, "pname");
            it->second.Owner = Param(query, "owner");
            it->second.Public = Param(query, "public") == "1";
            reply.body = "STORED";
        } else if (script == "checkmprof.do") {
            // The fields are separated by a carriage return, for example VERIFIED, Práce, Jan, N.
            // The first word tells an owner from a guest.
            reply.body = std::string(verified ? "VERIFIED" : "ONLYPUBLIC") + "\r" + it->second.Name + "\r" +
                         it->second.Owner + "\r" + (it->second.Public ? "Y" : "N");
        } else if (script == "getmprofdata.do") {
            reply.body = it->second.Data.empty() ? "NODATA" : "VALIDDATA\r" + it->second.Data;
        } else if (script == "putmprofdata.do") {
            // The limit applies to the decoded size, not to the longer encoded body. A refused
            // list leaves the earlier data in place.
            const std::string data = Decode(request.body);
            if (data.size() > MaxData) reply.body = "TOBIG";
            else {
                it->second.Data = data;
                reply.body = "DATASTORED";
            }
        } else if (script == "delmprofdata.do") {
            // Removes the whole profile and not just its data, so a later Find for this id is
            // empty.
            profiles.erase(it);
            reply.body = "DELETED";
        } else {
            // Reached only with valid credentials; an unknown script without them is answered
            // NOTVERIFIED above.
            reply.status = 404;
        }
        return reply;
    }

    mutable std::mutex lock;
    std::map<std::string, Profile> profiles;
    // Declared last, so that the mutex and the map exist before the first request can arrive and
    // outlive the server when the service is destroyed.
    LocalHttpServer server{[this](const HttpRequest& request) { return Answer(request); }};
};

// Builds the header value a test expects. An empty password keeps its colon: work1 with no
// password encodes "work1:".
std::string Basic(const std::string& user, const std::string& password)
{
    return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
}

// Keeps the order in which the boxes appeared, so one comparison checks their texts, number and
// sequence, and shows that no further box came up.
std::vector<std::string> BoxTexts(const ScriptedDialogs& dialogs)
{
    std::vector<std::string> texts;
    for (const MessageBoxRequest& box : dialogs.Boxes) texts.push_back(box.Text);
    return texts;
}

// The list's rows as "name|kind|id|owner|public".
QStringList Rows(const QTreeWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        // The row text covers columns 0 to 4. Column 2 holds the id, which SelectId searches for.
        for (int c = 0; c < 5; ++c) cells << list->topLevelItem(i)->text(c);
        rows << cells.join('|');
    }
    return rows;
}

// Reads the profiles anew from the table, independently of what the window's list shows, so the
// two can be checked against each other.
std::vector<MobileProfile> Stored(Tdm& dm)
{
    std::vector<MobileProfile> rows;
    dm.ReadProfiles(rows);
    return rows;
}

// With an unknown id the selection stays as it was, and with a repeated id the last row wins.
void SelectId(Tfmobilep& mobile, const QString& id)
{
    for (int i = 0; i < mobile.list()->topLevelItemCount(); ++i)
        if (mobile.list()->topLevelItem(i)->text(2) == id) mobile.list()->setCurrentItem(mobile.list()->topLevelItem(i));
}

// The program with its profile window pointed at the fake service and shown (not modally).
struct Fixture {
    Fixture()
    {
        program.Start({"cz"});
        // Set after Start and before the window sends anything. A test that restarts the program
        // has to set it again.
        program.state->Services.Profiles = service.BaseUrl();
    }
    Tfmobilep& mobile() { return program.window->fmobilep(); }
    Tdm& dm() { return *program.window->dm(); }
    void Show()
    {
        mobile().show();
        // Gives the event loop a moment for work queued by showing the window, before the test
        // clicks in it.
        QTest::qWait(30);  // testadd
    }
    // Fills only the local table; the service knows the profile only if the test adds it there
    // too. The tests call this before Show. A failed QVERIFY leaves just this helper, so the test
    // is marked as failed but runs on.
    void AddRow(const MobileProfile& profile) { QVERIFY(dm().AppendProfile(profile, "20261213100000")); }

    // Declared before the program and so destroyed after it: the service is still there while the
    // program shuts down.
    FakeProfileService service;
    Program program;
};

// Fills the profile dialog and presses its action button.
ModalScript::Step FillProfile(QString name, QString owner, QString id, QString password, bool isPublic = false)
{
    // Captures by value, because the step runs later, when the dialog appears, and the arguments
    // of FillProfile are gone by then.
    return [=](QWidget* window) {
        auto* dialog = static_cast<Tfaddmprof*>(window);
        dialog->pname()->setText(name);
        dialog->own()->setText(owner);
        // setText would also change a disabled edit. The check keeps a locked id and password as
        // the dialog shows them, so for an update the caller may pass empty strings.
        if (dialog->pid()->isEnabled()) dialog->pid()->setText(id);
        if (dialog->ppass()->isEnabled()) dialog->ppass()->setText(password);
        dialog->pub()->setChecked(isPublic);
        // The click returns after the request and its box are dealt with, so the dialog's
        // visibility right afterwards tells whether it accepted the answer.
        dialog->tlaction()->click();
        // A dialog that stays open is closed by the test.
        if (dialog->isVisible()) dialog->tlcancel()->click();
    };
}

// The counterpart of FillProfile for the connect dialog. An empty password asks for guest access.
// After a refusal the dialog is still open and is cancelled here, or the click that opened it
// would not return.
ModalScript::Step Connect(QString id, QString password)
{
    return [=](QWidget* window) {
        auto* dialog = static_cast<Tfconnmprof*>(window);
        dialog->pid()->setText(id);
        dialog->ppass()->setText(password);
        dialog->tlconnect()->click();
        if (dialog->isVisible()) dialog->tlcancel()->click();
    };
}

void Save(QWidget* widget, const char* name)
{
    // Writes a picture into the current folder. The result is ignored, so a folder that cannot be
    // written to does not fail the test.
    widget->grab().save(QDir::current().filePath(QString::fromLatin1(name)));
}

} // namespace

class umobilep_test : public QObject {
    Q_OBJECT
private slots:
    void CreatingChecksTheEditsBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("query");  // "" for no request
        QTest::newRow("four characters") << "abcd" << "Jan" << "id-12" << "pw" << "Název profilu musí být dlouhý alespoň 5 znaků!" << "";
        // Seven characters as typed but only four once trimmed, so the blanks do not help to reach
        // the minimum of five.
        QTest::newRow("four after trimming") << " abcd  " << "Jan" << "id-12" << "pw" << "Název profilu musí být dlouhý alespoň 5 znaků!" << "";
        QTest::newRow("short id") << "abcde" << "Jan" << "id-1" << "pw" << "ID profilu musí být alespoň 5 znaků dlouhé!" << "";
        // An owner made of blanks counts as missing.
        QTest::newRow("no owner") << "abcde" << "  " << "id-12" << "pw" << "Pro dokončení úkolu je nutné vyplnit všechny údaje!" << "";
        QTest::newRow("no password") << "abcde" << "Jan" << "id-12" << "" << "Pro dokončení úkolu je nutné vyplnit všechny údaje!" << "";
        // Exactly at the minimum length for name and id. The values are form encoded: a blank
        // becomes a plus sign, á becomes %C3%A1, and the ampersand in the password becomes %26 so
        // that it does not start a new parameter.
        QTest::newRow("five characters") << "abcde" << "Jan Novák" << "id-12" << "p&ss" << "Profil byl vytvořen!"
                                         << "pname=abcde&owner=Jan+Nov%C3%A1k&pid=id-12&ppass=p%26ss&public=0";
        // The length is judged on the trimmed name, but the name is sent and stored with its
        // blank. The apostrophe in the id goes out unencoded and must also survive being stored.
        QTest::newRow("trailing blank sent") << "abcde " << "Jan" << "id'12" << "pw" << "Profil byl vytvořen!"
                                             << "pname=abcde+&owner=Jan&pid=id'12&ppass=pw&public=0";
    }
    void CreatingChecksTheEditsBeforeAnyRequest()
    {
        QFETCH(QString, name);
        QFETCH(QString, owner);
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, box);
        QFETCH(QString, query);
        Fixture f;
        f.Show();
        ModalScript script;
        // Set up before the click, because the click does not return until the modal dialog is
        // closed.
        script.Then("Tfaddmprof", FillProfile(name, owner, id, password));
        f.mobile().tlcreate()->click();
        QVERIFY(script.Done());
        QCOMPARE(BoxTexts(f.program.dialogs), std::vector<std::string>{box.toStdString()});
        const std::vector<HttpRequest> requests = f.service.Requests();
        if (query.isEmpty()) {
            // A refused edit must leave no trace: no request, no stored row and no line in the
            // list.
            QVERIFY(requests.empty());
            QVERIFY(Stored(f.dm()).empty());
            QCOMPARE(f.mobile().list()->topLevelItemCount(), 0);
            return;
        }
        QCOMPARE(requests.size(), size_t(1));
        // The query is escaped because it contains characters such as the plus sign that mean
        // something in a pattern. The number after t is not known beforehand, so only its form is
        // checked. The anchors rule out further parameters.
        QVERIFY2(QRegularExpression("^/mp/createmprof\\.do\\?" + QRegularExpression::escape(query) +
                                    "&v=2b9&t=[0-9]{1,7}$")
                     .match(Qs(requests[0].target))
                     .hasMatch(),
                 requests[0].target.c_str());
        // The new profile has no account to log in with yet, so the header must be absent.
        QCOMPARE(requests[0].Header("authorization"), std::string());
        // The fields are name, owner, kind, id, password and public. Kind O is listed as Vlastník,
        // kind G as Host.
        const MobileProfile expected{name.toStdString(), owner.toStdString(), "O", id.toStdString(),
                                     password.toStdString(), false};
        QVERIFY(Stored(f.dm()) == std::vector<MobileProfile>{expected});
        QCOMPARE(Rows(f.mobile().list()), QStringList{name + "|Vlastník|" + id + "|" + owner + "|Ne"});
        // The test selects nothing itself, so the enabled buttons show that the new row became the
        // current one.
        QVERIFY(f.mobile().tlpub()->isEnabled() && f.mobile().tledit()->isEnabled());
    }

    void EachAnswerOfTheServiceHasItsBox_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored") << "STORED" << "Profil byl vytvořen!" << true;
        QTest::newRow("not valid") << "NOTVALID" << "Některý se zadaných údajů obsahuje neplatná data!" << false;
        QTest::newRow("exists") << "EXISTS" << "Toto ID profilu nelze použít. Již existuje!" << false;
        QTest::newRow("not verified") << "NOTVERIFIED" << "Neplatné ID profilu, nebo heslo!" << false;
        // The answer must match as a whole: the known word with a carriage return after it is
        // treated as an unknown answer and nothing is stored.
        QTest::newRow("stored and more") << "STORED\r" << "Při ukládání dat došlo k chybě!" << false;
        // An empty answer gets the same general error as an unknown one.
        QTest::newRow("empty") << "" << "Při ukládání dat došlo k chybě!" << false;
    }
    void EachAnswerOfTheServiceHasItsBox()
    {
        QFETCH(QString, answer);
        QFETCH(QString, box);
        QFETCH(bool, stored);
        Fixture f;
        f.Show();
        // The service returns this text whatever is sent, so the edits below only have to pass the
        // dialog's own checks.
        f.service.Forced = answer.toStdString();
        bool openAfterAnswer = false;
        ModalScript script;
        script.Then("Tfaddmprof", [&](QWidget* window) {
            auto* dialog = static_cast<Tfaddmprof*>(window);
            dialog->pname()->setText("Práce");
            dialog->own()->setText("Jan");
            dialog->pid()->setText("work1");
            dialog->ppass()->setText("secret");
            dialog->tlaction()->click();
            // Read between the click and the cancel, since after the cancel the dialog is closed
            // in any case.
            openAfterAnswer = dialog->isVisible();
            if (dialog->isVisible()) dialog->tlcancel()->click();
        });
        f.mobile().tlcreate()->click();
        QVERIFY(script.Done());
        QCOMPARE(BoxTexts(f.program.dialogs), std::vector<std::string>{box.toStdString()});
        // Only a stored profile closes the dialog. After any other answer here it stays open with
        // what was typed.
        QCOMPARE(openAfterAnswer, !stored);
        QCOMPARE(Stored(f.dm()).size(), size_t(stored ? 1 : 0));
        QCOMPARE(f.mobile().list()->topLevelItemCount(), stored ? 1 : 0);
    }

    void AFailedRequestChangesNeitherTableNorList()
    {
        Fixture f;
        f.AddRow({"Domů", "Eva", "O", "home1", "pw", false});
        // Nothing listens there any more.
        f.program.state->Services.Profiles = [] {
            // This server is destroyed when the lambda returns. What remains is a well-formed
            // address whose port has no listener, so each request fails at connecting.
            LocalHttpServer gone([](const HttpRequest&) { return HttpReply{}; });
            return gone.Url("/mp/");
        }();
        f.Show();
        ModalScript script;
        // The steps are consumed in order, so the create click must come before the connect click.
        script.Then("Tfaddmprof", FillProfile("Práce", "Jan", "work1", "secret"))
            .Then("Tfconnmprof", Connect("home1", "pw"));
        f.mobile().tlcreate()->click();
        f.mobile().tlconn()->click();
        QVERIFY(script.Done());
        // Fetching and publishing act on the selected row, unlike the two dialogs before.
        SelectId(f.mobile(), "home1");
        f.mobile().tlact()->click();
        f.mobile().tlpub()->click();
        // One box for each of the four clicks, in click order, each with the error text of its own
        // action.
        QCOMPARE(BoxTexts(f.program.dialogs),
                 (std::vector<std::string>{"Při ukládání dat došlo k chybě!", "Při připojování profilu došlo k chybě!",
                                           "Při stahování dat profilu došlo k chybě!",
                                           "Při publikování dat došlo k chybě!"}));
        QVERIFY(Stored(f.dm()) == (std::vector<MobileProfile>{{"Domů", "Eva", "O", "home1", "pw", false}}));
        QCOMPARE(Rows(f.mobile().list()), QStringList{"Domů|Vlastník|home1|Eva|Ne"});
    }

    void AnUpdateSendsTheCredentialsAndNotTheIdOrPassword()
    {
        Fixture f;
        // The apostrophe in the id would break an unquoted SQL text, and the colon in the password
        // checks that the credentials are split at the first colon only.
        f.service.Add("work'1", {"Práce", "Jan", "se:cret", false, ""});
        f.AddRow({"Práce", "Jan", "O", "work'1", "se:cret", false});
        f.Show();
        bool idLocked = false, passwordLocked = false;
        QString shownName;
        ModalScript script;
        script.Then("Tfaddmprof", [&](QWidget* window) {
            auto* dialog = static_cast<Tfaddmprof*>(window);
            // Read before FillProfile runs, because pressing the action button may already close
            // the dialog.
            idLocked = !dialog->pid()->isEnabled();
            passwordLocked = !dialog->ppass()->isEnabled();
            shownName = dialog->pname()->text();
            // The two empty strings are never entered, since both edits are locked for an update.
            FillProfile("Práce a škola", "Jan N.", "", "", true)(window);
        });
        f.mobile().tledit()->click();
        QVERIFY(script.Done());
        QVERIFY(idLocked && passwordLocked);
        QCOMPARE(shownName, QString("Práce"));
        const std::vector<HttpRequest> requests = f.service.Requests();
        QCOMPARE(requests.size(), size_t(1));
        // The full pattern leaves no room for pid or ppass: the id and password travel only in the
        // authorization header.
        QVERIFY2(QRegularExpression("^/mp/updatemprof\\.do\\?pname=Pr%C3%A1ce\\+a\\+%C5%A1kola&owner=Jan\\+N\\.&public=1"
                                    "&v=2b9&t=[0-9]+$")
                     .match(Qs(requests[0].target))
                     .hasMatch(),
                 requests[0].target.c_str());
        QCOMPARE(requests[0].Header("authorization"), Basic("work'1", "se:cret"));
        QCOMPARE(BoxTexts(f.program.dialogs), std::vector<std::string>{"Profil byl aktualizován!"});
        // Name, owner and public come from the dialog; kind, id and password are kept from the old
        // row.
        QVERIFY(Stored(f.dm()) == (std::vector<MobileProfile>{{"Práce a škola", "Jan N.", "O", "work'1", "se:cret", true}}));
        QCOMPARE(Rows(f.mobile().list()), QStringList{"Práce a škola|Vlastník|work'1|Jan N.|Ano"});
        QCOMPARE(f.service.Find("work'1")->Name, std::string("Práce a škola"));
    }

    void ConnectingStoresTheProfileAsTheServiceKnowsIt_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("row");  // "" for none
        QTest::newRow("verified") << "secret" << "Profil byl ověřený a je připojen!" << "Práce|Vlastník|work1|Jan|Ano";
        // The same public profile without a password is connected as a guest and listed as Host.
        QTest::newRow("guest") << "" << "Profil je připojený v režimu \"host\"!" << "Práce|Host|work1|Jan|Ano";
        QTest::newRow("wrong password") << "nope" << "Neplatné ID profilu, nebo heslo!" << "";
    }
    void ConnectingStoresTheProfileAsTheServiceKnowsIt()
    {
        QFETCH(QString, password);
        QFETCH(QString, box);
        QFETCH(QString, row);
        Fixture f;
        // The profile has to be public, otherwise the service would refuse the row with the empty
        // password.
        f.service.Add("work1", {"Práce", "Jan", "secret", true, ""});
        f.Show();
        ModalScript script;
        script.Then("Tfconnmprof", Connect("work1", password));
        f.mobile().tlconn()->click();
        QVERIFY(script.Done());
        QCOMPARE(BoxTexts(f.program.dialogs), std::vector<std::string>{box.toStdString()});
        const std::vector<HttpRequest> requests = f.service.Requests();
        QCOMPARE(requests.size(), size_t(1));
        QVERIFY(QRegularExpression("^/mp/checkmprof\\.do\\?v=2b9&t=[0-9]+$").match(Qs(requests[0].target)).hasMatch());
        QCOMPARE(requests[0].Header("authorization"), Basic("work1", password.toStdString()));
        QCOMPARE(Rows(f.mobile().list()), row.isEmpty() ? QStringList() : QStringList{row});
        if (row.isEmpty()) return;
        const bool guest = password.isEmpty();
        // Name, owner and public were never typed in the connect dialog, so they can only come
        // from the service's answer. The password is the one entered, and the service's first word
        // decides between G and O.
        QVERIFY(Stored(f.dm()) == (std::vector<MobileProfile>{
                                      {"Práce", "Jan", guest ? "G" : "O", "work1", password.toStdString(), true}}));
        // A guest may fetch and delete, not publish or edit.
        QCOMPARE(f.mobile().tlpub()->isEnabled(), !guest);
        QCOMPARE(f.mobile().tledit()->isEnabled(), !guest);
        QVERIFY(f.mobile().tlact()->isEnabled() && f.mobile().tldel()->isEnabled());
    }

    void ConnectingToAListedIdReplacesItsRows()
    {
        Fixture f;
        f.service.Add("wo'rk1", {"Práce", "Jan", "secret", false, ""});
        // A guest row under the same id, with an outdated name. Connecting with the password must
        // replace it, not add an owner row beside it.
        f.AddRow({"Stará", "Jan", "G", "wo'rk1", "", true});
        f.AddRow({"Jiný", "Eva", "O", "other1", "x", false});
        f.Show();
        ModalScript script;
        script.Then("Tfconnmprof", Connect("wo'rk1", "secret"));
        f.mobile().tlconn()->click();
        QVERIFY(script.Done());
        // The row of the other id is untouched, and the replaced profile appears once, with its
        // new name and kind.
        QCOMPARE(Rows(f.mobile().list()), (QStringList{"Jiný|Vlastník|other1|Eva|Ne", "Práce|Vlastník|wo'rk1|Jan|Ne"}));
        QVERIFY(Stored(f.dm()) == (std::vector<MobileProfile>{{"Jiný", "Eva", "O", "other1", "x", false},
                                                              {"Práce", "Jan", "O", "wo'rk1", "secret", false}}));
        QCOMPARE(f.mobile().list()->currentItem()->text(2), QString("wo'rk1"));
    }

    void FetchingOpensTheImportWithTheUnknownFeedsChecked()
    {
        Fixture f;
        // The reader already has this feed, so of the two in the profile only the other one is to
        // be checked for import.
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Mine','http://known.example/rss','F')");
        // The bytes are windows-1250, as the XML declaration says: \xE1 is the letter á. The
        // escape ends there because the v that follows is not a hex digit.
        f.service.Add("work1", {"Práce", "Jan", "secret", false,
                                "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<opml version=\"1.1\"><body>\r\n"
                                "<outline title=\"Known\" type=\"rss\" xmlUrl=\"http://known.example/rss\" />\r\n"
                                "<outline title=\"Zpr\xE1vy\"><outline title=\"New\" xmlUrl=\"http://new.example/rss\" />"
                                "</outline>\r\n</body></opml>\r\n"});
        f.AddRow({"Práce", "Jan", "O", "work1", "secret", false});
        f.Show();
        QStringList checked, all;
        QString caption;
        ModalScript script;
        script.Then(
            "Tfimprss",
            [&](QWidget* window) {
                auto* dialog = static_cast<Tfimprss*>(window);
                caption = dialog->windowTitle();
                for (int i = 0; i < dialog->list()->topLevelItemCount(); ++i) {
                    QTreeWidgetItem* item = dialog->list()->topLevelItem(i);
                    // Title and column 2, the place in the tree: a feed at the top shows a single
                    // backslash, one inside Zprávy shows \Zprávy.
                    all << item->text(0) + " " + item->text(2);
                    if (item->checkState(0) == Qt::Checked) checked << item->text(0);
                }
                // The fetch click returns only after the import window is closed.
                window->close();
            },
            [](QWidget* window) {
                // Listed, and the check against the reader's feeds done.
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->objectName() == QLatin1String("Tfprogress") && top->isVisible()) return false;
                // This second function is a condition: the step waits until it returns true.
                // Reading the check marks earlier could catch the list before the feeds have been
                // compared.
                return !static_cast<Tfimprss*>(window)->StatusText().isEmpty();
            });
        f.mobile().tlact()->click();
        QVERIFY(script.Done());
        QCOMPARE(caption, QString("Import zdrojů z mobilního profilu [Práce]..."));
        QCOMPARE(all, (QStringList{"Known \\", "New \\Zprávy"}));
        QCOMPARE(checked, QStringList{"New"});
        // Only the first box is checked, the one that announces the import.
        QCOMPARE(f.program.dialogs.Boxes.front().Text,
                 std::string("Nyní budou zobrazeny zdroje ve zvoleném profilu a označeny pro import ty, které ještě "
                             "nemáte ve čtečce přihlášené!"));
        const std::vector<HttpRequest> requests = f.service.Requests();
        QVERIFY(QRegularExpression("^/mp/getmprofdata\\.do\\?v=2b9&t=[0-9]+$").match(Qs(requests[0].target)).hasMatch());
        QCOMPARE(requests[0].Header("authorization"), Basic("work1", "secret"));
    }

    void FetchingWithoutDataOrRightsOpensNoImport_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("box");
        // The login succeeds, but nothing has been published under this profile.
        QTest::newRow("no data") << "secret" << "Profil neobsahuje žádné informace!";
        // The password stored in the row differs from the service's, so the error appears at the
        // fetch and not at connecting.
        QTest::newRow("not verified") << "wrong" << "Neplatné ID profilu, nebo heslo!";
    }
    void FetchingWithoutDataOrRightsOpensNoImport()
    {
        QFETCH(QString, password);
        QFETCH(QString, box);
        Fixture f;
        f.service.Add("work1", {"Práce", "Jan", "secret", false, ""});
        f.AddRow({"Práce", "Jan", "O", "work1", password.toStdString(), false});
        f.Show();
        bool importShown = false;
        QTimer watch;
        // An import window that opened by mistake would block the click for good. The timer fires
        // inside its modal loop too, records the window and closes it, so the test fails instead
        // of hanging.
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->objectName() == "Tfimprss") {
                importShown = true;
                modal->close();
            }
        });
        watch.start(5);
        f.mobile().tlact()->click();
        QCOMPARE(BoxTexts(f.program.dialogs), std::vector<std::string>{box.toStdString()});
        QVERIFY(!importShown);
    }

    void PublishingSendsTheExportOfTheSameTree()
    {
        Fixture f;
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'TOP','Zprávy')");
        // The ampersands and the é show whether escaping and encoding are the same in the
        // published and the exported text.
        RunSql("INSERT INTO feeds (title,url,treeid,description) VALUES ('Café','http://cafe.example/?a=1&b=2','F1','x & y')");
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Top','https://top.example/','F')");
        // The rows were inserted behind the running program's back. The restart lets it load them
        // as its tree, and the service address has to be set again afterwards.
        f.program.Restart({"cz"});
        f.program.state->Services.Profiles = f.service.BaseUrl();
        f.service.Add("work1", {"Práce", "Jan", "secret", false, ""});
        f.AddRow({"Práce", "Jan", "O", "work1", "secret", false});
        f.Show();
        f.mobile().tlpub()->click();
        QCOMPARE(BoxTexts(f.program.dialogs),
                 std::vector<std::string>{"Publikování zdrojů do zvoleného profilu dokončeno!"});
        const std::vector<HttpRequest> requests = f.service.Requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].method, std::string("POST"));
        QVERIFY(QRegularExpression("^/mp/putmprofdata\\.do\\?v=2b9&t=[0-9]+$").match(Qs(requests[0].target)).hasMatch());
        QCOMPARE(requests[0].Header("authorization"), Basic("work1", "secret"));

        // The file name is scripted before the export, which then writes the same unchanged tree
        // through the program's own command.
        const QString file = f.program.folder.filePath("export.opml");
        f.program.dialogs.Files = {file};
        f.program.window->ExportOpml();
        // The two texts are made at different moments, so their creation dates may differ and are
        // blanked out in both.
        static const QRegularExpression date("<dateCreated>[^<]*</dateCreated>");
        // Latin-1 maps each byte to one character, so the comparison is byte for byte whatever
        // encoding the text is in.
        QString published = QString::fromLatin1(QByteArray::fromStdString(f.service.Find("work1")->Data));
        QString exported = QString::fromLatin1(Bytes(file));
        published.replace(date, "<dateCreated/>");
        exported.replace(date, "<dateCreated/>");
        QCOMPARE(published, exported);
        // Two empty or broken texts would also be equal, so the export must be seen to contain the
        // feed with its ampersand escaped.
        QVERIFY(exported.contains("xmlUrl=\"http://cafe.example/?a=1&amp;b=2\""));
        QVERIFY(!f.program.window->fprogress().isVisible());
    }

    void ATooLargeListIsRefused()
    {
        Fixture f;
        // Ten bytes are less than the bare frame of a feed list takes, so the list is refused even
        // without feeds.
        f.service.MaxData = 10;
        f.service.Add("work1", {"Práce", "Jan", "secret", false, "old"});
        f.AddRow({"Práce", "Jan", "O", "work1", "secret", false});
        f.Show();
        f.mobile().tlpub()->click();
        QCOMPARE(BoxTexts(f.program.dialogs), std::vector<std::string>{"Data nelze publikovat, jsou příliš velká!"});
        // The refusal must not cost the profile the data it had before.
        QCOMPARE(f.service.Find("work1")->Data, std::string("old"));
    }

    void DeletingAsksAndTellsTheServiceOnlyForOwnerRowsWhenAsked_data()
    {
        QTest::addColumn<QString>("kind");
        // The answers are given in the order of the questions, and the number of boxes shows where
        // the sequence stops.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("removed");
        const QString askList = "Chcete zvolený profil opravdu smazat ze seznamu profilů?";
        const QString askWeb = "Chcete zvolený profil kompletně smazat i z databáze na internetu?";
        // A guest does not own the profile, so the question about the internet is not asked.
        QTest::newRow("guest") << "G" << QList<int>{mrYes} << QStringList{askList} << false << true;
        // A no to the first question ends everything: the second one is not asked.
        QTest::newRow("kept") << "O" << QList<int>{mrNo} << QStringList{askList} << false << false;
        // The second no concerns only the service: the row still disappears from the local list.
        QTest::newRow("owner, local only") << "O" << QList<int>{mrYes, mrNo} << QStringList{askList, askWeb} << false
                                           << true;
        QTest::newRow("owner, everywhere") << "O" << QList<int>{mrYes, mrYes}
                                           << QStringList{askList, askWeb, "Zvolený profil byl odstraněn z internetu!"}
                                           << true << true;
    }
    void DeletingAsksAndTellsTheServiceOnlyForOwnerRowsWhenAsked()
    {
        QFETCH(QString, kind);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, boxes);
        QFETCH(bool, sent);
        QFETCH(bool, removed);
        Fixture f;
        f.service.Add("work1", {"Práce", "Jan", "secret", false, ""});
        f.AddRow({"Práce", "Jan", kind.toStdString(), "work1", "secret", false});
        f.AddRow({"Jiný", "Eva", "O", "other1", "x", false});
        f.Show();
        // There are two rows, so the one to delete has to be made current.
        SelectId(f.mobile(), "work1");
        for (int answer : answers) f.program.dialogs.Answers.push_back(answer);
        f.mobile().tldel()->click();
        QStringList shown;
        for (const std::string& text : BoxTexts(f.program.dialogs)) shown << Qs(text);
        QCOMPARE(shown, boxes);
        const std::vector<HttpRequest> requests = f.service.Requests();
        QCOMPARE(requests.size(), size_t(sent ? 1 : 0));
        if (sent) {
            QVERIFY(QRegularExpression("^/mp/delmprofdata\\.do\\?v=2b9&t=[0-9]+$").match(Qs(requests[0].target)).hasMatch());
            QCOMPARE(requests[0].Header("authorization"), Basic("work1", "secret"));
        }
        // The profile is gone from the service exactly when the request was sent.
        QCOMPARE(f.service.Find("work1").has_value(), !sent);
        QCOMPARE(int(Rows(f.mobile().list()).size()), removed ? 1 : 2);
        std::vector<MobileProfile> rows;
        // Checked in the table as well, since a row removed only from the list would still be
        // stored.
        QVERIFY(f.dm().FindProfiles("work1", rows));
        QCOMPARE(rows.empty(), removed);
    }

    void TheEditsRefuseWhatTheirColumnsCannotHold_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString name49 = QString(49, 'n');
        // The limit counts UTF-8 bytes, and é takes two: 49 + 2 is 51, over the 50 allowed, so the
        // whole letter is refused and not cut in half.
        QTest::newRow("name, 51st byte") << "pname" << name49 + "é" << name49;
        // 48 + 2 is exactly 50, so the same letter still fits.
        QTest::newRow("name, 50 bytes") << "pname" << QString(48, 'n') + "é" << QString(48, 'n') + "é";
        QTest::newRow("owner, 51st byte") << "own" << QString(51, 'o') << QString(50, 'o');
        // 29 + 2 is 31, one byte more than the 30 allowed for an id.
        QTest::newRow("id, 31st byte") << "pid" << QString(29, 'i') + "č" << QString(29, 'i');
        // The password has a second limit: 20 characters, even though 21 plain letters would fit
        // into 30 bytes.
        QTest::newRow("password, 21st character") << "ppass" << QString(21, 'p') << QString(20, 'p');
        // Fifteen letters of two bytes each fill the 30 bytes, so the x is refused although it is
        // only the 16th character.
        QTest::newRow("password, 31st byte") << "ppass" << QString(15, QChar(0x11B)) + "x" << QString(15, QChar(0x11B));
    }
    void TheEditsRefuseWhatTheirColumnsCannotHold()
    {
        QFETCH(QString, edit);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Fixture f;
        Tfaddmprof& dialog = f.mobile().faddmprof();
        // Set before the dialog is shown. In update mode the id and password edits would be locked
        // and could not be typed into.
        dialog.UpdateMode = Tfaddmprof::Create;
        dialog.show();
        // The test data names each edit by its object name, which is how findChild looks it up.
        auto* line = dialog.findChild<QLineEdit*>(edit);
        line->setFocus();
        // Typed one character at a time, as a keyboard of any layout sends them.
        for (const QChar c : typed) {
            // Key events take the path of real typing, where each character can be refused on its
            // own. The unknown key code leaves only the event's text to go by.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(line, &press);
        }
        QCOMPARE(line->text(), kept);
        dialog.hide();
    }

    void AHandOverOpensTheConnectDialogAndWaitsForTheClick()
    {
        Fixture f;
        f.service.Add("abc'de", {"Práce", "Jan", "secret", true, ""});
        QString shownId;
        // A value no run would produce: if the step were skipped, the comparison with 0 would fail
        // instead of passing by accident.
        size_t requestsBeforeClick = 99;
        ModalScript script;
        script.Then("Tfconnmprof", [&](QWidget* window) {
                auto* dialog = static_cast<Tfconnmprof*>(window);
                shownId = dialog->pid()->text();
                // A request sent without waiting for the click gets time to reach the service and
                // be counted.
                QTest::qWait(400);
                requestsBeforeClick = f.service.Requests().size();
                Save(window, "mobile-connect.png");
                dialog->tlconnect()->click();
            })
            .Then("Tfmobilep", [](QWidget* window) {
                Save(window, "mobile-profiles.png");
                static_cast<Tfmobilep*>(window)->tlcancel()->click();
            });
        // A web page's link to the local server.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.program.window->WebServerPort());
        QVERIFY(socket.waitForConnected(3000));
        // The apostrophe is percent-encoded in the link and must appear decoded in the dialog,
        // where the id is compared with abc'de.
        socket.write("GET /mobileprofile/add?pid=abc%27de HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // Waiting on the socket does not run the program's event loop, so the answer has to arrive
        // without any dialog being handled. The dialogs come up in the wait below, which processes
        // events.
        QVERIFY(socket.waitForReadyRead(5000));
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 200"));
        QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
        QCOMPARE(shownId, QString("abc'de"));
        QCOMPARE(requestsBeforeClick, size_t(0));
        QCOMPARE(f.service.Requests().size(), size_t(1));
        // The link carries only an id, so the password is empty and the public profile is
        // connected as a guest.
        QCOMPARE(f.service.Requests()[0].Header("authorization"), Basic("abc'de", ""));
        QVERIFY(Stored(f.dm()) == (std::vector<MobileProfile>{{"Práce", "Jan", "G", "abc'de", "", true}}));
        // Both copies of the handed-over id must be used up, or the next connect could be filled
        // in with it again.
        QVERIFY(f.mobile().PresetProfileId.isEmpty());
        QVERIFY(f.program.window->PresetProfileId.isEmpty());
    }

    void TheCommandShowsTheWindowAndNoLogLineCarriesARequest()
    {
        Fixture f;
        // Switched on before any profile action, so the log check at the end covers what is
        // written in debug mode.
        f.program.state->ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
        f.service.Add("work1", {"Práce", "Jan", "secret", false, ""});
        // A row that has nothing to do with the connect below, so the list ends up with one guest
        // and one owner.
        f.AddRow({"Zprávy a počasí", "Eva", "G", "news1", "", true});
        bool helpContext = false;
        ModalScript script;
        script.Then("Tfmobilep", [&](QWidget* window) {
                helpContext = f.program.state->CurrentHelpContext == 40;
                // Pressed once this step returned: a step's timer does not fire inside itself.
                QTimer::singleShot(0, static_cast<Tfmobilep*>(window)->tlconn(), &QPushButton::click);
            })
            .Then("Tfconnmprof", [&](QWidget* window) {
                Connect("work1", "secret")(window);
            })
            .Then("Tfmobilep", [&](QWidget* window) {
                Save(window, "mobile-profiles-list.png");
                // Again only queued: the create dialog is the next step's business, and that step
                // can start only when this one has returned.
                QTimer::singleShot(0, static_cast<Tfmobilep*>(window)->tlcreate(), &QPushButton::click);
            })
            .Then("Tfaddmprof", [&](QWidget* window) {
                auto* dialog = static_cast<Tfaddmprof*>(window);
                dialog->pname()->setText("Nový profil");
                Save(window, "mobile-create.png");
                // Cancelled without a request, so the list keeps its two rows.
                dialog->tlcancel()->click();
            })
            .Then("Tfmobilep", [](QWidget* window) { static_cast<Tfmobilep*>(window)->tlcancel()->click(); });
        // Returns only after the last step has closed the profile window, which is why the help
        // context is expected to be back at 0 below.
        f.program.window->Action("a_mobprof")->trigger();
        QVERIFY(script.Done());
        QVERIFY(helpContext);
        QCOMPARE(f.program.state->CurrentHelpContext, 0);
        // The newly connected Práce stands ahead of the row that was there before it.
        QCOMPARE(Rows(f.mobile().list()),
                 (QStringList{"Práce|Vlastník|work1|Jan|Ne", "Zprávy a počasí|Host|news1|Eva|Ano"}));
        // The three words stand for the password, the script names and the profile id, so the
        // check catches a logged address as well as logged credentials in plain text.
        for (const QString& line : f.program.LogTexts()) {
            QVERIFY2(!line.contains("secret") && !line.contains("mprof") && !line.contains("work1"),
                     qPrintable(line));
        }
    }
};

TIDEWELL_UI_TEST(umobilep_test);
#include "umobilep_test.moc"
