// The settings dialog over the started program: every control shows its setting and OK stores
// it back (driven by the dialog's own table of controls), the rules of the few controls that do
// not map one to one, the local server following its switch and port, the debug switch at once,
// the two "default" buttons, the byte limit of every text control, the hot key and the choosers.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "ui/notify/HotKey.h"
#include "ui/QtText.h"
#include "ui/notify/uosd.h"
#include "ui/notify/upop.h"
#include "ui/dialogs/usetup.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

#include <climits>
#include <variant>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// A free loopback port from the range [from, to), other than the other.
uint16_t FreePort(int from, int to, uint16_t other = 0)
{
    // Draws up to 200 random candidates and tests each by listening on it. The upper bound is
    // exclusive, so FreePort(10000, 65536) can give 65535 and still fit uint16_t. 0 means no port
    // was found, and callers check for it before using the result.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(QRandomGenerator::global()->bounded(from, to));
        if (port == other) continue;
        // The probe lives for one round only: its destructor closes the listener on return, so the
        // caller finds the port free to listen on.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) return port;
    }
    return 0;
}

// Whether an HTTP server answers on the loopback port.
bool Answers(uint16_t port)
{
    // The waits below block this thread without running its event loop, so the server has to
    // answer independently of it. A refused connection gives false, which is how the tests see
    // that a port was closed.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return false;
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // With "Connection: close" the server ends the connection after its answer, which makes
    // waitForReadyRead fail and ends the loop. A server that keeps silent ends it after 3 seconds.
    QByteArray reply;
    while (socket.waitForReadyRead(3000)) reply += socket.readAll();
    return reply.startsWith("HTTP/1.");
}

// A text setting may be edited in a plain line edit or in the edit inside an editable combo box,
// and this gives the edit in both cases. A control of another kind, or a list that is not
// editable, gives null.
QLineEdit* LineEditOf(QWidget* control)
{
    if (auto* list = qobject_cast<QComboBox*>(control)) return list->lineEdit();
    return qobject_cast<QLineEdit*>(control);
}

using Value = std::variant<bool, int32_t, std::string>;

// Two kinds do not go through the settings table: the icon refresh is a flag of the state itself
// and the style sheet is read from its own field. The rest are looked up by name, and the result
// is used unchecked, so a binding must name a setting the table knows.
Value SettingValue(const ReaderState& state, const SetupBinding& binding)
{
    if (binding.Kind == SetupKind::IconRefresh) return state.RefreshIcons.load();
    if (binding.Kind == SetupKind::StyleSheet) return state.Settings().PreviewStyleSheet;
    const SettingDef* setting = FindSetting(binding.Setting);
    // The field is a variant of member pointers of different types. The explicit return type Value
    // gives the visitor one result type for all of them, which std::visit requires.
    return std::visit([&](auto field) -> Value { return state.Settings().*field; }, setting->Field);
}

// The counterpart of SettingValue, with the same two exceptions. The value must hold the type of
// the setting's field: std::get throws on a mismatch instead of converting, so a wrong pair in
// RoundTripValues shows at once.
void SetSetting(ReaderState& state, const SetupBinding& binding, const Value& value)
{
    if (binding.Kind == SetupKind::IconRefresh) {
        state.RefreshIcons = std::get<bool>(value);
        return;
    }
    state.ChangeSettings([&](ReaderSettings& settings) {
        if (binding.Kind == SetupKind::StyleSheet) {
            settings.PreviewStyleSheet = std::get<std::string>(value);
            return;
        }
        // Dereferencing the member pointer yields a reference type, so the reference is stripped
        // to name the variant's alternative.
        std::visit([&](auto field) { settings.*field = std::get<std::remove_cvref_t<decltype(settings.*field)>>(value); },
                   FindSetting(binding.Setting)->Field);
    });
}

// A hot-key layer that takes every combination, or none.
class FakeHotKey final : public IHotKey {
public:
    explicit FakeHotKey(bool takes) : takes_(takes) {}
    bool Set(int combination) override
    {
        // Recorded before the answer, so a refused combination is seen by the test too.
        Given.push_back(combination);
        return takes_;
    }
    // The combinations in the order they were offered. The tests read it through a plain pointer
    // after the window has taken over the object.
    std::vector<int> Given;

private:
    bool takes_;
};

// Types the text a character at a time, as a keyboard would (keyClicks takes Latin-1 only).
void Type(QWidget* widget, const QString& text)
{
    // The key code is 0 and the character travels as the event's text, which is what a line edit
    // inserts, so "é" needs no key of its own. sendEvent delivers synchronously, so the edit has
    // handled each character before the next one is sent.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

// Text for failure messages: strings are quoted, numbers are decimal, and a bool goes through
// std::to_string as 1 or 0.
std::string Describe(const Value& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::string>) return '"' + v + '"';
            else return std::to_string(v);
        },
        value);
}

} // namespace

// Runs the settings dialog inside a complete program that init builds anew for each test and data
// row. A test usually prepares the settings, passes its steps to RunSetup, which opens the dialog
// and returns once it is closed, and then checks the state, the server or the windows. Checks
// inside the steps run while the dialog is modal. The bindings table drives the tests that go over
// all controls.
class usetup_test : public QObject {
    Q_OBJECT

