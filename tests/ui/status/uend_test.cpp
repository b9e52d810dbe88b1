// The busy window of the shutdown shows each of its texts whole, in the built-in language and in
// English.
#include "tests/ui/UiTest.h"

#include "ui/status/uend.h"

#include <QDir>
#include <QLabel>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Whether the label has the room its whole text needs, and lies inside its window.
bool ShowsWhole(const QLabel* label)
{
    const QRect room = label->contentsRect();
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = label->fontMetrics().boundingRect(room, flags, label->text());
    const QRect placed(label->mapTo(label->window(), QPoint()), label->size());
    return needed.width() <= room.width() && needed.height() <= room.height() &&
           label->window()->rect().contains(placed);
}

} // namespace

class uend_test : public QObject {
    Q_OBJECT
private slots:
    void EveryTextOfTheCloseWindowShowsWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("built-in") << "cz";
        QTest::newRow("English") << "en";
    }
    void EveryTextOfTheCloseWindowShowsWhole()
    {
        QFETCH(QString, language);
        Program program;
        program.Start({language});
        Tfend& end = *program.window->fend();
        end.show();
        const auto text = [&](const char* key) { return QString::fromStdString(program.state->Texts.Text(key)); };
        end.ShowCounter(text("enoughtfinish") + ": 10");
        // The statuses of the shutdown, each as the close shows it.
        for (const char* key : {"msg1", "msg11", "freethrs", "savingreg", "msg4", "msg5", "msg7", "msg9", "msg15",
                                "msg17", "msg19", "closingapp"}) {
            end.ShowStatus(text(key) + "...");
            for (const char* name : {"Label1", "what", "lbg"}) {
                const auto* label = end.findChild<QLabel*>(QString::fromLatin1(name));
                QVERIFY(label);
                QVERIFY2(ShowsWhole(label), qPrintable(QString::fromLatin1(name) + ": " + label->text()));
            }
            if (QLatin1String(key) == QLatin1String("msg11"))
                QVERIFY(end.grab().save(QDir::current().filePath("close-window-" + language + ".png")));
        }
        program.Exit();
    }
};

TIDEWELL_UI_TEST(uend_test);

#include "uend_test.moc"
