// One copy of the program per user.
#include "tests/ui/UiTest.h"

#include "ui/ports/SingleInstance.h"

#include <QSignalSpy>

using namespace tidewell;

// Two objects on the same temporary folder stand in for two copies of the program, so one test
// process can play both sides of the lock.
class SingleInstance_test : public QObject {
    Q_OBJECT
private slots:
    void ASecondCopyAsksTheFirstToComeForward()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QVERIFY(first.Acquire());
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        SingleInstance second(folder.path());
        QVERIFY(!second.Acquire());
        // The wait runs the event loop and counts just a signal that arrives during it, for at
        // most five seconds.
        QVERIFY(activated.wait(5000));
    }

    void TheLockOfACopyThatEndedIsTakenOver()
    {
        QTemporaryDir folder;
        {
            SingleInstance first(folder.path());
            QVERIFY(first.Acquire());
        }
        SingleInstance next(folder.path());
        QVERIFY(next.Acquire());
    }
};

TIDEWELL_UI_TEST(SingleInstance_test);

#include "SingleInstance_test.moc"