    std::unique_ptr<Program> program;
    // The port the server is started on in init. It is not updated when a test moves the server,
    // so it can be used afterwards to check that the old port was closed.
    uint16_t serverPort = 0;

    Tfsetup& Dialog() { return program->window->fsetup(); }
    // Gives null when the control is not of the type asked for. RoundTripValues uses this to tell
    // a spin box from a slider.
    template <class T = QWidget> T* Find(const char* name) { return qobject_cast<T*>(Dialog().Control(name)); }

    // Opens the dialog through the settings command and runs the steps on it; the last step
    // closes it.
    void RunSetup(ModalScript& script)
    {
        // The script has to be filled before this call: the trigger opens a modal dialog and comes
        // back only when a step has closed it. Done then tells whether all the steps ran.
        program->window->Action(QStringLiteral("a_setup"))->trigger();
        QVERIFY2(script.Done(), "the dialog's script did not finish");
    }
    void RunSetup(const std::function<void(Tfsetup&)>& act, bool ok = true)
    {
        // Wraps the steps and the closing click in a one-step script. Capturing by reference is
        // fine because RunSetup returns only after the dialog has closed. A failed check inside
        // act returns from act alone, so the button is still clicked and the dialog does not stay
        // open.
        ModalScript script;
        script.Then(QStringLiteral("Tfsetup"), [&](QWidget* window) {
            auto& dialog = *static_cast<Tfsetup*>(window);
            act(dialog);
            static_cast<QPushButton*>(dialog.Control(ok ? "tlok" : "tlcancel"))->click();
        });
        RunSetup(script);
    }

    // Shows the page the control stands on, as a click on the page's item does.
    static void ShowPageOf(Tfsetup& dialog, QWidget* control)
    {
        // Climbs from the control to the ancestor that is a direct child of "ntb", which is the
        // page. The page's name without its first character is the number of its item: a page
        // named "x4" would be shown by the item "o4".
        QWidget* page = control->parentWidget();
        while (page && page->parentWidget() && page->parentWidget()->objectName() != "ntb")
            page = page->parentWidget();
        QVERIFY(page);
        static_cast<QAbstractButton*>(dialog.Control(QStringLiteral("o%1").arg(page->objectName().mid(1))))->click();
        // Lets the page be shown and laid out before the caller types into the control or measures
        // it.
        QCoreApplication::processEvents();
    }

    // Types the port over the box's whole text, as a user does: Ctrl+A, then the digits.
    static void TypePort(QSpinBox* box, const QString& port)
    {
        // Real key events pass through the box's own input checks, which setValue would skip.
        // Without the selection the digits would be inserted into the old number instead of
        // replacing it.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, port);
    }

    // The two values each control's setting takes in the round trip: A shown, B stored. They
    // lie within the control's limits and differ from their neighbours', so that two controls
    // sharing one setting or swapped settings show.
    std::pair<Value, Value> RoundTripValues(const SetupBinding& binding, int index)
    {
        const std::string name = binding.Control;
        switch (binding.Kind) {
        case SetupKind::Check:
        // Neighbours alternate and B is the opposite of A: index 4 shows true and stores false,
        // index 5 shows false and stores true.
        case SetupKind::IconRefresh: return {index % 2 == 0, index % 2 != 0};
        case SetupKind::Number: {
            // Only one of the two casts below succeeds, so the limits come from whichever control
            // is there.
            int lo = 0;
            int hi = 0;
            if (auto* spin = Find<QSpinBox>(binding.Control)) lo = spin->minimum(), hi = spin->maximum();
            if (auto* slider = Find<QSlider>(binding.Control)) lo = slider->minimum(), hi = slider->maximum();
            // Counts in from both ends by an offset that cycles through 0 to 4. With limits 1 to
            // 60 and index 7 the offset is 2, so A is 4 and B is 57. A range wider than 10 keeps A
            // below B for any offset.
            return {lo + 1 + index % 5, hi - 1 - index % 5};
        }
        // The control's name makes each text unique. The two bytes at the end of B are "é" in
        // UTF-8, so the way back is checked with a character outside ASCII.
        case SetupKind::Text: return {"a " + name, "b " + name + " \xC3\xA9"};
        // The bytes of a colour differ from each other, so a swap of red and blue would show.
        // Index 10 gives 0x10203A and 0x40507E.
        case SetupKind::Colour: return {0x102030 + index, 0x405060 + 3 * index};
        // Periods count from 1 and list items from 0, so the test expects item 8 and then picks
        // item 1.
        case SetupKind::Period: return {9, 2};
        // binding.Value is what the setting holds while binding.Control is the checked one of the
        // pair. The other button stands for 1 - Value, which works because such settings take 0
        // and 1.
        case SetupKind::Radio: return {binding.Value, 1 - binding.Value};
        case SetupKind::HotKey:
            return {(Qt::CTRL | Qt::ALT | Qt::Key_K).toCombined(), (Qt::CTRL | Qt::SHIFT | Qt::Key_F9).toCombined()};
        // The setting keeps its lines apart with CR LF, while the editor works with LF alone. The
        // round trip checks the conversion both ways.
        case SetupKind::StyleSheet: return {"a {}\r\nb {}", "c {}\r\nd {}"};
        }
        // A kind that the switch does not list would come back as two false values, since a
        // default variant holds its first alternative.
        return {};
    }

private slots:
    void init()
    {
        // A fresh program for each test and data row, so settings and windows changed by one test
        // do not reach the next.
        program = std::make_unique<Program>();
        // The server on the port of its setting.
        program->WebServerPort = -1;
        program->Start({QStringLiteral("cz")}, false);
        serverPort = FreePort(5000, 9999);
        QVERIFY(serverPort != 0);
        // The port is stored before starterTimer runs, since the comparison below expects the
        // server to be on it by then.
        program->state->ChangeSettings([&](ReaderSettings& settings) { settings.tcpserverport = serverPort; });
        program->window->starterTimer();
        QCOMPARE(program->window->WebServerPort(), serverPort);
    }
    // Ends the program, and with it the window and the server, before the next init picks a port.
    void cleanup() { program.reset(); }

