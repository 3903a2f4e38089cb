// The connection check without an engine: it waits for a route swap in progress first and
// defers swaps while it runs, asks for the likely route when no tunnel is live, and without a
// network or a route still ends with every part's line.

#include "core/engine/connectioncheck.h"

#include "support/async.h"
#include "support/fakeplatform.h"
#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using platform::FakePlatform;

class ConnectionCheckTest : public QObject {
    Q_OBJECT

private slots:
    void offlineWithoutARoute() {
        QTemporaryDir dir;
        FakePlatform os;
        const Storage storage(dir.path());
        const Probe probe{ProbeSettings{}}; // no endpoints: the network reads as gone
        XrayRunner xray(QStringLiteral("/nonexistent/core"), storage, os, QStringLiteral("127.0.0.1"));
        Selector selector(storage, xray, probe);

        QStringList calls;
        auto settled = std::make_shared<Latch>();
        ConnectionCheck::Host host;
        host.settle = [&calls, settled]() -> QCoro::Task<bool> {
            calls << QStringLiteral("settle");
            co_return co_await settled->wait(std::chrono::seconds(5));
        };
        host.liveRoute = [&calls] {
            calls << QStringLiteral("live");
            return std::optional<Profile>();
        };
        host.likelyRoute = [&calls](RouteMode mode) {
            calls << QStringLiteral("likely ") + name(mode);
            return std::optional<Profile>();
        };
        host.httpPort = [] { return quint16(1); };
        host.directDomains = [] { return QStringList(); };
        ConnectionCheck check(probe, selector, xray, std::move(host));

        QList<DiagStep> steps;
        bool done = false;
        launch(
            [](ConnectionCheck* c, QList<DiagStep>* out, bool* finished) -> QCoro::Task<void> {
                *out = co_await c->run();
                *finished = true;
            }(&check, &steps, &done),
            QStringLiteral("test"));
        // Waiting for the swap in progress, the check already holds further swaps back.
        QCOMPARE(calls, QStringList{QStringLiteral("settle")});
        QVERIFY(check.running());
        settled->open();
        QTRY_VERIFY(done);
        QVERIFY(!check.running());

        QCOMPARE(calls, (QStringList{QStringLiteral("settle"), QStringLiteral("live"),
                                     QStringLiteral("likely europe")}));
        QStringList titles;
        for (const DiagStep& step : std::as_const(steps)) {
            titles << step.title;
        }
        // Every part has its line, the first says the network is gone, and no line is the
        // check's own failure.
        QVERIFY2(titles.size() >= 4, qPrintable(titles.join(QStringLiteral(" | "))));
        QVERIFY(!steps.first().ok);
        QCOMPARE(steps.last().title, coreLine(std::nullopt).title);
        QVERIFY(!steps.last().ok);
        QVERIFY(!titles.contains(QStringLiteral("Проверка")));
        QVERIFY(titles.contains(serverLine(false, std::nullopt).title));
        awaitLaunchedWork();
    }
};

TORRELIN_TEST_MAIN(ConnectionCheckTest)
#include "connectioncheck.moc"
