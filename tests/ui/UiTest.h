// What the window tests share: their registration (one program runs the test class its argument
// names), scripted dialogs, temporary XDG folders, and the program itself over the real
// "MEMORY" engine, started and shut down as the program does.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "ui/ports/Dialogs.h"
#include "ui/ShownText.h"
#include "ui/main/utidewell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QObject>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTest>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The waits for an event get a bound only a hang reaches: Qt's five seconds are not enough on a
// loaded machine running the windows' tests side by side under the sanitizers.
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 60000)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 60000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 60000)

namespace tidewell::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;
std::map<std::string, TestFactory>& UiTests();
// The test classes that run on a desktop of their own (Desktop.h) rather than offscreen.
std::set<std::string>& DesktopTests();

struct RegisterUiTest {
    RegisterUiTest(const char* name, TestFactory factory, bool onDesktop = false)
    {
        UiTests()[name] = std::move(factory);
        if (onDesktop) DesktopTests().insert(name);
    }
};

#define TIDEWELL_UI_TEST(Class) \
    static const ::tidewell::test::RegisterUiTest register_##Class(#Class, [] { return std::make_unique<Class>(); })
#define TIDEWELL_UI_TEST_ON_DESKTOP(Class)                                                                  \
    static const ::tidewell::test::RegisterUiTest register_##Class(#Class, [] { return std::make_unique<Class>(); }, \
                                                                   true)

// Answers message boxes and file dialogs as the test scripted them, and records them.
class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs() { SetDialogs(this); }
    ~ScriptedDialogs() override { SetDialogs(nullptr); }

    // The next answers in order; without one, a box answers its first button.
    std::deque<int32_t> Answers;
    QStringList Files;
    // Runs while a box is "open".
    std::function<void(const MessageBoxRequest&)> OnBox;
    std::vector<MessageBoxRequest> Boxes;
    // Each file dialog's caption and filter, in order.
    std::vector<std::pair<QString, QString>> FileDialogs;

    int32_t MessageBox(QWidget*, const MessageBoxRequest& request) override
    {
        Boxes.push_back(request);
        if (OnBox) OnBox(request);
        if (!Answers.empty()) {
            const int32_t answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        return request.Buttons.empty() ? mrNone : request.Buttons.front().Result;
    }
    QString OpenFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override
    {
        FileDialogs.emplace_back(caption, filter);
        return Files.isEmpty() ? QString() : Files.takeFirst();
    }
    QString SaveFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override
    {
        FileDialogs.emplace_back(caption, filter);
        return Files.isEmpty() ? QString() : Files.takeFirst();
    }
};

// What a user reads of a text that Qt shows: a control not told otherwise, and every hint, takes
// text that looks like markup as rich text.
inline QString Seen(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

// What a label shows; for a label of values, the value before it is elided to the label's width.
inline QString Seen(const QLabel* label)
{
    const QString value = ValueText(label);
    return Seen(value.isEmpty() ? label->text() : value, label->textFormat());
}

// Drops the reader's seven tables from "MEMORY", which lives as long as the process.
inline void DropReaderTables()
{
    for (std::string_view name : ReaderTableNames) {
        vellum::TVellumTable probe;
        probe.SetTableName(std::string(name));
        if (probe.Exists()) probe.DeleteTable();
    }
}

inline QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file whole, making its folders.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline void RunSql(const std::string& sql)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(sql);
    query.ExecSQL();
}

inline int64_t CountOf(const std::string& from)
{
    vellum::TVellumQuery query;
    query.SQL().SetText("SELECT COUNT(*) AS n FROM " + from);
    query.Open();
    return query.FieldByName("n")->AsInteger();
}

// The program over temporary XDG folders: Start runs what the program's entry runs up to the
// event loop, plus the start-up sequence; Exit is the exit action.
class Program {
public:
    // root: the folder of the XDG folders; empty, a temporary one of its own.
    explicit Program(const QString& root = QString()) : Root(root.isEmpty() ? folder.path() : root)
    {
        // A program over another's folders, which may be killed, leaves no folder of its own.
        if (!root.isEmpty()) folder.remove();
        qputenv("XDG_DATA_HOME", QFile::encodeName(Root + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Root + QStringLiteral("/config")));
    }
    ~Program() { Stop(); }

    QString DataDir() const { return Root + QStringLiteral("/data/Tidewell 2/data/"); }
    QString DataFile(const QString& name) const { return DataDir() + name; }

    void Start(QStringList arguments = {}, bool runStarter = true)
    {
        Stop();
        DropReaderTables();
        state = std::make_unique<ReaderState>();
        state->Services = Services;
        ProgramOptions options;
        options.Arguments = std::move(arguments);
        options.AppDir = AppDir;
        options.FirstStartWizard = FirstStartWizard;
        options.WebServerPort = WebServerPort;
        options.MakeDdeClient = MakeDdeClient;
        options.DialUp = DialUp;
        options.MakeGetter = MakeGetter;
        window = std::make_unique<Tftidewell>(*state, options);
        QObject::connect(window.get(), &Tftidewell::closed, [this] { ++closedCount; });
        if (BeforeForms) BeforeForms(*window);
        window->CreateForms();
        // A start that failed there has said why and ends, as the program's does.
        if (window->StartFailed()) return;
        window->show();
        window->starter.stop();
        if (runStarter) window->starterTimer();
    }
    void Exit()
    {
        if (window) window->a_exitExecute();
    }
    // Exits and makes the next start.
    void Restart(QStringList arguments = {})
    {
        Exit();
        Start(std::move(arguments));
    }
    void Stop()
    {
        window.reset();
        state.reset();
    }

    // The log lines without their stamps.
    QStringList LogTexts() const
    {
        QStringList texts;
        for (const std::string& line : window->Log().Lines()) {
            const size_t end = line.find("] ");
            texts.push_back(QString::fromStdString(end == std::string::npos ? line : line.substr(end + 2)));
        }
        return texts;
    }

    QTemporaryDir folder;
    const QString Root;
    QString AppDir = QStringLiteral(TIDEWELL_RESOURCES);
    // The maker's services: the build's (none, unless it set addresses); tests that use one put
    // a server of their own here or into state->Services.
    ServiceAddresses Services = BuiltInServiceAddresses();
    // Tests that drive the first-start wizard switch it on.
    bool FirstStartWizard = false;
    // The local server's port: any free one.
    int32_t WebServerPort = 0;
    // Running browsers; empty: none.
    std::function<std::unique_ptr<IDdeClient>()> MakeDdeClient;
    tw::TDialUp* DialUp = nullptr;  // not owned; nullptr: the system's layer
    // The workers' getters; empty: HTTP.
    std::function<std::unique_ptr<IFeedGetter>()> MakeGetter;
    // Runs on the new window before its forms are made.
    std::function<void(Tftidewell&)> BeforeForms;
    ScriptedDialogs dialogs;
    std::unique_ptr<ReaderState> state;
    std::unique_ptr<Tftidewell> window;
    int closedCount = 0;
};

} // namespace tidewell::test