    void EveryControlShowsItsSettingAndOkStoresItBack()
    {
        // The values run parallel to the bindings: values[i] belongs to bindings[i] throughout,
        // and the index also feeds RoundTripValues.
        const auto bindings = SetupBindings();
        std::vector<std::pair<Value, Value>> values;
        for (size_t i = 0; i < bindings.size(); ++i) {
            values.push_back(RoundTripValues(bindings[i], static_cast<int>(i)));
            // The server is switched off on the way back: no port of the test is opened.
            if (bindings[i].Kind == SetupKind::Check && bindings[i].Step == SetupStep::Server)
                values.back() = {true, false};
            // All the A values go in before the dialog opens, because the test expects the
            // controls to show them on opening. If two bindings shared one setting, the later
            // value would replace the earlier one and the check of the first control would fail.
            SetSetting(*program->state, bindings[i], values.back().first);
        }
        // A layer that takes every combination is needed here: a refused one is stored as 0, and
        // the hot key would then not come back as B.
        program->window->SetHotKey(std::make_unique<FakeHotKey>(true));

        // Colours are only checked and collected in the first pass. Their pickers are opened after
        // it, one at a time.
        std::vector<QToolButton*> colours;
        ModalScript script;
        // A timer never fires inside its own handler: the nested colour dialogs get a script of
        // their own.
        ModalScript colourScript;
        script.Then(QStringLiteral("Tfsetup"), [&](QWidget*) {
            for (size_t i = 0; i < bindings.size(); ++i) {
                const SetupBinding& binding = bindings[i];
                const auto& [shown, stored] = values[i];
                QWidget* control = Dialog().Control(binding.Control);
                // The message is built before the control is changed and names the control and the
                // value it should show.
                const QByteArray what = QByteArray(binding.Control) + " shows " + Describe(shown).c_str();
                switch (binding.Kind) {
                case SetupKind::Check:
                case SetupKind::IconRefresh: {
                    auto* box = static_cast<QCheckBox*>(control);
                    QVERIFY2(box->isChecked() == std::get<bool>(shown), what);
                    box->setChecked(std::get<bool>(stored));
                    break;
                }
                case SetupKind::Number:
                    // A number may be edited in a spin box or a slider, and the control's own type
                    // decides which one is read and set.
                    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
                        QVERIFY2(spin->value() == std::get<int32_t>(shown), what);
                        spin->setValue(std::get<int32_t>(stored));
                    } else {
                        auto* slider = static_cast<QSlider*>(control);
                        QVERIFY2(slider->value() == std::get<int32_t>(shown), what);
                        slider->setValue(std::get<int32_t>(stored));
                    }
                    break;
                case SetupKind::Text: {
                    QLineEdit* edit = LineEditOf(control);
                    QVERIFY2(edit->text() == Qs(std::get<std::string>(shown)), what);
                    edit->setText(Qs(std::get<std::string>(stored)));
                    break;
                }
                case SetupKind::Colour:
                    QVERIFY2(control->property("colour").value<QColor>() == StoredColour(std::get<int32_t>(shown)), what);
                    colours.push_back(static_cast<QToolButton*>(control));
                    break;
                case SetupKind::Period: {
                    auto* list = static_cast<QComboBox*>(control);
                    QVERIFY2(list->currentIndex() == std::get<int32_t>(shown) - 1, what);
                    list->setCurrentIndex(std::get<int32_t>(stored) - 1);
                    break;
                }
                case SetupKind::Radio: {
                    // B is reached by checking the other button of the pair. Before that, the pair
                    // must show exactly one checked button, the binding's own.
                    auto* other = static_cast<QAbstractButton*>(Dialog().Control(binding.Other));
                    QVERIFY2(static_cast<QAbstractButton*>(control)->isChecked(), what);
                    QVERIFY2(!other->isChecked(), what);
                    other->setChecked(true);
                    break;
                }
                case SetupKind::HotKey: {
                    auto* keys = static_cast<QKeySequenceEdit*>(control);
                    QVERIFY2(keys->keySequence() == QKeySequence(QKeyCombination::fromCombined(std::get<int32_t>(shown))),
                             what);
                    keys->setKeySequence(QKeySequence(QKeyCombination::fromCombined(std::get<int32_t>(stored))));
                    break;
                }
                case SetupKind::StyleSheet: {
                    auto* memo = static_cast<QPlainTextEdit*>(control);
                    // The line break arrives as LF although the setting holds CR LF. The
                    // comparison after OK expects CR LF again.
                    QCOMPARE(memo->toPlainText(), QStringLiteral("a {}\nb {}"));
                    memo->setPlainText(QStringLiteral("c {}\nd {}"));
                    break;
                }
                }
            }
            // Each colour through its picker, the dialog's colour chooser.
            for (QToolButton* preview : colours) {
                // The preview is matched with its binding by pointer, since the list of colours
                // keeps no index. The index found gives the colour to choose.
                for (size_t i = 0; i < bindings.size(); ++i) {
                    if (Dialog().Control(bindings[i].Control) != preview) continue;
                    const QColor chosen = StoredColour(std::get<int32_t>(values[i].second));
                    // The step is queued before the click because the picker is modal: the click
                    // comes back only after the picker has been closed. The colour is captured by
                    // value, so the step does not depend on the loop's variables.
                    colourScript.Then(QStringLiteral("sc"), [chosen](QWidget* picker) {
                        auto* dialog = static_cast<QColorDialog*>(picker);
                        dialog->setCurrentColor(chosen);
                        dialog->accept();
                    });
                    preview->click();
                }
            }
            // OK comes last, after the pickers have put their colours into the dialog, so that one
            // click stores all the B values.
            static_cast<QPushButton*>(Dialog().Control("tlok"))->click();
        });
        RunSetup(script);
        // Fails if a picker was never opened, which would leave a step waiting.
        QVERIFY(colourScript.Done());

