// Where a route that stopped answering broke, by table: the core's own state first, then the
// TCP ping to the server, then what the core's error log says, then the tunnel's answer.

#include "core/engine/brokenhop.h"

#include "support/testmain.h"

using namespace torrelin;

class BrokenHopTest : public QObject {
    Q_OBJECT

private slots:
    void verdicts_data() {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<int>("tcp"); // -1: no answer
        QTest::addColumn<QString>("errors");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict"); // a part of the line that tells the cause
        // The log names a handshake and TCP has no answer, yet the dead core must win. The next
        // row keeps the handshake text with a live core, and there the missing TCP answer wins
        // over the log.
        QTest::newRow("core died, whatever else")
            << false << true << -1 << "reality handshake" << 0 << "ядро упало";
        QTest::newRow("server unreachable over TCP")
            << true << true << -1 << "tls handshake" << 0 << "TCP до de.example:443 не проходит";
        QTest::newRow("handshake") << true << true << 35 << "reality: handshake failed" << 0
                                   << "рукопожатие TLS/Reality с de.example:443 (TCP ок 35 мс)";
        QTest::newRow("reset") << true << true << 35 << "connection reset by peer" << 0
                               << "сбрасывается (TCP ок 35 мс)";
        QTest::newRow("timeout") << true << true << 35 << "i/o timeout" << 0 << "таймаут внутри туннеля";
        // With a working TCP ping and an empty log, the HTTP status is what is left to decide.
        // Status 0 in the other rows stands for no answer.
        QTest::newRow("server's exit answered wrong")
            << true << true << 35 << "" << 403 << "ответ HTTP 403 вместо 204";
        QTest::newRow("nothing to tell") << true << true << 35 << "" << 0 << "причина не ясна";
        // Without a server the missing ping must not be read as an unreachable one. Both unknown
        // values are printed as question marks.
        QTest::newRow("no server known") << true << false << -1 << "" << 0 << "туннель до ? (TCP ок ? мс)";
    }

    void verdicts() {
        QFETCH(bool, alive);
        QFETCH(bool, withServer);
        QFETCH(int, tcp);
        QFETCH(QString, errors);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        std::optional<Endpoint> ep;
        if (withServer) {
            ep = Endpoint{QStringLiteral("vless"), QStringLiteral("de.example"), 443, QStringLiteral("tcp"),
                          QStringLiteral("reality")};
        }
        // The table cannot leave a cell out, so -1 becomes an empty optional and 35 stays 35.
        const auto ping = tcp < 0 ? std::nullopt : std::optional<qint64>(tcp);
        const QString line = brokenHopVerdict(alive, ep, ping, errors, status);
        // The rows hold fragments, hence contains. On failure the whole verdict line is printed.
        QVERIFY2(line.contains(verdict), qPrintable(line));
    }
};

TORRELIN_TEST_MAIN(BrokenHopTest)
#include "brokenhop.moc"
