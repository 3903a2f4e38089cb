// The keeping of the main core without an engine: the order of the port pairs by table, what a
// start that cannot run counts, and the operations on the core one at a time.

#include "core/engine/corekeeper.h"

#include "support/async.h"
#include "support/fakeplatform.h"
#include "support/profiles.h"
#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;
using platform::FakePlatform;

using PortPairs = QList<PortPair>;
// Qt Test stores table cells by metatype, and this registers PortPair so that addColumn and QFETCH
// can use it.
Q_DECLARE_METATYPE(PortPair)

namespace {

const PortPairs kPairs = {{20808, 20809}, {20818, 20819}, {31808, 31809}};

// A keeper over the in-memory OS and a core that is not there.
struct KeeperRig {
    QTemporaryDir dir;
    FakePlatform os;
    Storage storage{dir.path()};
    XrayRunner xray{QStringLiteral("/nonexistent/core"), storage, os, QStringLiteral("127.0.0.1")};
    int current = 1; // the epoch that is not abandoned
    QList<PortPair> moves;
    // Members are built in this order and destroyed in reverse: the storage needs the folder's
    // path, the runner needs the storage and the OS, the keeper needs the runner. The keeper stays
    // last, so `current` and `moves`, which its callbacks reach through `this`, outlive it.
    CoreKeeper keeper{xray, kPairs, host()};

    CoreKeeper::Host host() {
        CoreKeeper::Host h;
        // Reads `current` at the call, so a test can abandon an epoch after the keeper is built.
        h.abandoned = [this](int epoch) { return epoch != current; };
        h.directDomains = [] { return QStringList(); };
        h.moved = [this](PortPair ports) { moves << ports; };
        h.mainLost = [] {};
        return h;
    }
};

} // namespace

class CoreKeeperTest : public QObject {
    Q_OBJECT

private slots:
    void portOrder_data() {
        QTest::addColumn<PortPair>("current");
        QTest::addColumn<PortPairs>("pairs");
        QTest::addColumn<PortPairs>("order");
        QTest::newRow("first pair") << PortPair(20808, 20809) << kPairs << kPairs;
        QTest::newRow("moved to the second")
            << PortPair(20818, 20819) << kPairs << PortPairs{{20818, 20819}, {20808, 20809}, {31808, 31809}};
        QTest::newRow("the last first, the rest in order")
            << PortPair(31808, 31809) << kPairs << PortPairs{{31808, 31809}, {20808, 20809}, {20818, 20819}};
        QTest::newRow("a pair not in the list") << PortPair(40000, 40001) << PortPairs{{20808, 20809}}
                                                << PortPairs{{40000, 40001}, {20808, 20809}};
        // The first port alone decides a match: {20808, 20809} is dropped from the list as the
        // same pair, and the current one leads with its own second port, 29999.
        QTest::newRow("known by its SOCKS port")
            << PortPair(20808, 29999) << kPairs << PortPairs{{20808, 29999}, {20818, 20819}, {31808, 31809}};
    }

    void portOrder() {
        QFETCH(PortPair, current);
        QFETCH(PortPairs, pairs);
        QTEST(torrelin::portOrder(current, pairs), "order");
    }

    void missingCoreCountsEachStart() {
        KeeperRig rig;
        const Profile profile = route("🇩🇪 Германия", ProfileKind::country, QStringLiteral("de"));
        // A start that finds no core adds one failure, not one for each of the three pairs, and
        // leaves the keeper on the first pair without calling `moved`.
        QVERIFY(!runTask(rig.keeper.startMain(1, profile)));
        QVERIFY(!runTask(rig.keeper.startMain(1, profile)));
        QCOMPARE(rig.keeper.failures(), 2);
        QCOMPARE(rig.keeper.ports(), kPairs.first());
        QVERIFY(rig.moves.isEmpty());
        rig.keeper.resetFailures();
        QCOMPARE(rig.keeper.failures(), 0);
    }

    void abandonedEpochTriesNothing() {
        KeeperRig rig;
        // The start below is given epoch 1 while the current one is 2, so it returns false and
        // counts no failure.
        rig.current = 2;
        QVERIFY(!runTask(rig.keeper.startMain(1, route("⚡ Авто", ProfileKind::auto_))));
        QCOMPARE(rig.keeper.failures(), 0);
    }

    void operationsRunOneAtATime() {
        KeeperRig rig;
        QStringList trace;
        Latch release;
        const auto first = [&]() -> QCoro::Task<bool> {
            trace << QStringLiteral("first begins");
            co_await release.wait(5s);
            trace << QStringLiteral("first ends");
            co_return true;
        };
        const auto second = [&]() -> QCoro::Task<bool> {
            trace << (rig.keeper.busy() ? QStringLiteral("second, held") : QStringLiteral("second, free"));
            // The co_return below is not reached, but it makes the lambda a coroutine, so the
            // exception lands in the task instead of flying out of the call.
            throw std::runtime_error("broken");
            co_return true;
        };
        // A task runs at once up to its first real wait: the first stops at the latch holding the
        // core, the second queues behind it, and the trace has one entry.
        auto a = rig.keeper.hold(first);
        auto b = rig.keeper.hold(second);
        QVERIFY(rig.keeper.busy());
        QCOMPARE(trace, QStringList{QStringLiteral("first begins")});
        release.open();
        QVERIFY(runTask(std::move(a)));
        QVERIFY(!runTask(std::move(b))); // thrown: false, and the core is free again
        QCOMPARE(trace, (QStringList{QStringLiteral("first begins"), QStringLiteral("first ends"),
                                     QStringLiteral("second, held")}));
        QVERIFY(!rig.keeper.busy());
        QVERIFY(runTask(rig.keeper.settle(1s)));
    }
};

TORRELIN_TEST_MAIN(CoreKeeperTest)
#include "corekeeper.moc"
