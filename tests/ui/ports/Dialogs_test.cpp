/*
 * Opens a real message box while the start window is up and checks, from a timer that fires inside
 * the box's own event loop, that the start window is hidden meanwhile and back afterwards.
 */
#include "ui/ports/Dialogs.h"
#include "ui/status/ustart.h"

#include "tests/ui/UiTest.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

namespace tidewell::test {

class Dialogs_test : public QObject {
    Q_OBJECT
private slots:
    // The start window stays on top: a box opened during the start must not hide behind it.
    void ABoxDuringTheStartIsNotHiddenBehindTheStartWindow()
    {
        Tfstart start;
        start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&start));
        // Starts as true, so the test cannot pass unless the timer has looked while a box was
        // visible.
        bool startShownWithTheBox = true;
        bool boxSeen = false;
        // Must be queued before MessageBox, which does not return until the box is answered.
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    boxSeen = true;
                    startShownWithTheBox = start.isVisible();
                    // Answers the box; otherwise MessageBox would go on waiting.
                    box->buttons().constFirst()->click();
                }
        });
        Dialogs real;
        MessageBoxRequest request;
        request.Caption = "Tidewell";
        request.Text = "Port taken";
        request.Kind = MsgDlgType::Warning;
        request.Buttons = {{MsgDlgBtn::OK, "OK", mrOk}};
        QCOMPARE(real.MessageBox(nullptr, request), mrOk);
        QVERIFY(boxSeen);
        QVERIFY(!startShownWithTheBox);
        QVERIFY(start.isVisible());
    }
};
TIDEWELL_UI_TEST(Dialogs_test);

}  // namespace tidewell::test

#include "Dialogs_test.moc"
