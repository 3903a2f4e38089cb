/*
 * Checks how a route is picked: profiles are filtered by mode and country, ranked by TCP connect
 * time, measured through short-lived probe cores, and the winner is remembered in best.json. A
 * fixture builds fresh storage, runner, probe and selector for each test function, on a temporary
 * folder and a fake core whose behaviour is set by the address in the profile. Probe cores sit in
 * numbered slots, each with its own pair of local ports, so much of the code follows a slot from
 * reservation through start to release. Two sets tell its state: inUse holds slots reserved now,
 * badSlots those whose port turned out to be taken when a core started. Log lines are compared
 * too, word for word in places, so changing the selector's wording breaks tests here.
 */
#include "core/network/selector.h"
#include "core/base/buildsettings.h"
#include "core/base/log.h"
#include "core/network/probe.h"

#include "fixtures/fake-core/fakecore.h"
#include "support/async.h"
#include "support/boundport.h"
#include "support/corecontrol.h"
#include "support/probeservers.h"
#include "support/systemlayer.h"
#include "support/testca.h"
#include "support/testmain.h"

#include <httplib.h>

#include <QTcpServer>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// The address doubles as a script for the fake core: passing fakecore::kBindError, kExitAtStart or
// kDeadOutbound there makes the core fail in that way, while the default gives one that works.
// Each port becomes one loopback endpoint; with no ports the profile has no endpoints and a TCP
// ranking can't reach it.
Profile profile(int index, const QString& remarks, ProfileKind kind, QList<quint16> ports = {},
                std::optional<QString> country = std::nullopt,
                const QString& address = "server.example.test") {
    Profile p;
    p.index = index;
    p.remarks = remarks;
    p.kind = kind;
    p.country = country;
    p.setConfig(fakeProfile(address));
    for (const quint16 port : ports) {
        p.endpoints.append(Endpoint{"vless", "127.0.0.1", port, "tcp", "none"});
    }
    return p;
}

// Keeps the order of the profiles, so comparing its result checks sorting as well as selection.
QStringList remarksOf(const QList<Profile>& profiles) {
    QStringList out;
    for (const auto& p : profiles) {
        out << p.remarks;
    }
    return out;
}

