// What a screen gets of the connection's state: the draft as published, with the speed check
// and the subscription's facts filled in, an error's kind and the notice only in their own
// phase, and the steps of a connect as they end.

#include "core/engine/stateboard.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// A board with what publishing reads, counting what went out.
struct BoardRig {
    bool busy = false;
    std::optional<SubInfo> info;
    QList<ConnState> out;
    StateBoard board{StateBoard::Host{[this] { return busy; }, [this] { return info; },
                                      [this](const ConnState& s) { out << s; }}};
};

} // namespace

class StateBoardTest : public QObject {
    Q_OBJECT
private slots:
    void published_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<bool>("kindKept");
        QTest::addColumn<bool>("noticeKept");
        QTest::newRow("error keeps its kind") << VpnPhase::error << true << false;
        QTest::newRow("protected keeps the notice") << VpnPhase::protected_ << false << true;
        QTest::newRow("bypass keeps neither") << VpnPhase::bypass << false << false;
        QTest::newRow("ready keeps neither") << VpnPhase::ready << false << false;
    }
    void published() {
        QFETCH(VpnPhase, phase);
        QFETCH(bool, kindKept);
        QFETCH(bool, noticeKept);
        BoardRig rig;
        rig.busy = true;
        rig.info = SubInfo{};
        rig.info->upload = 7;
        rig.board.draft.phase = phase;
        rig.board.draft.errorKind = ErrorKind::offline;
        rig.board.draft.notice = QStringLiteral("маршрут ближе к выбранной стране");
        rig.board.publish();

        QCOMPARE(rig.out.size(), 1);
        const ConnState& s = rig.board.state();
        QCOMPARE(s.phase, phase);
        QCOMPARE(s.errorKind, kindKept ? ErrorKind::offline : ErrorKind::generic);
        QCOMPARE(s.notice.has_value(), noticeKept);
        QVERIFY(s.speedBusy);
        QVERIFY(s.info && s.info->upload == 7);
        // The draft itself keeps what the steps left for a later phase.
        QCOMPARE(rig.board.draft.errorKind, ErrorKind::offline);
        QVERIFY(rig.board.draft.notice);
    }

    void stepsEndAsTold() {
        BoardRig rig;
        rig.board.stepDone(StepState::ok); // nothing to end: nothing goes out
        QVERIFY(rig.out.isEmpty());

        rig.board.step(QStringLiteral("Проверяем сеть"), StepState::running);
        rig.board.stepDone(StepState::ok, std::nullopt, QStringLiteral("0,4 с"));
        rig.board.stepDone(StepState::failed, QStringLiteral("Сети нет"));
        QCOMPARE(rig.out.size(), 3);
        QCOMPARE(rig.out[0].steps.size(), 1);
        QCOMPARE(rig.out[0].steps[0].state, StepState::running);
        const QList<ConnectStep> steps = rig.board.state().steps;
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps[0].title, QStringLiteral("Сети нет"));
        QCOMPARE(steps[0].state, StepState::failed);
        QCOMPARE(steps[0].detail, QStringLiteral("0,4 с")); // kept from before
    }

    void routeComesAndGoes() {
        BoardRig rig;
        Profile p;
        p.remarks = QStringLiteral("🇫🇮 Финляндия");
        p.kind = ProfileKind::country;
        p.country = QStringLiteral("FI");
        rig.board.takeRoute(p, std::nullopt);
        rig.board.setSpeed(95.0, QDateTime::fromSecsSinceEpoch(100));
        QCOMPARE(rig.board.draft.countryCode, QStringLiteral("FI"));
        QVERIFY(rig.board.draft.route && !rig.board.draft.route->isEmpty());
        QCOMPARE(rig.board.draft.speedAt, QDateTime::fromSecsSinceEpoch(100));
        rig.board.setSpeed(std::nullopt, QDateTime::fromSecsSinceEpoch(200));
        QVERIFY(!rig.board.draft.speedAt); // no speed, no time of one

        rig.board.clearRoute();
        QVERIFY(!rig.board.profile);
        QVERIFY(!rig.board.draft.route && !rig.board.draft.countryCode);
        QVERIFY(rig.out.isEmpty()); // none of it is published by itself
    }
};

TORRELIN_TEST_MAIN(StateBoardTest)
#include "stateboard.moc"
