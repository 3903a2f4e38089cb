/*
 * Runs `Probe` against HTTP(S) servers started by the test itself and checks its verdicts,
 * wording, limits and log lines. Most slots are table-driven: a `_data` slot lists rows, and the
 * slot of the same name turns a row into server handlers, runs the probe's coroutine to its end
 * with `runTask`, then compares the result with request counts at the servers and the proxy. Qt
 * Test calls `init` and `cleanup` around each row, so servers and hit counters start afresh, while
 * the log tail carries over from row to row. Handlers have to be routed before the probe is
 * launched.
 */
#include "core/network/probe.h"
#include "core/base/log.h"

#include "support/async.h"
#include "support/probeservers.h"
#include "support/testca.h"
#include "support/testmain.h"
#include "support/tinyproxy.h"

#include <httplib.h>

#include <QTcpServer>

#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// What a role's server does in a row of a table.
enum class Act { ok, fail503, stall, slowOk };

// Maps a table action to a handler. `okStatus` matters for the two successful actions: the 204
// checks keep the default, while the domestic page passes 200. The handler can hold a reference to
// `server`, so it must not outlive it. The final `return {}` is for a value outside the enum,
// since each enumerator returns inside the switch.
TestServer::Handler act(TestServer& server, Act what, int okStatus = 204) {
    switch (what) {
    case Act::ok:
        return TestServer::reply(okStatus);
    case Act::fail503:
        return TestServer::reply(503);
    case Act::stall:
        return server.stall();
    case Act::slowOk:
        return [&server, okStatus](const httplib::Request&, httplib::Response& response) {
            // 300 ms is long enough to lose to a 503 sent at once, yet well inside the 1000 ms and
            // 1500 ms bounds used here, so the answer is late but still counts.
            server.pause(300ms);
            response.status = okStatus;
        };
    }
    return {};
}

// Status and headers at once, `first` body bytes, a pause, then the rest of a `total`-byte body
// (or silence until the server stops when `pause` is absent).
TestServer::Handler pausedBody(TestServer& server, int status, QString location, qint64 first,
                               std::optional<std::chrono::milliseconds> pause, qint64 total) {
    // The handler runs long after this function has returned, so everything is captured by value
    // except the server, which owns the connection's lifetime.
    return [&server, status, location, first, pause, total](const httplib::Request&,
                                                            httplib::Response& response) {
        response.status = status;
        if (!location.isEmpty()) {
            response.set_header("Location", location.toStdString());
        }
        // httplib calls the provider again with the new offset until `total` bytes are written,
        // and announces `total` as the length up front, so the client knows that more is due. With
        // first = 51200 and total = 1000000, the call at offset 0 writes 51200 bytes and pauses,
        // and the call at offset 51200 writes the other 948800. `first` must lie above 0 and below
        // `total`: at 0 the offset would not move and the first branch would repeat.
        response.set_content_provider(
            static_cast<size_t>(total), "text/html",
            [&server, first, pause, total](size_t offset, size_t, httplib::DataSink& sink) {
                const std::string bytes(static_cast<size_t>(offset == 0 ? first : total - qint64(offset)),
                                        'x');
                sink.write(bytes.data(), bytes.size());
                if (offset == 0) {
                    if (!pause) {
                        // Waiting in one-second slices lets the handler thread leave once `pause`
                        // reports false. Returning false then makes httplib drop the response
                        // instead of asking for the remaining bytes.
                        while (server.pause(1s)) {
                        }
                        return false;
                    }
                    // Passing on the result of `pause` ends the transfer if the server stops
                    // during the wait; otherwise true lets httplib come back for the rest.
                    return server.pause(*pause);
                }
                return true;
            });
    };
}

// CONNECT tunnels the proxy opened.
int connects(const TinyProxy& proxy) {
    // The anchored pattern counts tunnels alone. A plain http request through the proxy has a
    // request line with another method and is left out, so this count suits https targets.
    return static_cast<int>(proxy.requestLines().filter(QRegularExpression("^CONNECT ")).size());
}

} // namespace