// Counts the connections a listener accepted.
class CountingListener : public QObject {
public:
    // Port 0 lets the system choose a free port, so two listeners in one test can't collide.
    CountingListener() {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several queued connections, so the queue is drained each
            // time; taking one per signal could leave the count too low.
            while (auto* socket = _server.nextPendingConnection()) {
                ++_accepted;
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    int accepted() const { return _accepted; }

private:
    QTcpServer _server;
    int _accepted = 0;
};

} // namespace

class SelectorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Storage> _storage;
    std::unique_ptr<XrayRunner> _runner;
    std::unique_ptr<Probe> _probe;
    // Built from references to the three objects above, so replacing one of them means building
    // the selector again, as measureThroughTheFakeCore does.
    std::unique_ptr<Selector> _selector;

private slots:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _storage = std::make_unique<Storage>(_dir->path());
        _storage->ensure();
        _runner = std::make_unique<XrayRunner>(fakeCorePath(), *_storage, test::systemLayer(),
                                               BuildSettings::defaults().metricsHost);
        // A short port wait keeps the tests that start cores on taken ports from dragging on.
        XrayRunner::Timing timing;
        timing.portWait = 300ms;
        _runner->setTiming(timing);
        // No endpoints: only the ping needs none, and nothing here may reach outside.
        _probe = std::make_unique<Probe>(ProbeSettings{});
        _selector = std::make_unique<Selector>(*_storage, *_runner, *_probe);
    }
    void cleanup() {
        // The cores are stopped while the runner still exists and the event loop can serve the
        // task; then the selector goes before the runner it was given.
        runTask(_runner->stopAll());
        _selector.reset();
        _runner.reset();
    }

    void candidates_data() {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<std::optional<QString>>("country");
        QTest::addColumn<QStringList>("remarks");
        QTest::addColumn<bool>("warned");
        // The expected order is by kind first, auto, country, other, and by index within a kind.
        // Прочий (index 0) therefore comes after Хельсинки (index 4) yet before Амстердам (index
        // 5), which also rules out sorting by name.
        const QStringList all{"Авто", "Берлин", "Хельсинки", "Прочий", "Амстердам"};
        QTest::newRow("no country") << RouteMode::europe << std::optional<QString>() << all << false;
        // An empty code means the same as no code: no filter and no warning.
        QTest::newRow("empty country") << RouteMode::europe << std::optional<QString>("") << all << false;
        QTest::newRow("lower-case code")
            << RouteMode::europe << std::optional<QString>("de") << QStringList{"Берлин"} << false;
        // A country nobody offers doesn't leave the user without routes: the whole list comes back
        // and a warning is logged.
        QTest::newRow("country not offered")
            << RouteMode::europe << std::optional<QString>("US") << all << true;
        // With bypass the code "de" neither narrows the list nor warns, although the one bypass
        // profile has no country at all.
        QTest::newRow("bypass ignores country")
            << RouteMode::bypass << std::optional<QString>("de") << QStringList{"Обход"} << false;
    }
    void candidates() {
        QFETCH(RouteMode, mode);
        QFETCH(std::optional<QString>, country);
        QFETCH(QStringList, remarks);
        QFETCH(bool, warned);
        SubData sub;
        // One profile of each kind at least, out of order on purpose. The notice at index 6 must
        // not show up in any row, and the bypass profile must stay out of the Europe lists.
        sub.profiles = {profile(0, "Прочий", ProfileKind::other),
                        profile(1, "Берлин", ProfileKind::country, {}, "DE"),
                        profile(2, "Обход", ProfileKind::bypass),
                        profile(3, "Авто", ProfileKind::auto_),
                        profile(4, "Хельсинки", ProfileKind::country, {}, "FI"),
                        profile(5, "Амстердам", ProfileKind::other),
                        profile(6, "Заметка", ProfileKind::notice)};
        // The log is shared by the whole process, so a warning is recognised by the tail growing
        // during the call, not by the tail being non-empty.
        const qsizetype before = torrelin::log.tail().size();
        QCOMPARE(remarksOf(Selector::candidates(sub, mode, country)), remarks);
        QCOMPARE(torrelin::log.tail().size() > before, warned);
        if (warned) {
            QVERIFY(torrelin::log.tail().last().endsWith(
                "W select: выбранной страны US нет в подписке — беру все"));
        }
    }

    // Covers three rules of the ranking: reachable profiles come first by time, the unreachable
    // follow by index, and an endpoint shared by several profiles is connected to once.
    void tcpRank() {
        CountingListener shared;
        CountingListener other;
        const quint16 refused = TestServer::refusedPort();
        // Input order mixes reachable and unreachable profiles; unreachable ones come last by index.
        const QList<Profile> input{
            profile(7, "Мёртвый-7", ProfileKind::other, {refused}),
            profile(1, "Общий-1", ProfileKind::country, {shared.port()}),
            profile(2, "Мёртвый-2", ProfileKind::other, {}),
            profile(4, "Общий-4", ProfileKind::country, {shared.port()}),
            profile(3, "Запасной-3", ProfileKind::other, {refused, other.port()}),
        };
        const QList<Ranked> ranked = runTask(_selector->tcpRank(input));
        QCOMPARE(ranked.size(), 5);
        // The times of the three live profiles vary from run to run, so their names are sorted
        // before comparing and the order is checked through the times alone.
        QStringList reachable;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(ranked[i].ms.has_value());
            reachable << ranked[i].profile.remarks;
        }
        reachable.sort();
        QCOMPARE(reachable, (QStringList{"Запасной-3", "Общий-1", "Общий-4"}));
        QVERIFY(ranked[0].ms <= ranked[1].ms && ranked[1].ms <= ranked[2].ms);
        // Index 2 precedes index 7 although the input has them the other way round. Having no
        // endpoints and being refused count as the same failure.
        QCOMPARE(ranked[3].profile.remarks, QStringLiteral("Мёртвый-2"));
        QCOMPARE(ranked[4].profile.remarks, QStringLiteral("Мёртвый-7"));
        QVERIFY(!ranked[3].ms && !ranked[4].ms);

        // The shared endpoint was pinged once and both profiles carry its time.
        QTRY_COMPARE(shared.accepted(), 1);
        QCOMPARE(other.accepted(), 1);
        std::optional<qint64> one;
        std::optional<qint64> four;
        for (const auto& r : ranked) {
            if (r.profile.index == 1) {
                one = r.ms;
            } else if (r.profile.index == 4) {
                four = r.ms;
            }
        }
        QVERIFY(one.has_value());
        QCOMPARE(one, four);
        const QString line = torrelin::log.tail().last();
        QVERIFY2(line.contains("I tcp: рейтинг за "), qPrintable(line));
        // A profile without endpoints has no address to show and is logged with a question mark;
        // the refused one is logged with its host and port.
        QVERIFY2(line.contains("; Мёртвый-2 ? ✗; Мёртвый-7 127.0.0.1:" + QString::number(refused) + " ✗"),
                 qPrintable(line));
    }

    // Slots lie in two blocks of eight, two ports apart. Slot 7 gives 21808 + 2 * 7 = 21822; slot
    // 8 opens the second block at 33808, and slot 15 gives 33808 + 2 * 7 = 33822.
    void probeBase_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("base");
        QTest::newRow("0") << 0 << 21808;
        QTest::newRow("7") << 7 << 21822;
        QTest::newRow("8") << 8 << 33808;
        QTest::newRow("15") << 15 << 33822;
    }
    void probeBase() {
        QFETCH(int, slot);
        QFETCH(int, base);
        QCOMPARE(int(Selector::probeBase(slot)), base);
    }

    void listeningPortsAreSkipped() {
        QTcpServer holder;
        // The second port of the pair is held, 21808 + 1 = 21809, so looking at the base port
        // alone would not notice it.
        QVERIFY(holder.listen(QHostAddress::LocalHost, Selector::probeBase(0) + 1));
        QCOMPARE(runTask(_selector->reserveProbe()), std::optional<int>(1));
        QCOMPARE(_selector->inUse(), QSet<int>{1});
        // A slot skipped during reservation is not marked bad, so it can be chosen later once the
        // listener is gone. Only a failed core start marks it, see takenSlotNeverTriedAgain.
        QVERIFY(_selector->badSlots().isEmpty());
    }

    // A slot has to be claimed before the wait on its port check; otherwise both callers would see
    // slot 0 as free and get the same ports.
    void concurrentReservationsDiffer() {
        // A bound port makes the first reservation wait on its check; the second runs meanwhile.
        test::BoundPort slow(Selector::probeBase(0));
        QVERIFY(slow.ok());
        auto both = [](Selector* selector) -> QCoro::Task<QList<std::optional<int>>> {
            // QCoro tasks start running when called, so the first reservation is already suspended
            // in its check when the second begins. Awaiting each one straight away would run them
            // in turn and prove nothing.
            auto first = selector->reserveProbe();
            auto second = selector->reserveProbe();
            QList<std::optional<int>> taken;
            taken << co_await std::move(first);
            taken << co_await std::move(second);
            co_return taken;
        };
        QCOMPARE(runTask(both(_selector.get())), (QList<std::optional<int>>{0, 1}));
        QCOMPARE(_selector->inUse(), (QSet<int>{0, 1}));
    }

    void takenSlotNeverTriedAgain() {
        // The port is bound but not listening, so reservation lets slot 0 through and the conflict
        // appears only when the core tries to start there.
        test::BoundPort holder(Selector::probeBase(0));
        QVERIFY(holder.ok());
        QList<quint16> ports;
        // The coroutine reaches its captures through the closure, so the action is kept in a
        // variable that outlives the run.
        std::function<QCoro::Task<quint16>(quint16)> action = [&ports](quint16 port) -> QCoro::Task<quint16> {
            ports << port;
            co_return port;
        };
        const Profile p = profile(0, "Берлин", ProfileKind::country);
        // Slot 0 fails and slot 1 takes over in the same call. Its base is 21808 + 2 = 21810 and
        // the action is handed the second port of the pair, 21811.
        QCOMPARE(runTask(_selector->withProbe<quint16>(p, action, {})), std::optional<quint16>(21811));
        QCOMPARE(_selector->badSlots(), QSet<int>{0});
        QVERIFY(_selector->inUse().isEmpty());
        QVERIFY(torrelin::log.tail().filter("W probe: Берлин: порт занят").size() >= 1);
        // The core of the slot that worked is stopped and gone from the runner once the action is
        // done.
        QVERIFY(!(*_runner)["probe-1"]);

        holder.release();
        // Port 21808 is free again, yet the answer is still 21811: a bad slot stays bad for the
        // life of the selector.
        QCOMPARE(runTask(_selector->withProbe<quint16>(p, action, {})), std::optional<quint16>(21811));
        QCOMPARE(ports, (QList<quint16>{21811, 21811}));
    }

    void threePortFailuresGiveUp() {
        // A core that always reports its port taken burns three slots, then the selector stops.
        int calls = 0;
        std::function<QCoro::Task<int>(quint16)> action = [&calls](quint16) -> QCoro::Task<int> {
            ++calls;
            co_return 1;
        };
        // Every start reports a bind error, so slots 0, 1 and 2 are marked in turn and the fourth
        // is left untouched. The limit keeps a core that blames its port for some other trouble
        // from using up all the slots.
        const Profile p = profile(0, "Берлин", ProfileKind::country, {}, "DE", fakecore::kBindError);
        QCOMPARE(runTask(_selector->withProbe<int>(p, action, {})), std::optional<int>());
        QCOMPARE(calls, 0);
        QCOMPARE(_selector->badSlots(), (QSet<int>{0, 1, 2}));
        QVERIFY(_selector->inUse().isEmpty());
    }

    void otherStartFailureGivesUpAtOnce() {
        // A core that exits for a reason other than its port would do the same in any slot, so
        // there is no second try and no slot is marked bad.
        const Profile p = profile(0, "Берлин", ProfileKind::country, {}, "DE", fakecore::kExitAtStart);
        std::function<QCoro::Task<int>(quint16)> action = [](quint16) -> QCoro::Task<int> { co_return 1; };
        QCOMPARE(runTask(_selector->withProbe<int>(p, action, {})), std::optional<int>());
        QVERIFY(_selector->badSlots().isEmpty());
        QVERIFY(_selector->inUse().isEmpty());
    }

    void actionErrorPassesThroughAndFrees() {
        std::function<QCoro::Task<int>(quint16)> action = [](quint16) -> QCoro::Task<int> {
            throw std::runtime_error("сбой проверки");
            // Never reached, but it makes the lambda a coroutine: the exception is then stored in
            // the task and rethrown on await, rather than leaving the call itself.
            co_return 0;
        };
        const Profile p = profile(0, "Берлин", ProfileKind::country);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(_selector->withProbe<int>(p, action, {})));
        // The slot and its core are released on the exception path too; a leak here would use up
        // the slots one failure at a time.
        QVERIFY(_selector->inUse().isEmpty());
        QVERIFY(!(*_runner)["probe-0"]);
    }

    void allSlotsReserved() {
        // Slots reserved directly are not given back by anyone, so after kSlots calls the next
        // reservation has to come back empty.
        for (int i = 0; i < Selector::kSlots; ++i) {
            QVERIFY(runTask(_selector->reserveProbe()).has_value());
        }
        QCOMPARE(runTask(_selector->reserveProbe()), std::optional<int>());
        bool called = false;
        std::function<QCoro::Task<int>(quint16)> action = [&called](quint16) -> QCoro::Task<int> {
            called = true;
            co_return 1;
        };
        QCOMPARE(runTask(_selector->withProbe<int>(profile(0, "A", ProfileKind::other), action, {})),
                 std::optional<int>());
        QVERIFY(!called);
        QVERIFY(torrelin::log.tail().last().endsWith("W probe: нет свободных портов для пробного ядра"));
        // Running out of slots is reported per profile as a core that did not start, so the caller
        // still gets one result for each profile.
        const QList<SpeedResult> results =
            runTask(_selector->measure({profile(0, "A", ProfileKind::other)}, {}));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].error, QStringLiteral("ядро не запустилось"));
        QVERIFY(!results[0].ms && !results[0].mbps);
        QVERIFY(_runner->names().isEmpty());
    }

    void measureThroughTheFakeCore() {
        ProbeServers servers;
        ProbeSettings settings = ProbeSettings::fromBuild(servers.settings());
        settings.caCertificates = TestCa::instance().trusted();
        settings.speedLimit = 3000ms;
        // The probe from init has no endpoints, so one aimed at the local servers takes its place.
        // The selector was given the old probe and has to be rebuilt before it is used again.
        _probe = std::make_unique<Probe>(settings);
        _selector = std::make_unique<Selector>(*_storage, *_runner, *_probe);
        _selector->setCheckTimeout(3000ms);
        // The speed server notes how many downloads overlap.
        std::atomic<int> now{0};
        std::atomic<int> most{0};
        servers.speedCdn.route("/__down", [&](const httplib::Request&, httplib::Response& response) {
            most = std::max(most.load(), ++now);
            // The pause holds each download open long enough for a second one to overlap and be
            // counted.
            servers.speedCdn.pause(200ms);
            --now;
            response.status = 200;
            response.set_content(std::string(300000, 'x'), "application/octet-stream");
        });

        // Two live routes surround a core that runs but passes no traffic, and the last core exits
        // at start. One run thus shows that a failure doesn't disturb its neighbours.
        const QList<Profile> input{
            profile(0, "Живой-1", ProfileKind::country, {}, "DE"),
            profile(1, "Мёртвый", ProfileKind::country, {}, "FI", fakecore::kDeadOutbound),
            profile(2, "Живой-2", ProfileKind::other),
            profile(3, "Не стартует", ProfileKind::other, {}, std::nullopt, fakecore::kExitAtStart),
        };
        const QList<SpeedResult> results = runTask(_selector->measure(input, {}), 60s);
        // Results come back in input order, not by speed or by who finished first; the indexes
        // below rely on it.
        QCOMPARE(remarksOf({results[0].profile, results[1].profile, results[2].profile, results[3].profile}),
                 remarksOf(input));
        for (int live : {0, 2}) {
            QVERIFY2(results[live].ms.has_value(), qPrintable(results[live].error));
            QVERIFY(results[live].mbps.has_value());
            QVERIFY(*results[live].mbps > 0);
            QVERIFY(results[live].error.isEmpty());
        }
        QVERIFY(!results[1].ms);
        QVERIFY(!results[1].error.isEmpty());
        // The core did start here, so the error must come from the check and differ from that of a
        // core that failed to start.
        QVERIFY(results[1].error != QStringLiteral("ядро не запустилось"));
        QCOMPARE(results[3].error, QStringLiteral("ядро не запустилось"));
        // Exactly one means that downloads did happen and never two at once; parallel ones would
        // share the bandwidth and spoil each other's figures.
        QCOMPARE(most.load(), 1);
        QVERIFY(_selector->inUse().isEmpty());
        QVERIFY(_runner->names().isEmpty());
        const QString line = torrelin::log.tail().filter("I select: замер 4 маршрутов за ").last();
        QVERIFY2(line.contains("; Мёртвый ✗ " + results[1].error + "; Живой-2 204 "), qPrintable(line));
        QVERIFY2(line.endsWith("; Не стартует ✗ ядро не запустилось"), qPrintable(line));
        // No request reached the local servers on a path they have no handler for.
        QCOMPARE(servers.unrouted(), QStringList());
    }

    void cachedBest_data() {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<std::optional<QString>>("savedCountry");
        QTest::addColumn<std::optional<QString>>("askedCountry");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("remarks");
        QTest::addColumn<bool>("used");
        const std::optional<QString> none;
        const std::optional<QString> fi("FI");
        QTest::newRow("29 minutes") << RouteMode::europe << none << none << 29 * 60 << "Берлин" << true;
        // The limit is inclusive: 1800 seconds is still fresh, 1801 is not.
        QTest::newRow("exactly 30 minutes")
            << RouteMode::europe << none << none << 30 * 60 << "Берлин" << true;
        QTest::newRow("30 minutes and a second")
            << RouteMode::europe << none << none << 30 * 60 + 1 << "Берлин" << false;
        QTest::newRow("31 minutes") << RouteMode::europe << none << none << 31 * 60 << "Берлин" << false;
        // A remembered route that has left the subscription must not be offered, however fresh it
        // is.
        QTest::newRow("not a candidate") << RouteMode::europe << none << none << 60 << "Токио" << false;
        // The country must match both ways in Europe mode: a route saved for FI doesn't answer a
        // request without a country, nor the reverse. Bypass leaves the country out of the
        // comparison.
        QTest::newRow("saved for FI, asked none")
            << RouteMode::europe << fi << none << 60 << "Берлин" << false;
        QTest::newRow("saved for FI, asked FI") << RouteMode::europe << fi << fi << 60 << "Берлин" << true;
        QTest::newRow("saved none, asked FI") << RouteMode::europe << none << fi << 60 << "Берлин" << false;
        QTest::newRow("bypass ignores country") << RouteMode::bypass << fi << none << 60 << "Берлин" << true;
    }
    void cachedBest() {
        QFETCH(RouteMode, mode);
        QFETCH(std::optional<QString>, savedCountry);
        QFETCH(std::optional<QString>, askedCountry);
        QFETCH(int, ageSeconds);
        QFETCH(QString, remarks);
        QFETCH(bool, used);
        // The odd 250 ms show that the saved time keeps its milliseconds; rounding to seconds
        // would make the returned entry differ.
        const QDateTime saved = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
        _selector->setClock([saved] { return saved; });
        _selector->saveBest(mode, savedCountry, profile(0, remarks, ProfileKind::country), 42.5);
        _selector->setClock([saved, ageSeconds] { return saved.addSecs(ageSeconds); });
        // Берлин is saved with index 0 but offered with index 1, so the entry has to be matched by
        // remarks: indexes may shift when the subscription changes.
        const QList<Profile> offered{profile(0, "Хельсинки", ProfileKind::country),
                                     profile(1, "Берлин", ProfileKind::country)};
        const auto best = _selector->cachedBest(mode, askedCountry, offered);
        QCOMPARE(best, used ? std::optional<BestEntry>(BestEntry{remarks, saved}) : std::nullopt);
        // The other mode's slot stays empty.
        QVERIFY(!_selector->cachedBest(mode == RouteMode::europe ? RouteMode::bypass : RouteMode::europe,
                                       askedCountry, offered));
    }

    void bestFile() {
        const QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        _selector->setClock([at] { return at; });
        // Two saves in a row must leave both entries in the file: the second adds its mode without
        // dropping the first.
        _selector->saveBest(RouteMode::bypass, std::nullopt, profile(0, "Обход", ProfileKind::bypass),
                            std::nullopt);
        _selector->saveBest(RouteMode::europe, QString("FI"), profile(0, "Хельсинки", ProfileKind::country),
                            48.0);
        const Json file = *_storage->readJson("best.json");
        // The text is compared whole, which fixes the key order, null for an absent country or
        // speed, and UTC time with milliseconds.
        QCOMPARE(
            QString::fromStdString(file.dump()),
            QStringLiteral(R"({"bypass":{"remarks":"Обход","country":null,"at":"2026-03-01T12:00:00.000Z",)"
                           R"("mbps":null},"europe":{"remarks":"Хельсинки","country":"FI",)"
                           R"("at":"2026-03-01T12:00:00.000Z","mbps":48.0}})"));
        // Clearing removes the file itself, and the lookup after it shows that no copy lives on in
        // memory.
        _selector->clearBest();
        QVERIFY(!_storage->exists("best.json"));
        QVERIFY(!_selector->cachedBest(RouteMode::bypass, std::nullopt,
                                       {profile(0, "Обход", ProfileKind::bypass)}));

        // A damaged file is no entry, and the next save starts afresh.
        QVERIFY(_storage->writeText("best.json", "{oops"));
        QVERIFY(!_selector->cachedBest(RouteMode::bypass, std::nullopt,
                                       {profile(0, "Обход", ProfileKind::bypass)}));
        _selector->saveBest(RouteMode::bypass, std::nullopt, profile(0, "Обход", ProfileKind::bypass), 1.0);
        QVERIFY(_selector->cachedBest(RouteMode::bypass, std::nullopt,
                                      {profile(0, "Обход", ProfileKind::bypass)}));
    }
};

TORRELIN_TEST_MAIN(SelectorTest)
#include "selector.moc"
