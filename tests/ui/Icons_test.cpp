/*
 * Checks that ProgramIcon draws a built-in picture at the size asked for and in its colour, and
 * gives a null icon for an empty or unknown name, so a caller can tell by isNull().
 */
#include "ui/Icons.h"

#include "tests/ui/UiTest.h"

namespace tidewell::test {

class Icons_test : public QObject {
    Q_OBJECT
private slots:
    void BuiltInPicturesDrawWithoutAnIconTheme()
    {
        const QIcon icon = ProgramIcon("feed");
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(16, 16).toImage();
        QCOMPARE(image.size(), QSize(16, 16));
        // The orange square, not a blank pixmap.
        QVERIFY(qRed(image.pixel(1, 8)) > 200);
    }
    void UnknownNamesGiveNoPicture()
    {
        QVERIFY(ProgramIcon("").isNull());
        QVERIFY(ProgramIcon("no-such-picture-anywhere").isNull());
    }
};
TIDEWELL_UI_TEST(Icons_test);

}  // namespace tidewell::test

#include "Icons_test.moc"
