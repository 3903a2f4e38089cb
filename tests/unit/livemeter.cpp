// The live meter's arithmetic and tick rules, driven by a scripted reader and clock.

#include "core/proxy/livemeter.h"
#include "core/base/async.h"
#include "support/async.h"
#include "support/testmain.h"

#include <deque>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

// addColumn and QFETCH carry values through Qt's meta-type system, and these declarations make the
// types known to it.
Q_DECLARE_METATYPE(std::optional<LiveSpeed>)
Q_DECLARE_METATYPE(std::optional<TrafficTotals>)
Q_DECLARE_METATYPE(std::chrono::microseconds)

namespace {

// Readings handed out in order; each step also sets the clock the meter sees.
struct Script {
    // One answer of the reader. The time belongs to the moment the answer is given, not to the
    // moment it is asked for.
    struct Step {
        std::chrono::microseconds at;
        std::optional<TrafficTotals> reading;
        // Takes precedence over `reading`: a step with this set fails even if it also holds
        // totals.
        bool throws = false;
    };
    std::deque<Step> steps;
    std::chrono::microseconds now{0};
    // Counts every request, including one made after the steps have run out, so a test can tell a
    // skipped tick from a tick that read.
    int calls = 0;

    // The returned reader points back at this Script, so the Script must outlive the meter; the
    // tests declare it first for that reason.
    LiveMeter::Reader reader() {
        return [this]() -> QCoro::Task<std::optional<TrafficTotals>> {
            ++calls;
            if (steps.empty()) {
                throw std::runtime_error("script ran out");
            }
            const Step step = steps.front();
            steps.pop_front();
            // Moved before the failure check and before the answer, so even a failing step
            // advances time. The meter has to take its time after the reading to see this value:
            // read earlier, the second tick of a script at 0 s and 1 s would still find 0.
            now = step.at;
            if (step.throws) {
                throw std::runtime_error("reader failed");
            }
            co_return step.reading;
        };
    }
    LiveMeter::Clock clock() {
        return [this] { return now; };
    }
};

// Returns a meter that is set up but not running. The clock must be in place before run(true),
// because that call takes the first reading at once.
std::unique_ptr<LiveMeter> meterFor(Script& script) {
    auto meter = std::make_unique<LiveMeter>(script.reader());
    meter->setClock(script.clock());
    meter->setPeriod(1h); // ticks come from the test
    return meter;
}

TrafficTotals totals(qint64 down, qint64 up = 0) {
    return {down, up};
}

void compareSpeed(const std::optional<LiveSpeed>& actual, std::optional<LiveSpeed> expected) {
    // Ends the helper on a mismatch, so the dereferences below are reached only when both sides
    // hold a speed.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected) {
        QVERIFY2(qAbs(actual->down - expected->down) < 1e-9, qPrintable(actual->text()));
        QVERIFY2(qAbs(actual->up - expected->up) < 1e-9, qPrintable(actual->text()));
    }
}

} // namespace

// Each slot scripts its own readings, starts a meter and steps it by hand through
// runTask(meter->tick()). run(true) uses up the first step of a script, so the first explicit tick
// gets the second one. The last two tests need no meter: they check the functions that pick the
// counted outbounds and add up their counters.
class LiveMeterTest : public QObject {
    Q_OBJECT

private slots:
    void rateBetweenTwoReadings_data() {
        QTest::addColumn<qint64>("downA");
        QTest::addColumn<qint64>("upA");
        QTest::addColumn<qint64>("downB");
        QTest::addColumn<qint64>("upB");
        QTest::addColumn<qint64>("elapsedUs");
        QTest::addColumn<std::optional<LiveSpeed>>("expected");

        // Counters are bytes and speeds are Mbit/s: 1,250,000 bytes down in 1 s is 10,000,000
        // bits, hence 10.0, and 125,000 bytes up gives 1.0.
        QTest::newRow("one second") << 1'000'000LL << 0LL << 2'250'000LL << 125'000LL << 1'000'000LL
                                    << std::optional(LiveSpeed{10.0, 1.0});
        // Shows that the elapsed time is divided out: 625,000 bytes are 5,000,000 bits, which over
        // 0.5 s is again 10 Mbit/s.
        QTest::newRow("half a second")
            << 0LL << 0LL << 625'000LL << 62'500LL << 500'000LL << std::optional(LiveSpeed{10.0, 1.0});
        // The shortest interval accepted, limit included: 25,000 bytes are 200,000 bits, and over
        // 0.2 s that makes 1.0.
        QTest::newRow("exactly 200 ms")
            << 0LL << 0LL << 25'000LL << 0LL << 200'000LL << std::optional(LiveSpeed{1.0, 0.0});
        // One microsecond less with the same counters gives no speed at all.
        QTest::newRow("just under 200 ms")
            << 0LL << 0LL << 25'000LL << 0LL << 199'999LL << std::optional<LiveSpeed>();
        QTest::newRow("150 ms") << 0LL << 0LL << 1'000'000LL << 0LL << 150'000LL
                                << std::optional<LiveSpeed>();
        // One counter going backwards voids the whole sample, although the other one rose from 10
        // to 20.
        QTest::newRow("down counter reset")
            << 5'000'000LL << 10LL << 1'000LL << 20LL << 1'000'000LL << std::optional<LiveSpeed>();
        QTest::newRow("up counter reset")
            << 5'000LL << 10'000LL << 6'000LL << 20LL << 1'000'000LL << std::optional<LiveSpeed>();
        // Unchanged counters are a real speed of zero, which is different from having no sample.
        QTest::newRow("idle") << 7LL << 7LL << 7LL << 7LL << 1'000'000LL
                              << std::optional(LiveSpeed{0.0, 0.0});
    }

