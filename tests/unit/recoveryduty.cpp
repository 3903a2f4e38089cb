// The way back from an error without an engine: which network checks still mean "wait", the
// automatic retry and when it stands down, and the wait for the network from "offline" through
// a Wi-Fi login page to connecting again.

#include "core/engine/recoveryduty.h"

#include "support/async.h"
#include "support/testmain.h"

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(torrelin::NetStatus)

namespace {

NetCheck netCheck(NetStatus status, bool portalSeen = false) {
    NetCheck check;
    check.status = status;
    check.portalSeen = portalSeen;
    check.detail = name(status);
    return check;
}

EngineTiming quickTiming() {
    EngineTiming timing;
    timing.retryShort = 1ms;
    timing.retryMiddle = 1ms;
    timing.retryLong = 1ms;
    timing.netWait = 1ms;
    return timing;
}

// The engine as the duty sees it: the error's kind, whether it still stands, the network's
// answers in turn, and what the duty did.
struct RecoveryEngine {
    bool failed = true;
    bool closing = false;
    ErrorKind kind = ErrorKind::offline;
    QList<NetCheck> answers;
    QList<Failure> shown;
    int connects = 0;
    int rounds = 0;

    RecoveryDuty::Host host() {
        RecoveryDuty::Host h;
        h.stillFailed = [this](int) { return failed && !closing; };
        h.closing = [this] { return closing; };
        h.errorKind = [this] { return kind; };
        h.show = [this](Failure failure) {
            shown << failure;
            kind = failure == Failure::offline ? ErrorKind::offline : ErrorKind::captive;
        };
        h.checkNetwork = [this]() -> QCoro::Task<NetCheck> {
            co_return answers.isEmpty() ? netCheck(NetStatus::offline) : answers.takeFirst();
        };
        h.connect = [this]() -> QCoro::Task<void> {
            ++connects;
            failed = false;
            co_return;
        };
        h.roundDone = [this] { ++rounds; };
        return h;
    }
};

} // namespace

class RecoveryDutyTest : public QObject {
    Q_OBJECT

private slots:
    void stillDown_data() {
        QTest::addColumn<NetStatus>("status");
        QTest::addColumn<bool>("portalSeen");
        QTest::addColumn<int>("failure"); // -1: the network is back
        QTest::newRow("offline") << NetStatus::offline << false << int(Failure::offline);
        QTest::newRow("login page") << NetStatus::captive << false << int(Failure::captive);
        QTest::newRow("jammed behind a login page") << NetStatus::jammed << true << int(Failure::captive);
        QTest::newRow("jammed: connect, bypass may work") << NetStatus::jammed << false << -1;
        QTest::newRow("normal") << NetStatus::normal << false << -1;
    }
    void stillDown() {
        QFETCH(NetStatus, status);
        QFETCH(bool, portalSeen);
        QFETCH(int, failure);
        const std::optional<Failure> down = torrelin::stillDown(netCheck(status, portalSeen));
        QCOMPARE(down ? int(*down) : -1, failure);
    }

    void retryConnectsOnce_data() {
        QTest::addColumn<bool>("stillFailed");
        QTest::newRow("the error stands") << true;
        QTest::newRow("the user acted meanwhile") << false;
    }
    void retryConnectsOnce() {
        QFETCH(bool, stillFailed);
        const EngineTiming timing = quickTiming();
        QObject context;
        RecoveryEngine engine;
        RecoveryDuty duty(timing, &context, engine.host());
        duty.retryLater(1);
        QVERIFY(duty.retryPending());
        QCOMPARE(duty.retries(), 1);
        engine.failed = stillFailed;
        passTimersDueWithin(1ms);
        awaitLaunchedWork();
        QVERIFY(!duty.retryPending());
        QCOMPARE(engine.connects, stillFailed ? 1 : 0);
        QCOMPARE(engine.rounds, stillFailed ? 1 : 0);
        // The count grows with each failure until a connect makes it or the user stops.
        duty.retryLater(1);
        QCOMPARE(duty.retries(), 2);
        duty.cancel();
        QVERIFY(!duty.retryPending());
        duty.resetRetries();
        QCOMPARE(duty.retries(), 0);
    }

    // Offline, then a login page (the words change once), then the network is back: connect.
    void netWaitUntilTheNetworkIsBack() {
        const EngineTiming timing = quickTiming();
        QObject context;
        RecoveryEngine engine;
        engine.answers = {netCheck(NetStatus::offline), netCheck(NetStatus::captive),
                          netCheck(NetStatus::jammed, true), netCheck(NetStatus::normal)};
        RecoveryDuty duty(timing, &context, engine.host());
        duty.waitNetwork(1);
        QVERIFY(duty.netWaitPending());
        QTRY_COMPARE(engine.connects, 1);
        awaitLaunchedWork();
        QCOMPARE(engine.shown, QList<Failure>{Failure::captive});
        QCOMPARE(engine.rounds, 4);
        QVERIFY(engine.answers.isEmpty());
        QVERIFY(!duty.netWaitPending());
    }

    void netWaitStandsDown() {
        const EngineTiming timing = quickTiming();
        QObject context;
        RecoveryEngine engine;
        RecoveryDuty duty(timing, &context, engine.host());
        // Closing: nothing is armed at all.
        engine.closing = true;
        duty.waitNetwork(1);
        QVERIFY(!duty.netWaitPending());
        // The error no longer stands when the look is due: no look, no connect.
        engine.closing = false;
        duty.waitNetwork(1);
        QVERIFY(duty.netWaitPending());
        engine.failed = false;
        passTimersDueWithin(1ms);
        awaitLaunchedWork();
        QVERIFY(!duty.netWaitPending());
        QCOMPARE(engine.rounds, 0);
        QCOMPARE(engine.connects, 0);
    }
};

TORRELIN_TEST_MAIN(RecoveryDutyTest)
#include "recoveryduty.moc"