// Registers the enums with Qt's meta-type system so that table columns and `QFETCH` can carry
// them. Qt wants the macro outside any namespace, hence its place after the anonymous one closes.
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(TestServer::Scheme)

class ProbeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProbeServers> _servers;
    // Built from the addresses of the current `_servers`, so it belongs to one row and is replaced
    // together with them in `init`.
    std::unique_ptr<Probe> _probe;

    // Takes the addresses from the running servers, so `_servers` must exist before the call. The
    // test CA is added because the https servers present certificates that no system store knows;
    // `getFailures` clears this list to provoke the TLS error.
    ProbeSettings _settings() const {
        ProbeSettings s = ProbeSettings::fromBuild(_servers->settings());
        s.caCertificates = TestCa::instance().trusted();
        // Short limits: the behaviour under test is the same, the waits are not.
        // Still wide enough for a loopback TLS exchange on a busy two-core machine.
        s.firstAttempt = 1500ms;
        s.secondAttempt = 2000ms;
        s.portalLimit = 1500ms;
        s.publicIpLimit = 1500ms;
        // Two things in the speed test depend on this value. One row expects the literal "1.5 с"
        // in the log, and the 600 ms pause in script 5 has to exceed a quarter of the limit (375
        // ms) yet leave time to finish within 1500 ms.
        s.speedLimit = 1500ms;
        s.tcpLimit = 1500ms;
        return s;
    }

