// The connection check's lines, worded from what the probes found.

#include "core/engine/diagnostics.h"

#include "support/diaglines.h"
#include "support/testmain.h"

using namespace torrelin;
using namespace std::chrono_literals;

namespace {

// Builds one network result for a row. The defaults describe an open network with no login page
// seen and foreign sites reachable, so a row names only what differs. The time is fixed at 420 ms,
// which is 0.42 s and prints as "0,4 с" with one decimal and a comma.
NetCheck net(NetStatus status, bool portalSeen = false, bool foreignOk = true) {
    NetCheck n;
    n.status = status;
    n.portalSeen = portalSeen;
    n.foreignOk = foreignOk;
    n.elapsed = 420ms;
    return n;
}

// Facts of a tunnel where everything was measured. coreStarted keeps its default, and the all-well
// row passes only if that default counts as started. The two addresses differ, so the
// hidden-address line can say yes; both come from ranges reserved for documentation.
TunnelFacts working() {
    TunnelFacts t;
    t.answerMs = 85;
    t.mbps = 42.4;
    t.directIp = QStringLiteral("198.51.100.4");
    t.tunnelIp = QStringLiteral("203.0.113.7");
    return t;
}

} // namespace

// Test columns store values by meta-type, so DiagFacts is declared here, at global scope and ahead
// of the first addColumn and QFETCH that use it.
Q_DECLARE_METATYPE(torrelin::DiagFacts)

class DiagnosticsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a set of facts with the full list of lines expected, so a missing, extra or
    // reordered line fails as surely as a wrong word.
    void lines_data() {
        QTest::addColumn<DiagFacts>("facts");
        QTest::addColumn<QStringList>("lines");

        // The baseline that later rows copy and then change. The values are positional, so a field
        // inserted into DiagFacts shifts them.
        DiagFacts ok{net(NetStatus::normal), true, 31, working(),
                     QStringLiteral("Xray 1.8.4 (Xray, Penetrates)")};
        QTest::newRow("all well") << ok << QStringList{"✓ Интернет: 0,4 с",
                                                       "✓ Ограничение связи: не обнаружено — идём в Европу",
                                                       "✓ Сервер: 31 мс",
                                                       "✓ Через VPN: работает · 85 мс",
                                                       "✓ Скорость: ↓42 Мбит/с",
                                                       "✓ IP скрыт: да · виден 203.0.x.x",
                                                       "✓ Ядро: Xray 1.8.4"};

        // The tunnel facts are absent altogether, which drops the speed and address lines and
        // leaves five. The server line says "не отвечает" and not "нет серверов" because a server
        // is known but has no ping.
        DiagFacts offline{net(NetStatus::offline, false, false), true, std::nullopt, std::nullopt,
                          std::nullopt};
        QTest::newRow("offline, no route, no core")
            << offline
            << QStringList{"✗ Интернет: нет сети", "✗ Ограничение связи: не проверить без интернета",
                           "✗ Сервер: не отвечает", "✗ Через VPN: нет серверов", "✗ Ядро: не найдено"};

        DiagFacts captive = ok;
        captive.net = net(NetStatus::captive, true, false);
        // The copied 31 ms ping stays in place, so this row also shows that a missing server
        // outranks a measured time.
        captive.hasServer = false;
        // Tunnel facts that exist but hold no measurements. Unlike the offline row, the speed and
        // address lines stay and say that they could not be checked.
        TunnelFacts noCore;
        noCore.coreStarted = false;
        captive.tunnel = noCore;
        QTest::newRow("behind a login page, core did not start")
            << captive
            << QStringList{"✗ Интернет: закрыт страницей входа Wi-Fi",
                           "✗ Вход в Wi-Fi: сеть просит войти — откройте страницу входа и пройдите её",
                           "✗ Ограничение связи: не проверить до входа в Wi-Fi",
                           "✗ Сервер: нет серверов в подписке",
                           "✗ Через VPN: ядро не запустилось",
                           "✗ Скорость: не измерить",
                           "✗ IP скрыт: не проверить",
                           "✓ Ядро: Xray 1.8.4"};

        DiagFacts jammed = ok;
        // A login page seen on a jammed network gives a milder sign-in line than the captive
        // status does, and the internet line still passes.
        jammed.net = net(NetStatus::jammed, true, false);
        // Going through the optional with -> is valid because the copy of the baseline holds
        // tunnel facts; on an empty optional it would be undefined.
        jammed.tunnel->answerMs.reset();
        jammed.tunnel->mbps.reset();
        // Equal addresses before and after the tunnel are what produce "адрес не меняется".
        jammed.tunnel->tunnelIp = jammed.tunnel->directIp;
        QTest::newRow("jammed, a login page seen, the tunnel silent and the address unchanged")
            << jammed
            << QStringList{"✓ Интернет: 0,4 с",
                           "✗ Вход в Wi-Fi: похоже, сеть просит войти — откройте любой сайт в браузере",
                           "✗ Ограничение связи: есть — работаем в режиме «Сложная сеть»",
                           "✓ Сервер: 31 мс",
                           "✗ Через VPN: нет ответа",
                           "✗ Скорость: не измерить",
                           "✗ IP скрыт: нет — адрес не меняется",
                           "✓ Ядро: Xray 1.8.4"};

        DiagFacts unknownIp = ok;
        // With no direct address there is nothing to compare against, so the line fails but still
        // shows what is visible. An IPv6 address is masked after its first two groups.
        unknownIp.tunnel->directIp.reset();
        unknownIp.tunnel->tunnelIp = QStringLiteral("2001:db8:1:2::7");
        DiagFacts noTunnelIp = ok;
        noTunnelIp.tunnel->tunnelIp.reset();
        QTest::newRow("direct address unknown")
            << unknownIp
            << QStringList{"✓ Интернет: 0,4 с",      "✓ Ограничение связи: не обнаружено — идём в Европу",
                           "✓ Сервер: 31 мс",        "✓ Через VPN: работает · 85 мс",
                           "✓ Скорость: ↓42 Мбит/с", "✗ IP скрыт: виден 2001:db8:…",
                           "✓ Ядро: Xray 1.8.4"};
        QTest::newRow("tunnel address unknown")
            << noTunnelIp
            << QStringList{"✓ Интернет: 0,4 с",      "✓ Ограничение связи: не обнаружено — идём в Европу",
                           "✓ Сервер: 31 мс",        "✓ Через VPN: работает · 85 мс",
                           "✓ Скорость: ↓42 Мбит/с", "✗ IP скрыт: не проверить",
                           "✓ Ядро: Xray 1.8.4"};
    }
    // Compares the whole list at once, after the support helper has turned the lines into plain
    // strings with their marks.
    void lines() {
        QFETCH(DiagFacts, facts);
        QFETCH(QStringList, lines);
        QCOMPARE(test::diagLines(diagnosticLines(facts)), lines);
    }

    // Two outcomes are covered: an Xray banner with a dotted number is cut to name and number, and
    // other output is kept up to 40 characters.
    void shortVersion_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        QTest::newRow("xray banner")
            << "Xray 1.8.4 (Xray, Penetrates Everything.) 3f0bb05 (go1.21.1 windows/amd64)"
            << "Xray 1.8.4";
        QTest::newRow("two parts") << "Xray 25.3 custom"
                                   << "Xray 25.3";
        // The gap may be a tab, yet the result carries a plain space.
        QTest::newRow("tab between") << "Xray\t1.8.24"
                                     << "Xray 1.8.24";
        // "1" has no dot, so it is not taken for a version and the text falls through to the
        // 40-character rule.
        QTest::newRow("no dotted number") << "Xray 1 (old)"
                                          << "Xray 1 (old)";
        QTest::newRow("short other core") << "V2Ray 5.4.1 (V2Fly)"
                                          << "V2Ray 5.4.1 (V2Fly)";
        QTest::newRow("exactly 40") << QString(40, QLatin1Char('a')) << QString(40, QLatin1Char('a'));
        // The cut is by length alone and may land inside a word: the fortieth character is the "e"
        // of "edition".
        QTest::newRow("long other core")
            << "V2Ray 5.4.1 (V2Fly, a community-driven edition of V2Ray.) Custom (go1.19.8 linux/amd64)"
            << "V2Ray 5.4.1 (V2Fly, a community-driven e";
    }
    void shortVersion() {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(coreShortVersion(output), expected);
    }
};

TORRELIN_TEST_MAIN(DiagnosticsTest)
#include "diagnostics.moc"
