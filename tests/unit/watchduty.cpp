// The watch of a live connection without an engine: the chosen country and the faster-route
// rule by table, the country notice with its check, and when the speed is measured again.

#include "core/engine/watchduty.h"
#include "core/engine/wording.h"

#include "support/async.h"
#include "support/closedport.h"
#include "support/fakeplatform.h"
#include "support/profiles.h"
#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;
using platform::FakePlatform;
using Check = ConnectionWatch::Check;

// The test tables carry RouteMode in typed columns, which need its meta type. The macro
// specialises a Qt template, so it stands outside any namespace and before the first use.
Q_DECLARE_METATYPE(torrelin::RouteMode)

namespace {

// The engine's clock starts here and moves only when a test sets it, so the age of a measurement
// is exact.
const QDateTime kStart(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

// The tests lean on the details. The codes "de" and "NL" differ in case to exercise the country
// match, Auto stands third so that choosing it cannot come from list order, and the bypass route
// is last, where likelyRoute picks it up.
SubData sub() {
    SubData s;
    s.profiles = {route("🇩🇪 Германия", ProfileKind::country, QStringLiteral("de")),
                  route("🇳🇱 Нидерланды", ProfileKind::country, QStringLiteral("NL")),
                  route("⚡ Авто", ProfileKind::auto_),
                  route("🛡 Обход блокировок", ProfileKind::bypass)};
    return s;
}

// An empty mbps stands for a route that was not measured. With answered false the speed stays but
// ms is empty, which is how a route with a failed check looks to fasterRoute.
SpeedResult measured(const char* remarks, std::optional<double> mbps, bool answered = true) {
    SpeedResult r;
    r.profile = route(remarks, ProfileKind::country);
    r.mbps = mbps;
    r.ms = answered ? std::optional<qint64>(40) : std::nullopt;
    return r;
}

// The engine as the duty sees it: plain values, and a record of what the duty did.
struct WatchEngine {
    QDateTime now = kStart;
    // Any other number counts as stale, older or newer, since the host compares for inequality
    // only.
    int epoch = 1;
    bool connected = true;
    bool closing = false;
    bool coreBusy = false;
    bool onScreen = true;
    ConnState draft;
    std::optional<Profile> profile;
    std::optional<SubData> subscription = sub();
    AppSettings settings;
    quint16 port = closedPort();
    int publishes = 0;

    // The callbacks read the members at the time of the call, so a test can change a field between
    // two calls and the duty sees it. They hold this object's address, so it must outlive the duty
    // and stay in place.
    WatchDuty::Host host() {
        WatchDuty::Host h;
        h.now = [this] { return now; };
        h.stale = [this](int e) { return e != epoch; };
        h.connected = [this] { return connected; };
        h.closing = [this] { return closing; };
        h.coreBusy = [this] { return coreBusy; };
        h.onScreen = [this] { return onScreen; };
        // The written return type matters here and in the next three callbacks: without it the
        // lambda would return a copy instead of a reference to the engine's own field.
        h.draft = [this]() -> const ConnState& { return draft; };
        h.profile = [this]() -> const std::optional<Profile>& { return profile; };
        h.sub = [this]() -> const std::optional<SubData>& { return subscription; };
        h.settings = [this]() -> const AppSettings& { return settings; };
        h.httpPort = [this] { return port; };
        h.mainCore = [] { return std::shared_ptr<XrayInstance>(); };
        h.likelyRoute = [](RouteMode) { return std::optional<Profile>(); };
        h.publish = [this] { ++publishes; };
        // The speed and the notice go into the same draft the duty reads through its draft
        // callback, so it sees its own earlier changes, as the tests do.
        h.setSpeed = [this](std::optional<double> mbps) { draft.downMbps = mbps; };
        h.setNotice = [this](std::optional<QString> notice) { draft.notice = std::move(notice); };
        // Each switch is refused without waiting, so the connected route stays as the test set it.
        h.switchMain = [](int, Profile, std::optional<RouteMode>) -> QCoro::Task<bool> { co_return false; };
        h.reconnect = [](const QString&) {};
        h.logBrokenHop = [](Profile, std::shared_ptr<XrayInstance>, HttpProbe) -> QCoro::Task<void> {
            co_return;
        };
        h.roundDone = [] {};
        return h;
    }
};

// Endpoints that never answer: a measurement waits for its refusal, then fails.
ProbeSettings probeSettings() {
    ProbeSettings settings;
    // The assignment replaces the whole list, so no other speed address is left to be asked.
    settings.speedUrls = {QStringLiteral("http://127.0.0.1:") + QString::number(closedPort()) +
                          QStringLiteral("/speed.bin")};
    return settings;
}

// A duty over the in-memory OS, probe endpoints that never answer and a fake engine.
struct WatchRig {
    // Members are built from top to bottom and each uses earlier ones: storage the folder, xray
    // the storage, selector the xray and the probe, and duty nearly all of them. Being last, the
    // duty is also destroyed first. Keep this order when adding a member.
    QTemporaryDir dir;
    FakePlatform os;
    Storage storage{dir.path()};
    EngineTiming timing;
    Probe probe{probeSettings()};
    // No program exists at this path, so a core cannot start by accident.
    XrayRunner xray{QStringLiteral("/nonexistent/core"), storage, os, QStringLiteral("127.0.0.1")};
    Selector selector{storage, xray, probe};
    QObject context;
    WatchEngine engine;
    WatchDuty duty{timing, probe, selector, &context, engine.host()};

    WatchRig() {
        // Tests start from a protected connection in europe mode and then change only what they
        // are about.
        engine.draft.phase = VpnPhase::protected_;
        engine.draft.mode = RouteMode::europe;
    }
    // One measurement of the current connection, to its end.
    void measureNow() {
        runTask(duty.measure(engine.epoch));
        // A failure here is recorded but returns from this helper only; the calling test carries
        // on.
        QVERIFY(!duty.measuring());
    }
};

} // namespace

class WatchDutyTest : public QObject {
    Q_OBJECT

private slots:
    // A remembered fastest route comes first, then the candidates of the mode. Auto is preferred
    // to a single country unless a country is chosen, and the last row shows that a bypass route
    // is still better than none.
    void likelyRoute_data() {
        QTest::addColumn<QString>("chosen"); // empty: none
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("remembered"); // the fastest on record, empty: none
        QTest::addColumn<bool>("onlyBypass");    // the subscription has nothing but a bypass route
        QTest::addColumn<QString>("route");      // empty: none
        const QString nl = QStringLiteral("🇳🇱 Нидерланды");
        const QString by = QStringLiteral("🛡 Обход блокировок");
        QTest::newRow("the remembered fastest") << QString() << RouteMode::europe << nl << false << nl;
        QTest::newRow("first candidate: Auto")
            << QString() << RouteMode::europe << QString() << false << QStringLiteral("⚡ Авто");
        QTest::newRow("in the chosen country")
            << QStringLiteral("NL") << RouteMode::europe << QString() << false << nl;
        QTest::newRow("bypass ignores the country")
            << QStringLiteral("NL") << RouteMode::bypass << QString() << false << by;
        QTest::newRow("no European route: the first usable")
            << QString() << RouteMode::europe << QString() << true << by;
    }

