#include "ui/main/Actions.h"
#include "ui/ports/Icons.h"

#include "tests/ui/UiTest.h"

#include <QFile>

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
    // A misspelt picture in the action table would quietly fall back to the desktop theme, which a
    // bare desktop does not have.
    void EveryPictureOfTheActionTableIsBuiltIn()
    {
        const auto q = [](std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); };
        for (const ActionDef& def : ActionTable) {
            if (def.Picture.empty()) continue;
            const QString file = QStringLiteral(":/icons/%1.svg").arg(q(def.Picture));
            QVERIFY2(QFile::exists(file), qPrintable(q(def.Name) + " -> " + file));
        }
        QVERIFY(QFile::exists(QStringLiteral(":/icons/tidewell.svg")));
        QVERIFY(!QApplication::windowIcon().isNull());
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