        // Read back only after all controls were stored, so a control that writes into another's
        // setting is caught. Comparing variants also compares the type held: a bool true does not
        // equal an int 1.
        for (size_t i = 0; i < bindings.size(); ++i) {
            const Value stored = SettingValue(*program->state, bindings[i]);
            QVERIFY2(stored == values[i].second, (std::string(bindings[i].Control) + " stored " + Describe(stored) +
                                                  ", not " + Describe(values[i].second))
                                                     .c_str());
        }
    }

    // The controls whose value is not the setting itself: the period list's index, the radio
    // pairs, colours in the 0x00BBGGRR order.
    void ControlsThatDoNotShowTheValueItselfKeepTheirRules_data()
    {
        // "stored" is put into the setting before the dialog opens, "shown" is what the control
        // must then display, and "storedBack" is what an OK without any edit leaves in the
        // setting.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<int>("storedBack");
        QTest::newRow("period 4 is the fourth item") << "defgetperiod" << 4 << "dperiod" << QVariant(3) << 4;
        QTest::newRow("period 1 is the first item") << "defgetperiod" << 1 << "dperiod" << QVariant(0) << 1;
        QTest::newRow("period 9 is the last item") << "defgetperiod" << 9 << "dperiod" << QVariant(8) << 9;
        QTest::newRow("folder before the title") << "whattopop" << 1 << "poppfol" << QVariant(true) << 1;
        QTest::newRow("feed before the title") << "whattopop" << 0 << "poppfeed" << QVariant(true) << 0;
        // The value 2 belongs to neither button. The dialog falls back to the feed and OK writes
        // 0, so storedBack differs from stored in this row alone.
        QTest::newRow("another value shows the feed") << "whattopop" << 2 << "poppfeed" << QVariant(true) << 0;
        QTest::newRow("close minimises") << "closeaction" << 0 << "ca0" << QVariant(true) << 0;
        QTest::newRow("close ends the reader") << "closeaction" << 1 << "ca1" << QVariant(true) << 1;
        // Red is the lowest byte, so 0x0000FF is pure red and 0xFF0000 in the next row is pure
        // blue.
        QTest::newRow("ticker red") << "osdcolor" << 0x0000FF << "osdcolorc" << QVariant(QColor(255, 0, 0)) << 0x0000FF;
        QTest::newRow("stripes blue") << "stripescolor" << 0xFF0000 << "scolor" << QVariant(QColor(0, 0, 255))
                                      << 0xFF0000;
        // From the lowest byte up: 0x56 is red, 0x34 green and 0x12 blue.
        QTest::newRow("grid mixed") << "gridcolor" << 0x123456 << "gcolor" << QVariant(QColor(0x56, 0x34, 0x12))
                                    << 0x123456;
    }
    void ControlsThatDoNotShowTheValueItselfKeepTheirRules()
    {
        QFETCH(QString, setting);
        QFETCH(int, stored);
        QFETCH(QString, control);
        QFETCH(QVariant, shown);
        QFETCH(int, storedBack);
        // The rows must name settings with an int32_t field, since std::get throws for a member
        // pointer of another type.
        const SettingDef* def = FindSetting(setting.toStdString());
        program->state->ChangeSettings(
            [&](ReaderSettings& settings) { settings.*std::get<int32_t ReaderSettings::*>(def->Field) = stored; });
        RunSetup([&](Tfsetup& dialog) {
            QWidget* widget = dialog.Control(control);
            // The control's type decides what is compared: the index of a list, the colour of a
            // preview or the checked state. The tool button has to be tried before the last
            // branch, because it is an abstract button as well and would be compared by its
            // checked state.
            if (auto* list = qobject_cast<QComboBox*>(widget)) QCOMPARE(QVariant(list->currentIndex()), shown);
            else if (auto* preview = qobject_cast<QToolButton*>(widget)) QCOMPARE(preview->property("colour"), shown);
            else QCOMPARE(QVariant(static_cast<QAbstractButton*>(widget)->isChecked()), shown);
        });
        QCOMPARE(program->state->Settings().*std::get<int32_t ReaderSettings::*>(def->Field), storedBack);
    }

    void ThePortAloneMovesTheServerAndTheSwitchStopsAndStartsIt()
    {
        // Shows that the server answers at the start. Without this, the later check that the old
        // port is silent would prove nothing.
        QVERIFY(Answers(serverPort));
        // The current port is excluded, so the server really has to move.
        const uint16_t newPort = FreePort(5000, 9999, serverPort);
        QVERIFY(newPort != 0);
        RunSetup([&](Tfsetup& dialog) { static_cast<QSpinBox*>(dialog.Control("tcpport"))->setValue(newPort); });
        QCOMPARE(program->state->Settings().tcpserverport, int32_t(newPort));
        QVERIFY(Answers(newPort));
        // Moving must also close the old listener, not just open a second one.
        QVERIFY(!Answers(serverPort));

        RunSetup([&](Tfsetup& dialog) { static_cast<QCheckBox*>(dialog.Control("allowtcp"))->setChecked(false); });
        QVERIFY(!program->state->Settings().tcpserver);
        // Port 0 is how the window reports that no server is running.
        QCOMPARE(program->window->WebServerPort(), uint16_t(0));
        QVERIFY(!Answers(newPort));

        // Only the switch is touched here, so the server must come back on the port stored by the
        // first step.
        RunSetup([&](Tfsetup& dialog) { static_cast<QCheckBox*>(dialog.Control("allowtcp"))->setChecked(true); });
        QVERIFY(program->state->Settings().tcpserver);
        QVERIFY(Answers(newPort));
    }

    // Every port from 1 to 65535 goes in as typed, shows whole, is stored in its settings row and
    // reads back after a restart. The server stays off: no port of the test is opened.
    void EveryPortCanBeTypedIntoEachPortBox_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("typed");
        // Each control is paired with the setting it edits. Two boxes with three ports each make
        // six rows: the lowest port, one in the middle and the highest.
        const std::pair<const char*, const char*> boxes[] = {{"proxyp", "httpproxyport"}, {"tcpport", "tcpserverport"}};
        for (const auto& [control, setting] : boxes)
            for (const char* port : {"1", "18300", "65535"})
                QTest::addRow("%s %s", control, port) << control << setting << port;
    }
    void EveryPortCanBeTypedIntoEachPortBox()
    {
        QFETCH(QString, control);
        QFETCH(QString, setting);
        QFETCH(QString, typed);
        const SettingDef* def = FindSetting(setting.toStdString());
        // Goes through program->state on each call instead of keeping a reference, so it also
        // reads the right state after the restart below.
        const auto stored = [&] { return program->state->Settings().*std::get<int32_t ReaderSettings::*>(def->Field); };
        // With the server on, OK would make it move to the typed port, for example port 1.
        program->state->ChangeSettings([](ReaderSettings& settings) { settings.tcpserver = false; });
        RunSetup([&](Tfsetup& dialog) {
            auto* box = static_cast<QSpinBox*>(dialog.Control(control));
            // The page is brought up first, so the box is laid out and the width measured below is
            // its real one.
            ShowPageOf(dialog, box);
            TypePort(box, typed);
            QCOMPARE(box->text(), typed);
            // Every digit has room, the edit's margins aside.
            QLineEdit* edit = box->findChild<QLineEdit*>();
            // The typed digits plus 4 spare pixels must fit the inner edit, so a port of five
            // digits is not cut off.
            QVERIFY2(edit->fontMetrics().horizontalAdvance(typed) + 4 <= edit->contentsRect().width(),
                     qPrintable(QString::number(edit->contentsRect().width())));
        });
        QCOMPARE(stored(), typed.toInt());
        // Reads the row itself from the database: it must hold the plain digits, such as 18300,
        // just as they were typed.
        QCOMPARE(Qs(program->window->dm()->ReadSysValue(SettingKey(*def))), typed);

        // After the restart the value has to come from the stored row. The dialog is then closed
        // with Cancel, so this second look stores nothing.
        program->Restart({QStringLiteral("cz")});
        QCOMPARE(stored(), typed.toInt());
        RunSetup([&](Tfsetup& dialog) { QCOMPARE(static_cast<QSpinBox*>(dialog.Control(control))->text(), typed); },
                 false);
    }

    // The local server moves to a five-digit port typed into its box and listens there on the
    // loopback address.
    void TheServerListensOnAFiveDigitPortTypedIntoItsBox()
    {
        // The upper bound is exclusive, so this covers all five-digit ports up to 65535.
        const uint16_t newPort = FreePort(10000, 65536);
        QVERIFY(newPort != 0);
        // Typed instead of set by setValue, so the box's own input checks take part before the
        // server moves.
        RunSetup([&](Tfsetup& dialog) {
            TypePort(static_cast<QSpinBox*>(dialog.Control("tcpport")), QString::number(newPort));
        });
        QCOMPARE(program->state->Settings().tcpserverport, int32_t(newPort));
        QCOMPARE(program->window->WebServerPort(), newPort);
        QVERIFY(Answers(newPort));
        QVERIFY(!Answers(serverPort));
    }

    void TheDebugSwitchActsAtOnce_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void TheDebugSwitchActsAtOnce()
    {
        QFETCH(bool, on);
        // The setting starts as the opposite of what the row asks for, so the dialog has to change
        // it in both rows.
        program->state->ChangeSettings([&](ReaderSettings& settings) { settings.debugmode = !on; });
        RunSetup([&](Tfsetup& dialog) { static_cast<QCheckBox*>(dialog.Control("dbgm"))->setChecked(on); });
        // Logged right after the dialog closes, without a restart: the line must appear when the
        // switch was turned on and be missing when it was turned off.
        program->window->AddLog(1, "probe after the dialog");
        QCOMPARE(program->LogTexts().join('\n').contains(QStringLiteral("probe after the dialog")), on);
    }

    void TheDefaultButtonsRestoreTheTestPageAndTheStyleSheet()
    {
        // Both settings start away from their defaults, so an unchanged value cannot pass for a
        // restored one.
        program->state->ChangeSettings([](ReaderSettings& settings) {
            settings.rsstestpage = "http://elsewhere.example/?u=";
            settings.PreviewStyleSheet = "body {color:red}";
        });
        RunSetup([](Tfsetup& dialog) {
            static_cast<QPushButton*>(dialog.Control("setdef"))->click();
            static_cast<QPushButton*>(dialog.Control("tldef"))->click();
        });
        // The expected values come from the program's own table and constant, so a changed default
        // needs no change here.
        QCOMPARE(program->state->Settings().rsstestpage, std::string(FindSetting("rsstestpage")->Default));
        QCOMPARE(program->state->Settings().PreviewStyleSheet, std::string(DefaultPreviewStyleSheet));
    }

    // sysval holds 200 bytes: a text control takes no byte beyond them, whatever the character.
    void NoTextControlTakesA201stByte()
    {
        // Runs over the bindings of the text kind, so a text control added to the table is checked
        // without any change here.
        RunSetup([&](Tfsetup& dialog) {
            for (const SetupBinding& binding : SetupBindings()) {
                if (binding.Kind != SetupKind::Text) continue;
                QLineEdit* edit = LineEditOf(dialog.Control(binding.Control));
                const QByteArray name(binding.Control);
                edit->setFocus();
                // Counted in UTF-8 bytes, where "é" takes two. 199 + 2 = 201 is refused whole, and
                // 198 + 2 = 200 just fits. Of "yz" after 199 only the "y" goes in, and 100 times
                // "é" is already 200 bytes, so even "a" is refused.
                const struct {
                    QString Before;
                    QString Typed;
                    QString After;
                } cases[] = {
                    {QString(199, 'x'), QStringLiteral("é"), QString(199, 'x')},
                    {QString(198, 'x'), QStringLiteral("é"), QString(198, 'x') + QStringLiteral("é")},
                    {QString(199, 'x'), QStringLiteral("yz"), QString(199, 'x') + 'y'},
                    {QString(100, u'é'), QStringLiteral("a"), QString(100, u'é')},
                };
                for (const auto& c : cases) {
                    edit->setText(c.Before);
                    // Puts the cursor behind the text without selecting it, so the typed
                    // characters are added and do not replace anything.
                    edit->end(false);
                    Type(edit, c.Typed);
                    QVERIFY2(edit->text() == c.After, name + ": " + edit->text().toUtf8());
                }
            }
        });
        // What stays in them fits a stored row.
        for (const SetupBinding& binding : SetupBindings())
            if (binding.Kind == SetupKind::Text)
                QVERIFY(std::get<std::string>(SettingValue(*program->state, binding)).size() <= 200);
    }

    void TheHotKeyStoresWhatItsLayerTook_data()
    {
        QTest::addColumn<int>("layer");  // 0 the system's, 1 one that takes the key, 2 one that refuses
        QTest::addColumn<int>("stored");
        // The same combination that the test types, so the "taken" row expects it back unchanged.
        const int key = (Qt::CTRL | Qt::ALT | Qt::Key_R).toCombined();
        // A refused combination is stored as 0, which stands for no hot key. Layer 0 leaves the
        // program's own layer in place, and that takes no key on the offscreen platform.
        QTest::newRow("taken") << 1 << key;
        QTest::newRow("refused") << 2 << 0;
        QTest::newRow("no key grab offscreen") << 0 << 0;
    }
    void TheHotKeyStoresWhatItsLayerTook()
    {
        QFETCH(int, layer);
        QFETCH(int, stored);
        // A plain pointer for looking at the record. The window owns the layer after SetHotKey, so
        // the pointer is taken before the move and stays null when the system's layer is used.
        FakeHotKey* fake = nullptr;
        if (layer != 0) {
            auto hotKey = std::make_unique<FakeHotKey>(layer == 1);
            fake = hotKey.get();
            program->window->SetHotKey(std::move(hotKey));
        }
        RunSetup([](Tfsetup& dialog) {
            auto* keys = static_cast<QKeySequenceEdit*>(dialog.Control("ghk"));
            keys->setFocus();
            // Typed twice, after another one: the edit keeps the last combination alone.
            QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier);
            QTest::keyClick(keys, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
            QTest::keyClick(keys, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
            QCOMPARE(keys->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
        });
        // Exactly one entry: neither opening the dialog nor typing offers a combination to the
        // layer, only OK does, and only the last one typed.
        if (fake) QCOMPARE(fake->Given, std::vector<int>{(Qt::CTRL | Qt::ALT | Qt::Key_R).toCombined()});
        QCOMPARE(program->state->Settings().globalhks, stored);
        // Shown again, the edit holds what was stored.
        RunSetup([&](Tfsetup& dialog) {
            // A stored 0 must show as an empty edit, not as some key.
            QCOMPARE(static_cast<QKeySequenceEdit*>(dialog.Control("ghk"))->keySequence().isEmpty(), stored == 0);
        });
    }

    void TheTestButtonsShowThePopupAndTheTicker()
    {
        Tftidewell& window = *program->window;
        // A home address of the test's own, so the link of the ticker can be compared with it
        // below.
        program->state->Services.Home = "https://home.example/";
        RunSetup([&](Tfsetup& dialog) {
            // These values are set in the controls only. The sample popup must use them before
            // anything is stored: 7 seconds become an interval of 7000 ms.
            static_cast<QSpinBox*>(dialog.Control("poptimec"))->setValue(7);
            static_cast<QSlider*>(dialog.Control("alphapop"))->setValue(150);
            static_cast<QPushButton*>(dialog.Control("testpop"))->click();
            QVERIFY(window.fpop()->isVisible());
            QVERIFY(window.fpop()->list()->text().contains(Qs(program->state->Texts.Text("samplepoptext"))));
            // The button is disabled while the sample is shown. The end of the test checks that
            // closing the popup enables it again.
            QVERIFY(!window.fpop()->tlcist()->isEnabled());
            QCOMPARE(window.fpop()->pop.interval(), 7000);
            QCOMPARE(window.fpop()->Opacity(), 150);

            static_cast<QSpinBox*>(dialog.Control("osdtimec"))->setValue(9);
            static_cast<QPushButton*>(dialog.Control("testosd"))->click();
            QVERIFY(window.fosd()->isVisible());
            QVERIFY(!window.fosd()->btapp()->isEnabled());
            // The first text does not have to be there right after the click, so this check is
            // repeated with the event loop running until it holds or times out.
            QTRY_VERIFY(window.fosd()->dline()->text().startsWith(QStringLiteral("osd text 1")));
            QCOMPARE(window.fosd()->CurrentLink(), Qs(program->state->Services.Home));
            // The text on display has already left the queue, so two of the three samples are
            // still waiting.
            QCOMPARE(window.fosd()->data, (QStringList{QStringLiteral("osd text 2"), QStringLiteral("osd text 3")}));
            QCOMPARE(window.fosd()->osd.interval(), 9000);
        }, false);
        // The dialog's values were only shown, not stored.
        QCOMPARE(program->state->Settings().poptime, 10);
        QCOMPARE(program->state->Settings().osdtime, 5);
        // The sample windows outlive the dialog. Closing them must give their buttons back, since
        // the same windows serve the real messages.
        window.fpop()->close();
        window.fosd()->close();
        QVERIFY(window.fpop()->tlcist()->isEnabled());
        QVERIFY(window.fosd()->btapp()->isEnabled());
    }

    void CancelKeepsTheSettingsButWritesTheStartUpEntry()
    {
        // Both settings start with values that differ from what the dialog is given below, so an
        // unwanted store would show.
        program->state->ChangeSettings([](ReaderSettings& settings) {
            settings.runa = true;
            settings.poptime = 17;
        });
        // Any earlier entry is removed first, so finding one after Cancel proves that the dialog
        // wrote it.
        const QString entry = Qs(AutostartFolder() + std::string(AutostartEntryName));
        QFile::remove(entry);
        RunSetup(
            [](Tfsetup& dialog) {
                static_cast<QCheckBox*>(dialog.Control("runauto"))->setChecked(false);
                static_cast<QSpinBox*>(dialog.Control("poptimec"))->setValue(3);
            },
            false);
        // The box was unchecked but Cancel dropped that, so the entry follows the stored setting,
        // which is still on.
        QVERIFY(program->state->Settings().runa);
        QCOMPARE(program->state->Settings().poptime, 17);
        QVERIFY(QFile::exists(entry));

        // With OK the unchecked box is stored and the entry goes away.
        RunSetup([](Tfsetup& dialog) { static_cast<QCheckBox*>(dialog.Control("runauto"))->setChecked(false); });
        QVERIFY(!QFile::exists(entry));
    }

    void EachPageItemShowsItsPageAndHint()
    {
        RunSetup([this](Tfsetup& dialog) {
            QCOMPARE(dialog.Page(), 0);
            QCOMPARE(dialog.Title(), QStringLiteral("Obecné nastavení čtečky"));
            const char* hints[] = {"Obecné nastavení čtečky", "Nastavení oznamovacího \"Popup\" okna",
                                   "Nastavení pro OSD text", "Nastavení spojení", "Nastavení vzhledu čtečky",
                                   "Ostatní nastavení"};
            // Goes backwards from page 5 because the dialog opens on page 0: this way each click,
            // the first one included, has to change the page.
            for (int page = 5; page >= 0; --page) {
                auto* item = static_cast<QAbstractButton*>(dialog.Control(QStringLiteral("o%1").arg(page)));
                item->click();
                QCOMPARE(dialog.Page(), page);
                QVERIFY(item->isChecked());
                // The hints are the Czech ones because init starts the program with "cz". The
                // source text is UTF-8 and is converted before comparing.
                QCOMPARE(dialog.Title(), QString::fromUtf8(hints[page]));
            }
            // The help context belongs to the dialog only while it is open. After closing it must
            // be back at 0.
            QCOMPARE(program->state->CurrentHelpContext, SetupHelpContext);
            // Shown again, the dialog starts on its first page.
            static_cast<QAbstractButton*>(dialog.Control("o4"))->click();
        });
        QCOMPARE(program->state->CurrentHelpContext, 0);
        RunSetup([](Tfsetup& dialog) { QCOMPARE(dialog.Page(), 0); });
    }

    // The program's own agent names this system; the list offers it first, then two others.
    void TheUserAgentListStartsWithTheProgramsOwn()
    {
        const std::string agent = program->state->Settings().httpuseragent2;
        // The placeholder must have been replaced before the agent reaches the settings.
        QVERIFY(agent.find("#OS#") == std::string::npos);
        QCOMPARE(agent, DefaultUserAgent(OsVersionText()));
        RunSetup([&](Tfsetup& dialog) {
            auto* list = static_cast<QComboBox*>(dialog.Control("ua"));
            QCOMPARE(list->count(), 3);
            QCOMPARE(list->itemText(0), Qs(agent));
            QCOMPARE(list->currentText(), Qs(agent));
        });
    }

    void TheChoosersFillTheirEdits_data()
    {
        // "chosen" is what the file chooser returns, "kept" what the edit holds afterwards, and
        // "boxes" how many message boxes the choice brings up.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("boxes");
        QTest::newRow("sound") << "getsnd" << "snd" << "/home/u/sounds/ding.wav" << "/home/u/sounds/ding.wav" << 0;
        QTest::newRow("browser") << "brexplorer" << "abr" << "/usr/bin/firefox" << "/usr/bin/firefox" << 0;
        // An empty choice means the chooser was cancelled, so the edit keeps the sound it showed
        // before.
        QTest::newRow("cancelled") << "getsnd" << "snd" << "" << "bublina.wav" << 0;
        // The slash and 200 letters make 201 bytes, one more than a settings row holds. The path
        // is refused with one message and the edit stays empty.
        QTest::newRow("too long a path") << "brexplorer" << "abr" << "/" + QString(200, 'p') << "" << 1;
    }
    void TheChoosersFillTheirEdits()
    {
        QFETCH(QString, button);
        QFETCH(QString, edit);
        QFETCH(QString, chosen);
        QFETCH(QString, kept);
        QFETCH(int, boxes);
        // The program's file choosers are answered from this list, so no real one opens. The boxes
        // are cleared next, so that only those of this choice are counted.
        program->dialogs.Files = QStringList{chosen};
        program->dialogs.Boxes.clear();
        RunSetup([&](Tfsetup& dialog) {
            static_cast<QPushButton*>(dialog.Control(button))->click();
            QCOMPARE(static_cast<QLineEdit*>(dialog.Control(edit))->text(), kept);
        });
        QCOMPARE(int(program->dialogs.Boxes.size()), boxes);
    }

    // Every control stands on its page, visible with room of its own; the pages as pictures in
    // TIDEWELL_SHOTS when that names a folder.
    void EveryControlIsVisibleOnItsPage()
    {
        const QString shots = qEnvironmentVariable("TIDEWELL_SHOTS");
        // Both languages are tried because their texts differ in length, which can squeeze a
        // control in one layout and not in the other.
        for (const QString& language : {QStringLiteral("cz"), QStringLiteral("en")}) {
            program->Restart({language});
            RunSetup([&](Tfsetup& dialog) {
                for (int page = 0; page < 6; ++page) {
                    static_cast<QAbstractButton*>(dialog.Control(QStringLiteral("o%1").arg(page)))->click();
                    // Lets the page be laid out before its picture is taken.
                    QCoreApplication::processEvents();
                    if (!shots.isEmpty())
                        dialog.grab().save(QStringLiteral("%1/setup-%2-%3.png")
                                               .arg(shots, language)
                                               .arg(page));
                }
                for (const SetupBinding& binding : SetupBindings()) {
                    QWidget* control = dialog.Control(binding.Control);
                    ShowPageOf(dialog, control);
                    QVERIFY2(control->isVisible(), binding.Control);
                    // A control can count as visible and still be squeezed to almost nothing, so a
                    // least size of 16 by 12 pixels is checked too.
                    QVERIFY2(control->width() >= 16 && control->height() >= 12, binding.Control);
                }
            });
        }
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included below it. Without it the definitions of its meta-object would be missing at
// link time.
TIDEWELL_UI_TEST(usetup_test);
#include "usetup_test.moc"