    void rateBetweenTwoReadings() {
        QFETCH(qint64, downA);
        QFETCH(qint64, upA);
        QFETCH(qint64, downB);
        QFETCH(qint64, upB);
        QFETCH(qint64, elapsedUs);
        QFETCH(std::optional<LiveSpeed>, expected);
        compareSpeed(speedBetween({downA, upA}, {downB, upB}, std::chrono::microseconds(elapsedUs)),
                     expected);
    }

    void firstRateAfterTheSecondReading() {
        Script script;
        script.steps = {{0us, totals(1'000'000)}, {1s, totals(2'250'000, 125'000)}};
        auto meter = meterFor(script);
        // The reading has finished by the time run() returns, since the scripted reader never
        // waits. It only sets the base, so there is no rate yet.
        meter->run(true); // reads at once
        QCOMPARE(script.calls, 1);
        QVERIFY(!meter->last());
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 1.0});
        QCOMPARE(meter->last()->text(), QStringLiteral("↓10.00 ↑1.00"));
    }

    // A reading that comes too soon yields no rate but still becomes the base for the next one.
    // From the 1 s reading, the last step would be 500,000 bytes in 1.15 s, about 3.48 Mbit/s;
    // from the 1.15 s reading it is 250,000 bytes in 1 s, exactly 2.
    void readingsTooCloseKeepTheLastRate() {
        Script script;
        script.steps = {{0us, totals(0)},
                        {1s, totals(1'250'000)},      // 10 Mbit/s
                        {1150ms, totals(1'500'000)},  // 150 ms later: no sample
                        {2150ms, totals(1'750'000)}}; // measured from the 150 ms reading: 2 Mbit/s
        auto meter = meterFor(script);
        meter->run(true);
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 0});
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 0});
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{2.0, 0});
    }

    // The drop from 5,000,000 to 1,000 leaves the old 40 on show and makes 1,000 the new base. The
    // next tick then sees 125,000 bytes in 1 s, which is 1 Mbit/s.
    void counterResetGivesNoSampleForOneTick() {
        Script script;
        script.steps = {{0us, totals(0)},
                        {1s, totals(5'000'000)}, // 40 Mbit/s
                        {2s, totals(1'000)},     // a new core: counters start again
                        {3s, totals(126'000)}};  // 1 Mbit/s from the new core's first reading
        auto meter = meterFor(script);
        meter->run(true);
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{40.0, 0});
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{40.0, 0});
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{1.0, 0});
    }

    // An empty reading is a miss. The third in a row removes the rate; until then the last one
    // stays.
    void threeMissesClearTheRate() {
        Script script;
        script.steps = {{0us, totals(0)}, {1s, totals(1'250'000)}, {2s, {}}, {3s, {}}, {4s, {}}};
        auto meter = meterFor(script);
        meter->run(true);
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 0});
        runTask(meter->tick());
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 0}); // two misses keep it
        runTask(meter->tick());
        QVERIFY(!meter->last());
    }

    // A success after misses resets the miss count and sets a new base, but produces no rate
    // itself.
    void successAfterTwoMissesStartsOver() {
        Script script;
        script.steps = {{0us, totals(0)},
                        {1s, totals(1'250'000)},
                        {2s, {}},
                        {3s, {}},
                        {4s, totals(9'000'000)}, // kept as the new base, no rate from before the misses
                        {5s, totals(9'625'000)}, // 5 Mbit/s
                        {6s, {}},
                        {7s, {}}, // the miss count started again
                        {8s, totals(9'625'000)}};
        auto meter = meterFor(script);
        meter->run(true);
        // These four ticks take the steps from 1 s to 4 s. Measured across the misses, the last
        // would be 7,750,000 bytes in 3 s, about 20.7 Mbit/s, so the 10 still shown proves that
        // the old base was dropped.
        for (int i = 0; i < 4; ++i) {
            runTask(meter->tick());
        }
        compareSpeed(meter->last(), LiveSpeed{10.0, 0});
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{5.0, 0});
        // Two misses and a success. Had the earlier two misses still counted, the rate would be
        // gone by now; had the 5 s reading stayed the base, the equal totals at 8 s would show 0.
        runTask(meter->tick());
        runTask(meter->tick());
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{5.0, 0});
    }

    // The exception must not leave tick(), or runTask would pass it on and end the test. A base
    // kept from 0 s would give 5 Mbit/s at 2 s; instead that reading becomes the base, and the
    // next one gives 10.
    void failingReaderForgetsThePreviousReading() {
        Script script;
        script.steps = {{0us, totals(0)}, {1s, {}, true}, {2s, totals(1'250'000)}, {3s, totals(2'500'000)}};
        auto meter = meterFor(script);
        meter->run(true);
        runTask(meter->tick());
        runTask(meter->tick());
        QVERIFY(!meter->last()); // no rate across the failure
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 0});
    }

    void stoppingForgetsEverything() {
        Script script;
        script.steps = {
            {0us, totals(0)}, {1s, totals(1'250'000)}, {10s, totals(2'500'000)}, {11s, totals(3'750'000)}};
        auto meter = meterFor(script);
        meter->run(true);
        runTask(meter->tick());
        QVERIFY(meter->last());
        meter->run(false);
        QVERIFY(!meter->running());
        QVERIFY(!meter->last());
        // The step for 10 s stays in the script, which is why the restart below finds it.
        runTask(meter->tick()); // a stopped meter does not read
        QCOMPARE(script.calls, 2);
        meter->run(true); // reads at once, but no rate across the hidden time
        QCOMPARE(script.calls, 3);
        QVERIFY(!meter->last());
        runTask(meter->tick());
        compareSpeed(meter->last(), LiveSpeed{10.0, 0});
    }

    // Holds the first reading open with a latch, so that a second tick and a stop can both happen
    // while it is out.
    void ticksNeverOverlapAndLateReadingsAreDropped() {
        Latch release;
        int calls = 0;
        bool answered = false;
        std::chrono::microseconds now{0};
        LiveMeter meter([&]() -> QCoro::Task<std::optional<TrafficTotals>> {
            ++calls;
            // Only the first call waits; the reading of the second run answers at once.
            if (calls == 1) {
                co_await release.wait(10s);
                answered = true;
            }
            co_return totals(calls * 1'000'000);
        });
        meter.setClock([&] { return now; });
        meter.setPeriod(1h);
        meter.run(true); // the first reading is now out
        QCOMPARE(calls, 1);
        runTask(meter.tick()); // busy: skipped
        QCOMPARE(calls, 1);
        meter.run(false); // stopped while the reading is out
        // Created after the stop, so it counts just the signals sent from the late answer onwards.
        QSignalSpy ticked(&meter, &LiveMeter::ticked);
        release.open();
        // Turns the event loop until the waiting reader has resumed; opening the latch alone does
        // not show that it has.
        QTRY_VERIFY(answered);       // the meter handles the answer as soon as it comes
        QCOMPARE(ticked.count(), 0); // dropped
        meter.run(true);             // and it is no longer busy: the new run reads at once
        QCOMPARE(calls, 2);
        // The signal is sent for a base reading too, even though there is no rate to show.
        QCOMPARE(ticked.count(), 1);
        QVERIFY(!meter.last());
    }

    void sumOfTheUsersOutbounds_data() {
        QTest::addColumn<QString>("doc");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<std::optional<TrafficTotals>>("expected");
        const QStringList both{QStringLiteral("proxy"), QStringLiteral("direct")};

        // 100 + 5 down and 10 + 1 up; the counters of "block" stay out because its tag is not in
        // the set.
        QTest::newRow("named tags only")
            << R"({"stats":{"outbound":{"proxy":{"downlink":100,"uplink":10},"direct":{"downlink":5,"uplink":1},)"
               R"("block":{"downlink":1000,"uplink":1000}}}})"
            << both << std::optional(TrafficTotals{105, 11});
        // The string "100" is not converted but counts as nothing, 12.7 becomes 12, and the uplink
        // missing from "direct" adds nothing.
        QTest::newRow("non-numeric counters skipped, reals truncated")
            << R"({"stats":{"outbound":{"proxy":{"downlink":"100","uplink":12.7},"direct":{"downlink":3}}}})"
            << both << std::optional(TrafficTotals{3, 12});
        QTest::newRow("non-object entry skipped")
            << R"({"stats":{"outbound":{"proxy":7,"direct":{"downlink":2,"uplink":2}}}})" << both
            << std::optional(TrafficTotals{2, 2});
        // 2^53 + 1 is the first whole number a double cannot hold; a sum passing through one would
        // come out as 9007199254740992.
        QTest::newRow("counters past 2^53 stay exact")
            << R"({"stats":{"outbound":{"proxy":{"downlink":9007199254740993,"uplink":0}}}})" << both
            << std::optional(TrafficTotals{9007199254740993LL, 0});
        // An empty outbound object is a valid reading of zero, while the rows below, which lack
        // such an object, give no reading at all.
        QTest::newRow("no outbound stats yet")
            << R"({"stats":{"outbound":{}}})" << both << std::optional(TrafficTotals{0, 0});
        QTest::newRow("no stats") << R"({"cmdline":["xray"]})" << both << std::optional<TrafficTotals>();
        QTest::newRow("outbound not an object")
            << R"({"stats":{"outbound":[1,2]}})" << both << std::optional<TrafficTotals>();
        // Text that does not parse has to come back as an empty optional, not as an exception.
        QTest::newRow("not JSON") << "<html>502</html>" << both << std::optional<TrafficTotals>();
        QTest::newRow("empty") << "" << both << std::optional<TrafficTotals>();
    }

    void sumOfTheUsersOutbounds() {
        QFETCH(QString, doc);
        QFETCH(QStringList, tags);
        QFETCH(std::optional<TrafficTotals>, expected);
        const auto sum = sumXrayTraffic(doc, QSet<QString>(tags.begin(), tags.end()));
        QCOMPARE(sum.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(sum->down, expected->down);
            QCOMPARE(sum->up, expected->up);
        }
    }

    void outboundsThatCount_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("expected");

        // "hop" is left out because "proxy" dials through it, so the same traffic would be counted
        // twice. "direct" counts although it is no proxy; blackhole and dns outbounds do not.
        QTest::newRow("chain through dialerProxy counts the entry only")
            << R"({"outbounds":[{"tag":"proxy","protocol":"vless","streamSettings":{"sockopt":{"dialerProxy":"hop"}}},)"
               R"({"tag":"hop","protocol":"trojan"},{"tag":"direct","protocol":"freedom"},)"
               R"({"tag":"block","protocol":"blackhole"},{"tag":"dns-out","protocol":"dns"}]})"
            << QStringList{"proxy", "direct"};
        QTest::newRow("chain through proxySettings")
            << R"({"outbounds":[{"tag":"a","protocol":"vmess","proxySettings":{"tag":"b"}},{"tag":"b","protocol":"shadowsocks"}]})"
            << QStringList{"a"};
        QTest::newRow("protocols in any case; loopback left out")
            << R"({"outbounds":[{"tag":"x","protocol":"BlackHole"},{"tag":"l","protocol":"loopback"},{"tag":"p","protocol":"VLESS"}]})"
            << QStringList{"p"};
        // A numeric tag is treated like a missing one, so only "ok" remains.
        QTest::newRow("untagged outbounds have nothing to count")
            << R"({"outbounds":[{"protocol":"vless"},{"tag":5,"protocol":"vless"},{"tag":"ok","protocol":"vless"}]})"
            << QStringList{"ok"};
        // An object where the array belongs gives an empty set, not an error.
        QTest::newRow("no outbounds") << R"({"outbounds":{}})" << QStringList{};
    }

    void outboundsThatCount() {
        QFETCH(QString, config);
        QFETCH(QStringList, expected);
        const QSet<QString> tags = liveTags(Json::parse(config.toStdString()));
        QCOMPARE(tags, QSet<QString>(expected.begin(), expected.end()));
    }
};

TORRELIN_TEST_MAIN(LiveMeterTest)
#include "livemeter.moc"