private slots:
    // The order is fixed: `_settings` dereferences `_servers`, so the servers come first.
    void init() {
        _servers = std::make_unique<ProbeServers>();
        _probe = std::make_unique<Probe>(_settings());
    }
    // Also acts as a check on every row: a request that the servers list as unrouted fails the
    // test, even when the slot's own comparisons passed. This is why slots route the fallback
    // addresses they expect to be asked for.
    void cleanup() {
        QCOMPARE(_servers->unrouted(), QStringList());
        _servers.reset();
    }

    // The rows fix how a verdict is reached. A foreign success means normal at once. A login page
    // together with a dead domestic site means captive, without a second pass. Other foreign
    // failures are tried again if `retry` allows it, and then the domestic site decides between
    // jammed and offline. `second` tells whether that repeat pass is expected.
    void checkNetwork_data() {
        QTest::addColumn<Act>("foreign");
        QTest::addColumn<Act>("domestic");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<NetStatus>("status");
        QTest::addColumn<bool>("second");
        QTest::newRow("open") << Act::ok << Act::ok << false << true << NetStatus::normal << false;
        QTest::newRow("foreign blocked")
            << Act::stall << Act::ok << false << true << NetStatus::jammed << true;
        // One failed pass is not enough for jammed: with the retry switched off, the same failure
        // as in the row above is reported as normal.
        QTest::newRow("foreign blocked, no retry")
            << Act::stall << Act::ok << false << false << NetStatus::normal << false;
        QTest::newRow("login page, domestic down")
            << Act::fail503 << Act::fail503 << true << true << NetStatus::captive << false;
        // Differs from the row above in the domestic answer alone. A working domestic site
        // outweighs the login page, so the check goes on to its second pass and ends as jammed.
        QTest::newRow("login page, domestic up")
            << Act::fail503 << Act::ok << true << true << NetStatus::jammed << true;
        QTest::newRow("nothing answers")
            << Act::fail503 << Act::stall << false << true << NetStatus::offline << true;
        QTest::newRow("foreign late but in time")
            << Act::slowOk << Act::fail503 << false << true << NetStatus::normal << false;
    }
    void checkNetwork() {
        QFETCH(Act, foreign);
        QFETCH(Act, domestic);
        QFETCH(bool, portal);
        QFETCH(bool, retry);
        QFETCH(NetStatus, status);
        QFETCH(bool, second);
        auto& s = *_servers;
        // The slow success is given to A alone, while B fails with 503 at once. That makes the
        // late row prove that an early failure does not settle the race; in the other rows both
        // servers act alike.
        s.foreignA.route(ProbeServers::k204Path, act(s.foreignA, foreign));
        s.foreignB.route(ProbeServers::k204Path,
                         act(s.foreignB, foreign == Act::slowOk ? Act::fail503 : foreign));
        s.domestic.route("/", act(s.domestic, domestic, 200));
        // The redirect target is the same server under the name localhost. A redirect counts as a
        // login page when the host name changes, so using `origin()` here would make the portal go
        // unseen.
        if (portal) {
            // A login page sends the check to its own host.
            s.gstaticPortal.route(ProbeServers::k204Path,
                                  TestServer::redirect(302, s.gstaticPortal.originByName() + "/login"));
        }

        // The first argument asks for a quiet check; it is false here because the log line is
        // compared below.
        const NetCheck check = runTask(_probe->checkNetwork(false, retry));
        QCOMPARE(check.status, status);
        QCOMPARE(check.foreignOk, foreign == Act::ok || foreign == Act::slowOk);
        QCOMPARE(check.portalSeen, portal);
        QCOMPARE(check.detail.contains(" (2-я попытка)"), second);
        // The race's losers end on their own; once they have, every request has reached its server.
        awaitLaunchedWork();
        // Each pass asks server A once, so two hits prove that the repeat pass really took place
        // and one hit that it did not.
        QCOMPARE(s.foreignA.hits(ProbeServers::k204Path), second ? 2 : 1);
        QVERIFY2(check.detail.startsWith("зарубеж: "), qPrintable(check.detail));
        QVERIFY(check.detail.contains("; РФ: "));
        QVERIFY(check.detail.contains(portal ? "; вход в Wi-Fi: msft ok, g204 ПОРТАЛ (HTTP 302 → localhost)"
                                             : "; вход в Wi-Fi: msft ok, g204 ok"));
        // The verdict has to be the newest log line, with the whole detail text repeated in
        // brackets.
        QVERIFY(torrelin::log.tail().last().contains("I net: проверка сети → " + name(status) + " (" +
                                                     check.detail + ")"));
    }

    void quietCheckLogsNothing() {
        const qsizetype before = torrelin::log.tail().size();
        const NetCheck check = runTask(_probe->checkNetwork(true));
        QCOMPARE(check.status, NetStatus::normal);
        QVERIFY2(check.detail.startsWith("зарубеж: ok "), qPrintable(check.detail));
        QCOMPARE(torrelin::log.tail().size(), before);
    }

    // The classifier is called directly with an answer's parts, so the hosts in these URLs are not
    // contacted. The URL still matters: it tells which answer is expected, and it is the base for
    // resolving a redirect.
    void classify_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("location");
        QTest::addColumn<QString>("body");
        QTest::addColumn<PortalProbe>("kind");
        const QString msft = "http://www.msftconnecttest.com/connecttest.txt";
        const QString g204 = "http://connectivitycheck.gstatic.com/generate_204";
        const std::optional<QString> none;
        // The body is compared without its surrounding whitespace: the leading space and the
        // newline here still mean internet. Other visible text means a portal, and a body of
        // blanks says nothing either way. A 204 proves nothing for this address, though it is the
        // right answer for the other one.
        QTest::newRow("msft text") << msft << 200 << none << " Microsoft Connect Test\n"
                                   << PortalProbe::internet;
        QTest::newRow("msft html") << msft << 200 << none << "<html>login</html>" << PortalProbe::portal;
        QTest::newRow("msft empty") << msft << 200 << none << "  " << PortalProbe::silent;
        QTest::newRow("msft 204") << msft << 204 << none << "" << PortalProbe::silent;
        QTest::newRow("204 check answers 204") << g204 << 204 << none << "" << PortalProbe::internet;
        QTest::newRow("204 check answers a page") << g204 << 200 << none << "hi" << PortalProbe::portal;
        QTest::newRow("204 check, empty 200") << g204 << 200 << none << "" << PortalProbe::silent;
        // 511 is the standard status for "network authentication required", so it means a portal
        // for both addresses, whatever the body.
        QTest::newRow("511 msft") << msft << 511 << none << "" << PortalProbe::portal;
        QTest::newRow("511 g204") << g204 << 511 << none << "" << PortalProbe::portal;
        QTest::newRow("redirect elsewhere")
            << g204 << 302 << std::optional<QString>("http://wifi.example/login") << ""
            << PortalProbe::portal;
        // Redirects are judged by host, ignoring case. This one and the relative one below stay on
        // the host that was asked and are silent. A blank location is silent too, while a target
        // that cannot be parsed counts as leading elsewhere.
        QTest::newRow("redirect same host, other case")
            << g204 << 302 << std::optional<QString>("HTTP://ConnectivityCheck.GSTATIC.com/x") << ""
            << PortalProbe::silent;
        QTest::newRow("relative redirect")
            << g204 << 301 << std::optional<QString>("/elsewhere") << "" << PortalProbe::silent;
        QTest::newRow("redirect without location")
            << g204 << 302 << std::optional<QString>(" ") << "" << PortalProbe::silent;
        QTest::newRow("unresolvable location")
            << g204 << 302 << std::optional<QString>("http://[bad") << "" << PortalProbe::portal;
        QTest::newRow("no answer") << g204 << 0 << none << "" << PortalProbe::silent;
        QTest::newRow("server error") << g204 << 500 << none << "x" << PortalProbe::silent;
        // A 204 would mean internet for a proper address; with an unusable URL the result falls
        // back to silent.
        QTest::newRow("bad url") << "::" << 204 << none << "" << PortalProbe::silent;
    }
    void classify() {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(std::optional<QString>, location);
        QFETCH(QString, body);
        QFETCH(PortalProbe, kind);
        QCOMPARE(Probe::classifyPortalProbe(url, status, location, body), kind);
    }

    // `script` picks the server behaviour in the switch below; 0 keeps the route the servers start
    // with. `label` is compared as a prefix, because a socket error goes on with text that depends
    // on the system.
    void portalProbe_data() {
        QTest::addColumn<bool>("msft");
        QTest::addColumn<int>("script");
        QTest::addColumn<PortalProbe>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("msft ok") << true << 0 << PortalProbe::internet << "msft ok";
        QTest::newRow("msft html") << true << 1 << PortalProbe::portal << "msft ПОРТАЛ (HTTP 200)";
        QTest::newRow("msft empty") << true << 2 << PortalProbe::silent << "msft HTTP 200";
        QTest::newRow("g204 to same host") << false << 3 << PortalProbe::silent << "g204 HTTP 302";
        QTest::newRow("g204 511") << false << 4 << PortalProbe::portal << "g204 ПОРТАЛ (HTTP 511)";
        QTest::newRow("g204 stalls") << false << 5 << PortalProbe::silent << "g204 таймаут";
        QTest::newRow("g204 endless page") << false << 6 << PortalProbe::portal << "g204 ПОРТАЛ (HTTP 200)";
        QTest::newRow("g204 refused") << false << 7 << PortalProbe::silent << "g204 сокет: ";
        // Headers in, then the page stalls: classified from what arrived within the bound.
        QTest::newRow("g204 redirect, body stalls")
            << false << 8 << PortalProbe::portal << "g204 ПОРТАЛ (HTTP 302 → localhost)";
        QTest::newRow("msft page stalls") << true << 9 << PortalProbe::portal << "msft ПОРТАЛ (HTTP 200)";
    }
    void portalProbe() {
        QFETCH(bool, msft);
        QFETCH(int, script);
        QFETCH(PortalProbe, kind);
        QFETCH(QString, label);
        TestServer& server = msft ? _servers->msftPortal : _servers->gstaticPortal;
        const QString path = msft ? ProbeServers::kMsftPath : ProbeServers::k204Path;
        QString url = server.url(path);
        switch (script) {
        case 1:
            server.route(path, TestServer::reply(200, "<html>Войдите в сеть</html>"));
            break;
        case 2:
            server.route(path, TestServer::reply(200));
            break;
        case 3:
            // `origin()` keeps the host that was probed, so this 302 is reported by its status and
            // is not a portal. Script 8 uses the localhost name to get the opposite.
            server.route(path, TestServer::redirect(302, server.origin() + "/other"));
            break;
        case 4:
            server.route(path, TestServer::reply(511, "login"));
            break;
        case 5:
            server.route(path, server.stall());
            break;
        case 6:
            server.route(path, server.trickle(1 << 20, 1 << 20));
            break;
        case 7:
            // Only the path still points to the 204 check, as the port belongs to neither portal
            // server, and the expected label still begins with "g204".
            url = QStringLiteral("http://127.0.0.1:%1%2").arg(TestServer::refusedPort()).arg(path);
            break;
        case 8:
            server.route(path,
                         pausedBody(server, 302, server.originByName() + "/login", 10, std::nullopt, 1000));
            break;
        case 9:
            // 100 of 5000 bytes arrive before the silence. They are visible text other than the
            // expected one, which is enough for the portal verdict without the rest.
            server.route(path, pausedBody(server, 200, {}, 100, std::nullopt, 5000));
            break;
        default:
            break;
        }
        const auto [got, text] = runTask(_probe->portalProbe(url));
        QCOMPARE(got, kind);
        QVERIFY2(text.startsWith(label), qPrintable(text));
    }

    void firstOk_data() {
        QTest::addColumn<Act>("fast");
        QTest::addColumn<Act>("slow");
        QTest::addColumn<int>("status");
        QTest::newRow("late success wins over early failure") << Act::fail503 << Act::slowOk << 204;
        QTest::newRow("early success") << Act::ok << Act::slowOk << 204;
        // The 503 comes at once and the stalled request ends at its own 1000 ms bound. With no
        // success, the result that came last is returned, hence status 0 and the time-out text
        // rather than 503.
        QTest::newRow("all fail: the last to finish") << Act::fail503 << Act::stall << 0;
    }
    void firstOk() {
        QFETCH(Act, fast);
        QFETCH(Act, slow);
        QFETCH(int, status);
        auto& s = *_servers;
        s.foreignA.route(ProbeServers::k204Path, act(s.foreignA, fast));
        s.foreignB.route(ProbeServers::k204Path, act(s.foreignB, slow));
        std::vector<QCoro::Task<HttpProbe>> list;
        // QCoro tasks start when they are created, so both requests are already under way when
        // `firstOk` receives the list. The routes must therefore be set first, and the list is
        // moved because tasks cannot be copied.
        list.push_back(_probe->get(s.foreignA.url(ProbeServers::k204Path), 1000ms));
        list.push_back(_probe->get(s.foreignB.url(ProbeServers::k204Path), 1000ms));
        const HttpProbe result = runTask(Probe::firstOk(std::move(list)));
        QCOMPARE(result.ok, status == 204);
        QCOMPARE(result.status, status);
        QCOMPARE(result.error, status == 0 ? QStringLiteral("таймаут") : QString());
    }

    // An empty list must still complete, with a failed result that carries its own explanation,
    // rather than wait for a winner that cannot come.
    void firstOkOfNothing() {
        const HttpProbe result = runTask(Probe::firstOk({}));
        QCOMPARE(result, (HttpProbe{false, 0, 0, "нет проверок"}));
        QCOMPARE(result.text(), QStringLiteral("нет проверок (0 мс)"));
    }

    // With an expected status the answer has to equal it; without one, anything below 500 passes,
    // so 404 is fine and 500 is not.
    void get_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<std::optional<int>>("expect");
        QTest::addColumn<bool>("ok");
        QTest::newRow("204 as expected") << 204 << std::optional<int>(204) << true;
        QTest::newRow("200 when 204 expected") << 200 << std::optional<int>(204) << false;
        QTest::newRow("any below 500") << 404 << std::optional<int>() << true;
        QTest::newRow("500 never") << 500 << std::optional<int>() << false;
        QTest::newRow("redirect not followed") << 302 << std::optional<int>(204) << false;
    }
    void get() {
        QFETCH(int, answer);
        QFETCH(std::optional<int>, expect);
        QFETCH(bool, ok);
        auto& d = _servers->domestic;
        d.route("/", answer == 302 ? TestServer::redirect(302, d.url("/next"))
                                   : TestServer::reply(answer, "body"));
        const HttpProbe result = runTask(_probe->get(d.url("/"), 1000ms, expect));
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.status, answer);
        // `error` is kept for failures to get an answer. An unwanted status leaves it empty and
        // shows in `ok` and `status`.
        QVERIFY(result.error.isEmpty());
        QVERIFY(result.text().startsWith("HTTP " + QString::number(answer) + " за "));
        QCOMPARE(d.hits("/next"), 0);
    }

    void getFailures() {
        const HttpProbe refused = runTask(
            _probe->get(QStringLiteral("https://127.0.0.1:%1/").arg(TestServer::refusedPort()), 1000ms));
        QVERIFY2(refused.error.startsWith("сокет: "), qPrintable(refused.error));
        QCOMPARE(refused.status, 0);
        QVERIFY(refused.text().startsWith(refused.error + " ("));

        ProbeSettings untrusted = _probe->settings();
        // Works on a copy of the settings, so the shared `_probe` keeps its trust in the test CA
        // while this second probe rejects the same server's certificate.
        untrusted.caCertificates.clear();
        const Probe plain(untrusted);
        const HttpProbe tls = runTask(plain.get(_servers->foreignA.url(ProbeServers::k204Path), 1000ms));
        QVERIFY2(tls.error.startsWith("TLS: "), qPrintable(tls.error));
    }

    void via204_data() {
        QTest::addColumn<Act>("first");
        QTest::addColumn<Act>("second");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("secondHits");
        QTest::newRow("first answers") << Act::ok << Act::ok << true << 0;
        QTest::newRow("first fails, second answers") << Act::fail503 << Act::ok << true << 1;
        QTest::newRow("both fail: first's result") << Act::fail503 << Act::fail503 << false << 1;
        // The second address is tried after a wrong answer but not after a time-out: a way through
        // that stays silent has already used up its wait.
        QTest::newRow("time-out: no second try") << Act::stall << Act::ok << false << 0;
    }
    void via204() {
        QFETCH(Act, first);
        QFETCH(Act, second);
        QFETCH(bool, ok);
        QFETCH(int, secondHits);
        auto& s = *_servers;
        s.foreignA.route(ProbeServers::k204Path, act(s.foreignA, first));
        s.foreignB.route(ProbeServers::k204Path, act(s.foreignB, second));
        TinyProxy proxy;
        const HttpProbe result = runTask(_probe->via204(proxy.port(), 1200ms));
        QCOMPARE(result.ok, ok);
        QCOMPARE(s.foreignB.hits(ProbeServers::k204Path), secondHits);
        // Every attempt opens its own tunnel, so the proxy sees one for the first address and one
        // more when the second is tried.
        QCOMPARE(connects(proxy), 1 + secondHits);
        if (!ok) {
            QCOMPARE(result.status, first == Act::stall ? 0 : 503);
        }
    }

    // Probes in turn, as the watchdog sends them: each one opens a connection of its own (a
    // tunnel through the proxy for https), so a probe still measures a fresh way through.
    void probesInTurnOpenAConnectionEach_data() {
        QTest::addColumn<TestServer::Scheme>("scheme");
        QTest::newRow("https through the proxy") << TestServer::Scheme::https;
        QTest::newRow("http through the proxy") << TestServer::Scheme::http;
    }
    void probesInTurnOpenAConnectionEach() {
        QFETCH(TestServer::Scheme, scheme);
        TestServer target(scheme);
        target.route(ProbeServers::k204Path, TestServer::reply(204));
        TinyProxy proxy;
        for (int i = 0; i < 3; ++i) {
            const HttpProbe result =
                runTask(_probe->get(target.url(ProbeServers::k204Path), 1500ms, 204, proxy.port()));
            QVERIFY2(result.ok, qPrintable(result.text()));
        }
        QCOMPARE(target.hits(ProbeServers::k204Path), 3);
        // The proxy records the first request of each connection a client opens to it.
        QCOMPARE(proxy.requestLines().size(), 3);
    }

    void probesFollowTheProxyTheyAreGiven() {
        auto& s = *_servers;
        TinyProxy first;
        TinyProxy second;
        const QString url = s.foreignA.url(ProbeServers::k204Path);
        // Going back to the first proxy checks that a change of port takes effect both ways. The
        // direct request afterwards adds a hit at the server but no tunnel: 2 + 1 tunnels against
        // 4 hits.
        for (TinyProxy* proxy : {&first, &second, &first}) {
            QVERIFY(runTask(_probe->get(url, 1500ms, 204, proxy->port())).ok);
        }
        QVERIFY(runTask(_probe->get(url, 1500ms)).ok);
        QCOMPARE(connects(first), 2);
        QCOMPARE(connects(second), 1);
        QCOMPARE(s.foreignA.hits(ProbeServers::k204Path), 4);
    }

    void noCookiePassesFromOneProbeToTheNext() {
        auto& d = _servers->domestic;
        d.route("/", TestServer::reply(200, "hi", {{"Set-Cookie", "seen=1; Path=/"}}));
        QVERIFY(runTask(_probe->get(d.url("/"), 1500ms, 200)).ok);
        QVERIFY(runTask(_probe->get(d.url("/"), 1500ms, 200)).ok);
        const auto seen = d.requests();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.last().header("Cookie"), QString());
    }

    void foreignDirectOk() {
        auto& s = *_servers;
        QVERIFY(runTask(_probe->foreignDirectOk()));
        // A 200 is not accepted in place of 204, so this answer and the 503 from the other server
        // both count as failures.
        s.foreignA.route(ProbeServers::k204Path, TestServer::reply(200));
        s.foreignB.route(ProbeServers::k204Path, TestServer::reply(503));
        QVERIFY(!runTask(_probe->foreignDirectOk()));
    }

    // `rate` tells whether a speed is expected at all, and an empty `logged` skips the log search.
    // The amount received decides, not whether the file was complete: 204800 bytes cut off by the
    // limit give a rate, while a complete file of 99999 bytes does not.
    void speed_data() {
        QTest::addColumn<int>("script");
        QTest::addColumn<bool>("rate");
        QTest::addColumn<QString>("logged");
        QTest::newRow("whole file") << 0 << true << "";
        QTest::newRow("cut after 200 KB") << 1 << true << "W speed: таймаут 1.5 с (127.0.0.1 через :";
        QTest::newRow("cut after 50 KB") << 2 << false << "скачано 51200 байт";
        QTest::newRow("small file") << 3 << false << "";
        QTest::newRow("first fails, second serves") << 4 << true << "W speed: 127.0.0.1 → HTTP 404";
        // A pause of a quarter of the bound and more (the shipped 2 s of silence against 8 s) is
        // not the end of a download that finishes within its bound.
        QTest::newRow("pause after 50 KB") << 5 << true << "";
    }
    void speed() {
        QFETCH(int, script);
        QFETCH(bool, rate);
        QFETCH(QString, logged);
        auto& s = *_servers;
        const QString path = "/__down";
        // Makes the fallback source fail unless script 4 replaces it, so in the other rows a rate
        // can come from the first source alone.
        s.speedFile.route("/1mb.test", TestServer::reply(404));
        switch (script) {
        case 1:
            s.speedCdn.route(path, s.speedCdn.sendThenStall(200 * 1024, 1000000));
            break;
        case 2:
            s.speedCdn.route(path, s.speedCdn.sendThenStall(50 * 1024, 1000000));
            break;
        case 3:
            s.speedCdn.route(path, TestServer::reply(200, QByteArray(99999, 'x')));
            break;
        case 5:
            s.speedCdn.route(path, pausedBody(s.speedCdn, 200, {}, 50 * 1024, 600ms, 1000000));
            break;
        case 4:
            s.speedCdn.route(path, TestServer::reply(404));
            s.speedFile.route("/1mb.test", TestServer::reply(200, QByteArray(1000000, 'x')));
            break;
        default:
            break;
        }
        TinyProxy proxy;
        // The log tail still holds time-outs from earlier rows, so script 5 compares the count
        // before and after instead of expecting none.
        const auto timeoutsBefore = torrelin::log.tail().filter("W speed: таймаут").size();
        const auto mbps = runTask(_probe->speedMbps(proxy.port()));
        QCOMPARE(mbps.has_value(), rate);
        if (script == 5) {
            QCOMPARE(torrelin::log.tail().filter("W speed: таймаут").size(), timeoutsBefore);
        }
        if (mbps) {
            QVERIFY(*mbps > 0);
        }
        if (!logged.isEmpty()) {
            QVERIFY2(!torrelin::log.tail().filter(logged).isEmpty(),
                     qPrintable(torrelin::log.tail().join('\n')));
        }
        // `value(0)` gives an empty record when no request arrived, so the comparison fails
        // cleanly instead of reading past the list.
        QCOMPARE(s.speedCdn.requests().value(0).query, QStringLiteral("bytes=1000000"));
        QVERIFY(!proxy.requestLines().isEmpty());
    }

    void publicIp_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("ip");
        QTest::newRow("address with newline")
            << 200 << QByteArray("203.0.113.7\n") << std::optional<QString>("203.0.113.7");
        // Surrounding whitespace is trimmed and the length is capped at 64 characters, with 65
        // already refused. Blank text, invalid UTF-8 and an error status give no address.
        QTest::newRow("64 characters")
            << 200 << QByteArray(64, 'a') << std::optional<QString>(QString(64, 'a'));
        QTest::newRow("65 characters") << 200 << QByteArray(65, 'a') << std::optional<QString>();
        QTest::newRow("blank") << 200 << QByteArray(" \n") << std::optional<QString>();
        QTest::newRow("not UTF-8") << 200 << QByteArray("1.2.3.\xff") << std::optional<QString>();
        QTest::newRow("error status") << 404 << QByteArray("1.2.3.4") << std::optional<QString>();
    }
    void publicIp() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, ip);
        _servers->publicIp.route("/", TestServer::reply(status, body));
        QCOMPARE(runTask(_probe->publicIp()), ip);
    }

    void publicIpThroughProxyAndStall() {
        TinyProxy proxy;
        QCOMPARE(runTask(_probe->publicIp(proxy.port())), std::optional<QString>("203.0.113.7"));
        QCOMPARE(connects(proxy), 1);
        // Replaces the default route after the proxied request has used it. The silent server then
        // has to end in an empty result at `publicIpLimit`.
        _servers->publicIp.route("/", _servers->publicIp.stall());
        QCOMPARE(runTask(_probe->publicIp()), std::optional<QString>());
    }

    // Four dotted parts keep the first two, and a longer colon form keeps its first two groups.
    // Text with too few parts is returned as it is, and a missing or empty address becomes a dash.
    void maskIp_data() {
        QTest::addColumn<std::optional<QString>>("ip");
        QTest::addColumn<QString>("masked");
        QTest::newRow("absent") << std::optional<QString>() << "—";
        QTest::newRow("empty") << std::optional<QString>("") << "—";
        QTest::newRow("v4") << std::optional<QString>("203.0.113.7") << "203.0.x.x";
        QTest::newRow("v6") << std::optional<QString>("2001:db8:85a3::8a2e:370:7334") << "2001:db8:…";
        QTest::newRow("two groups") << std::optional<QString>("a:b") << "a:b";
        QTest::newRow("three dots") << std::optional<QString>("1.2.3") << "1.2.3";
    }
    void maskIp() {
        QFETCH(std::optional<QString>, ip);
        QFETCH(QString, masked);
        QCOMPARE(Probe::maskIp(ip), masked);
    }

    void tcpPing() {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const auto ms = runTask(_probe->tcpPing("127.0.0.1", listener.serverPort()));
        QVERIFY(ms.has_value());
        // Zero is allowed because a loopback connection can take less than a millisecond.
        QVERIFY(*ms >= 0);
        QCOMPARE(runTask(_probe->tcpPing("127.0.0.1", TestServer::refusedPort())), std::optional<qint64>());
    }
};

// The moc include must follow the class: `Q_OBJECT` is used in a .cpp file, and the generated code
// is what lets Qt Test find and call the private slots.
TORRELIN_TEST_MAIN(ProbeTest)
#include "probe.moc"
