// When updates are looked for: the first look after start is the one that clears leftovers, the
// rest follow at the period; a version whose installer did not start is not offered again.

#include "core/engine/updateschedule.h"

#include "support/testmain.h"

using namespace torrelin;
using namespace std::chrono_literals;

class UpdateScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void firstLookThenPeriod() {
        UpdateSchedule schedule;
        QObject context;
        QList<bool> looks;
        schedule.start(1ms, 2ms, &context, [&looks](bool first) { looks.append(first); });
        QVERIFY(schedule.running());
        QTRY_VERIFY(looks.size() >= 3);
        QCOMPARE(looks.mid(0, 3), (QList<bool>{true, false, false}));
        schedule.stop();
        QVERIFY(!schedule.running());
    }

    void refusedVersionIsNotOffered() {
        UpdateSchedule schedule;
        QVERIFY(schedule.mayOffer(QStringLiteral("0.4.0")));
        QVERIFY(!schedule.refusedAny());
        schedule.refuse(QStringLiteral("0.4.0"));
        QVERIFY(!schedule.mayOffer(QStringLiteral("0.4.0")));
        QVERIFY(schedule.mayOffer(QStringLiteral("0.4.1")));
        QVERIFY(schedule.refusedAny());
    }
};

TORRELIN_TEST_MAIN(UpdateScheduleTest)
#include "updateschedule.moc"