    void likelyRoute() {
        QFETCH(QString, chosen);
        QFETCH(RouteMode, mode);
        QFETCH(QString, remembered);
        QFETCH(bool, onlyBypass);
        WatchRig rig;
        rig.storage.ensure();
        SubData s = sub();
        if (onlyBypass) {
            // The braces copy the last profile, the bypass one, before the old list is replaced.
            s.profiles = {s.profiles.last()};
        }
        // Rows with nothing remembered pass an empty name. It must match no profile, so that
        // nothing is saved as the best.
        if (const auto best = s.byRemarks(remembered)) {
            rig.selector.saveBest(mode, std::nullopt, *best, 20.0);
        }
        const std::optional<QString> setting =
            chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
        const auto route = torrelin::likelyRoute(s, setting, rig.selector, mode);
        // QTEST takes the expected value from the "route" column by name. That is why the column
        // is not fetched above, where it would clash with the local variable.
        QTEST(route ? route->remarks : QString(), "route");
        // Without a subscription there is no route to name, whatever the setting and the record
        // say; each row checks this too.
        QVERIFY(!torrelin::likelyRoute(std::nullopt, setting, rig.selector, mode));
    }

    // The answer is trimmed and in upper case, whatever the subscription writes: " nl " gives
    // "NL", and "DE" matches the profile's "de" yet stays "DE". A country without a route counts
    // as not chosen.
    void chosenCountry_data() {
        QTest::addColumn<QString>("setting"); // empty: none
        QTest::addColumn<bool>("withSub");
        QTest::addColumn<QString>("chosen"); // empty: none
        QTest::newRow("none chosen") << QString() << true << QString();
        QTest::newRow("in the subscription") << QStringLiteral("NL") << true << QStringLiteral("NL");
        QTest::newRow("any case, blanks around") << QStringLiteral(" nl ") << true << QStringLiteral("NL");
        QTest::newRow("the subscription's own case differs")
            << QStringLiteral("DE") << true << QStringLiteral("DE");
        QTest::newRow("not in the subscription") << QStringLiteral("FR") << true << QString();
        QTest::newRow("no subscription") << QStringLiteral("NL") << false << QString();
    }
    void chosenCountry() {
        QFETCH(QString, setting);
        QFETCH(bool, withSub);
        QFETCH(QString, chosen);
        const auto s = withSub ? std::optional<SubData>(sub()) : std::nullopt;
        const auto set = setting.isEmpty() ? std::nullopt : std::optional<QString>(setting);
        QCOMPARE(torrelin::chosenCountry(set, s),
                 chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
    }

    void fasterRoute() {
        struct Case {
            const char* name;
            QList<SpeedResult> results;
            // Empty means the current route has no figure. A candidate of 1.5 then wins, being 1.5
            // more than nothing.
            std::optional<double> current;
            QString winner; // empty: stay
        };
        // A winner must pass a relative and an absolute bound. 12.0 against 10.0 is 2.0 more but
        // only 20% faster, so the route stays. 1.9 against 1.0 is 90% faster but only 0.9 more, so
        // it stays too. 13.1 against 10.0 is 31% faster and 3.1 more, and wins.
        const QList<Case> cases = {
            {"nothing measured", {}, 5.0, {}},
            {"clearly faster", {measured("A", 20.0)}, 10.0, QStringLiteral("A")},
            {"only a fifth faster", {measured("A", 12.0)}, 10.0, {}},
            {"a third faster but under 1 Mbit/s more", {measured("A", 1.9)}, 1.0, {}},
            {"just over both bounds", {measured("A", 13.1)}, 10.0, QStringLiteral("A")},
            {"the current one unmeasured counts as 0",
             {measured("A", 1.5)},
             std::nullopt,
             QStringLiteral("A")},
            {"the fastest of several",
             {measured("A", 20.0), measured("B", 30.0), measured("C", 25.0)},
             10.0,
             QStringLiteral("B")},
            {"a fast route whose check failed is no candidate",
             {measured("A", 50.0, false), measured("B", 20.0)},
             10.0,
             QStringLiteral("B")},
            {"an unmeasured route is no candidate", {measured("A", std::nullopt)}, std::nullopt, {}},
        };
        for (const Case& c : cases) {
            const auto winner = torrelin::fasterRoute(c.results, c.current);
            // Whether there is a winner is settled first, so the name below is compared only when
            // there is one.
            QVERIFY2(winner.has_value() == !c.winner.isEmpty(), c.name);
            if (winner) {
                QVERIFY2(winner->profile.remarks == c.winner, c.name);
            }
        }
    }

    // The setting is "NL" in each row. The second row's route says "nl", so the comparison must
    // ignore case, or a notice would appear inside the chosen country.
    void countryNotice_data() {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("country"); // of the connected route
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("checked");
        QTest::newRow("outside the chosen country")
            << RouteMode::europe << QStringLiteral("de") << false << true << true;
        QTest::newRow("in the chosen country")
            << RouteMode::europe << QStringLiteral("nl") << false << false << false;
        QTest::newRow("in bypass the choice does not apply")
            << RouteMode::bypass << QString() << false << false << false;
        QTest::newRow("closing: the notice, but no new check")
            << RouteMode::europe << QStringLiteral("de") << true << true << false;
    }
    void countryNotice() {
        QFETCH(RouteMode, mode);
        QFETCH(QString, country);
        QFETCH(bool, closing);
        QFETCH(bool, notice);
        QFETCH(bool, checked);
        WatchRig rig;
        rig.engine.settings.country = QStringLiteral("NL");
        rig.engine.closing = closing;
        // An empty country column stands for the bypass route, which has no country to compare.
        const Profile live = country.isEmpty()
                                 ? route("🛡 Обход блокировок", ProfileKind::bypass)
                                 : route("X", ProfileKind::country, country);
        rig.duty.noteRoute(rig.engine.epoch, live, mode);
        QCOMPARE(rig.engine.draft.notice.has_value(), notice);
        if (notice) {
            // The expected text comes from the same wording function, so this checks which country
            // and route are named and leaves the wording free to change.
            QCOMPARE(*rig.engine.draft.notice,
                     countryFallbackNotice(QStringLiteral("NL"), live, rig.engine.subscription));
        }
        // A running check is the visible sign that the notice armed one; this is the only duty
        // call so far, so nothing else could have.
        QCOMPARE(rig.duty.anyRunning(), checked);

        // Back in the chosen country, the notice and its check end.
        rig.duty.noteRoute(rig.engine.epoch,
                           route("🇳🇱 Нидерланды", ProfileKind::country, QStringLiteral("NL")),
                           RouteMode::europe);
        // Rows that had no notice pass through here as well, and the call must not create one. In
        // the closing row only the notice is left to end.
        QVERIFY(!rig.engine.draft.notice);
        QVERIFY(!rig.duty.anyRunning());
    }

    // The first row meets the conditions for a new measurement, and each other row breaks exactly
    // one, so a failure points at its condition. The age limit lies between 9 and 11 minutes.
    void remeasure_data() {
        QTest::addColumn<qint64>("minutesSince"); // since the last measurement
        QTest::addColumn<bool>("onScreen");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<bool>("coreBusy");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("measures");
        const auto p = VpnPhase::protected_;
        // The casts are needed because the column is declared as qint64, and a plain int would not
        // match its type.
        QTest::newRow("old figure on screen") << qint64(11) << true << p << false << false << true;
        QTest::newRow("figure fresh") << qint64(9) << true << p << false << false << false;
        QTest::newRow("off screen") << qint64(11) << false << p << false << false << false;
        QTest::newRow("in bypass") << qint64(11) << true << VpnPhase::bypass << false << false << false;
        QTest::newRow("a route swap holds the core") << qint64(11) << true << p << true << false << false;
        QTest::newRow("an older connection's call") << qint64(11) << true << p << false << true << false;
    }
    void remeasure() {
        QFETCH(qint64, minutesSince);
        QFETCH(bool, onScreen);
        QFETCH(VpnPhase, phase);
        QFETCH(bool, coreBusy);
        QFETCH(bool, stale);
        QFETCH(bool, measures);
        WatchRig rig;
        // Gives the age something to count from. The attempt fails on the closed port but must
        // still set the time, or the 9-minute row would measure again.
        rig.measureNow();
        rig.engine.now = kStart.addSecs(minutesSince * 60);
        rig.engine.onScreen = onScreen;
        rig.engine.draft.phase = phase;
        rig.engine.coreBusy = coreBusy;
        // Taken after the first measurement, so that anything it published is not counted for the
        // second.
        const int publishes = rig.engine.publishes;
        // The engine's epoch is 1, so a stale call passes 0.
        rig.duty.remeasureIfStale(stale ? rig.engine.epoch - 1 : rig.engine.epoch);
        // Read before control returns to the event loop, so a measurement just begun cannot have
        // ended yet.
        QCOMPARE(rig.duty.measuring(), measures);
        QCOMPARE(rig.engine.publishes > publishes, measures); // the busy sign is shown at once
        // Lets the launched measurement finish while the rig it uses still exists.
        awaitLaunchedWork();
        QVERIFY(!rig.duty.measuring());
    }

    // A check that is not armed does not run when asked.
    void unarmedCheckDoesNotRun() {
        WatchRig rig;
        int rounds = 0;
        // The rig starts in europe mode. Switching to bypass makes sure that the mode alone cannot
        // be what keeps the bypass check from running.
        rig.engine.draft.mode = RouteMode::bypass;
        // The rig's own duty already has its callbacks, so counting rounds takes a second duty
        // with a changed host. The other callbacks still lead to the rig's engine.
        WatchDuty::Host host = rig.engine.host();
        host.roundDone = [&rounds] { ++rounds; };
        WatchDuty duty(rig.timing, rig.probe, rig.selector, &rig.context, std::move(host));
        for (const Check check : {Check::watchdog, Check::bypass, Check::country}) {
            // The current epoch is passed, so a zero count cannot come from the call being stale.
            runTask(duty.runCheck(check, rig.engine.epoch));
        }
        QCOMPARE(rounds, 0);
        awaitLaunchedWork();
    }
};

TORRELIN_TEST_MAIN(WatchDutyTest)
#include "watchduty.moc"
