// The live meter's whole round against the fake core: counters read through the core's HTTP
// inbound from its metrics service, summed over the user's outbounds, turned into a rate.

#include "core/base/buildsettings.h"
#include "core/proxy/livemeter.h"
#include "core/proxy/xrayrunner.h"
#include "support/async.h"
#include "support/corecontrol.h"
#include "support/systemlayer.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

class LiveMeterCoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<XrayRunner> _runner;

    // Starts the fake core for a profile whose "127.0.0.1" traffic goes direct and the rest
    // through the proxy outbound. Gives the HTTP port.
    quint16 startCore(bool metrics) {
        _dir = std::make_unique<QTemporaryDir>();
        _runner = std::make_unique<XrayRunner>(fakeCorePath(), Storage(_dir->path()), test::systemLayer(),
                                               BuildSettings::defaults().metricsHost);
        const auto ports = freePorts(2);
        runTask(_runner->start(classifyProfile(fakeProfile(), 0), {QStringLiteral("127.0.0.1")}, ports[1],
                               ports[0], QStringLiteral("main"), metrics));
        return ports[1];
    }

    static HttpOptions engineOptions() {
        HttpOptions options(2s);
        options.connectTimeout = 2s;
        return options;
    }

private slots:
    void cleanup() {
        if (_runner) {
            runTask(_runner->stopAll());
        }
        _runner.reset();
    }

    void fullRound() {
        const quint16 http = startCore(true);
        TargetServer target;
        const QSet<QString> tags = liveTags(fakeProfile());
        QCOMPARE(tags, QSet<QString>({QStringLiteral("proxy"), QStringLiteral("direct")}));

        std::chrono::microseconds now{0};
        LiveMeter meter([http, tags]() -> QCoro::Task<std::optional<TrafficTotals>> {
            const auto body =
                co_await fetchXrayVars(engineOptions(), http, BuildSettings::defaults().metricsHost);
            co_return body ? sumXrayTraffic(*body, tags) : std::nullopt;
        });
        meter.setClock([&] { return now; });
        meter.setPeriod(1h);
        QSignalSpy ticked(&meter, &LiveMeter::ticked);
        meter.run(true);
        QVERIFY(ticked.wait(5000));
        QVERIFY(!meter.last());

        // A megabyte through each of the two outbounds that count, a second apart.
        const Fetched viaProxy =
            getViaHttpProxy(http, QStringLiteral("http://localhost:%1/bytes/1000000").arg(target.port()));
        const Fetched viaDirect = getViaHttpProxy(http, target.url(QStringLiteral("/bytes/1000000")));
        QCOMPARE(viaProxy.status, 200);
        QCOMPARE(viaDirect.status, 200);
        QCOMPARE(viaProxy.body.size(), size_t(1000000));
        now = 1s;
        runTask(meter.tick());
        QVERIFY(meter.last());
        // 2 000 000 body bytes are 16 Mbit in that second; headers add well under 0.01.
        QVERIFY2(meter.last()->down >= 16.0 && meter.last()->down < 16.01, qPrintable(meter.last()->text()));
        QVERIFY2(meter.last()->up > 0 && meter.last()->up < 0.01, qPrintable(meter.last()->text()));

        // Both outbounds carried their share: routing and the counters agree.
        const auto body =
            runTask(fetchXrayVars(engineOptions(), http, BuildSettings::defaults().metricsHost));
        QVERIFY(body);
        const auto proxyOnly = sumXrayTraffic(*body, {QStringLiteral("proxy")});
        const auto directOnly = sumXrayTraffic(*body, {QStringLiteral("direct")});
        QVERIFY(proxyOnly && directOnly);
        QVERIFY(proxyOnly->down >= 1000000 && proxyOnly->down < 1001000);
        QVERIFY(directOnly->down >= 1000000 && directOnly->down < 1001000);
    }

    void noDocumentWithoutTheMetricsService() {
        const quint16 http = startCore(false);
        QCOMPARE(runTask(fetchXrayVars(engineOptions(), http, BuildSettings::defaults().metricsHost)),
                 std::optional<QString>());
    }

    void noDocumentWhenNothingListens() {
        const quint16 port = freePorts(1).first();
        QCOMPARE(runTask(fetchXrayVars(engineOptions(), port, BuildSettings::defaults().metricsHost)),
                 std::optional<QString>());
    }
};

TORRELIN_TEST_MAIN(LiveMeterCoreTest)
#include "livemeter_core.moc"
