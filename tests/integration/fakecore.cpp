// The fake core keeps its side of the contract that other suites lean on: both inbounds,
// routing by rule, and every per-connection misbehaviour its magic addresses promise.

#include "fixtures/fake-core/fakecore.h"
#include "core/base/buildsettings.h"
#include "core/proxy/xrayrunner.h"
#include "support/async.h"
#include "support/corecontrol.h"
#include "support/systemlayer.h"
#include "support/testmain.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// Talks to an inbound by hand (the core is another process, so blocking here is harmless)
// and gives every byte that came back until the core closed the connection.
QByteArray exchange(const QString& via, quint16 inbound, const QString& host, quint16 port) {
    QTcpSocket socket;
    const QByteArray get =
        "GET /bytes/5000 HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\nConnection: close\r\n\r\n";
    // Qt runs the SOCKS5 handshake itself, so waitForConnected succeeds once the inbound has
    // accepted the request, and the GET then travels as if the socket were joined straight to the
    // target.
    if (via == QLatin1String("socks")) {
        socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), inbound));
        socket.connectToHost(host, port);
        if (!socket.waitForConnected(5000)) {
            return "socks refused: " + socket.errorString().toUtf8();
        }
        socket.write(get);
    } else {
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, inbound);
        if (!socket.waitForConnected(5000)) {
            return "inbound closed";
        }
        const QByteArray target = host.toLatin1() + ':' + QByteArray::number(port);
        if (via == QLatin1String("connect")) {
            socket.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
            QByteArray head;
            // The reply head may come in pieces, so it is gathered until its blank line, until the
            // core closes, or until 5 seconds pass in silence. The target has been sent nothing
            // yet, so no part of its answer can end up in head.
            while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(5000)) {
                head += socket.readAll();
            }
            // Without a 200 there is no tunnel. A core that closes without a reply leaves head
            // empty, which is the result the "closed" row asks for.
            if (!head.startsWith("HTTP/1.1 200")) {
                return head;
            }
            socket.write(get);
        } else {
            socket.write("GET http://" + target + "/bytes/5000 HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        }
    }
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        answer += socket.readAll();
    }
    // Bytes that came in together with the close are still in the buffer when the loop stops on
    // the changed state. This last read picks them up; without it a byte count such as 700 could
    // fall short.
    return answer + socket.readAll();
}

} // namespace

class FakeCoreTest : public QObject {
    Q_OBJECT

private slots:
    // The server name picks the behaviour of the proxy outbound, and the port can carry its
    // number: port 700 on the reset outbound comes back as an answer of 700 bytes.
    void routesAndMisbehaves_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("serverPort");
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("answer");   // "full", "503", "closed", or "<n> bytes"
        QTest::addColumn<QString>("errorLog"); // a piece of this run's error log, or empty

        const QString ok = QStringLiteral("server.example.test");
        QTest::newRow("http, proxy outbound") << ok << 443 << "http"
                                              << "localhost"
                                              << "full"
                                              << "";
        QTest::newRow("http, direct rule by address") << ok << 443 << "http"
                                                      << "127.0.0.1"
                                                      << "full"
                                                      << "";
        QTest::newRow("CONNECT") << ok << 443 << "connect"
                                 << "localhost"
                                 << "full"
                                 << "";
        QTest::newRow("socks5 by name") << ok << 443 << "socks"
                                        << "localhost"
                                        << "full"
                                        << "";
        QTest::newRow("socks5 by address") << ok << 443 << "socks"
                                           << "127.0.0.1"
                                           << "full"
                                           << "";
        // A refusal by rule is a normal outcome: the client sees the same 503 as with a failed
        // outbound, but the error log stays empty.
        QTest::newRow("blackhole rule") << ok << 443 << "http"
                                        << "blocked.example.test"
                                        << "503"
                                        << "";
        QTest::newRow("dead outbound") << fakecore::kDeadOutbound << 443 << "http"
                                       << "localhost"
                                       << "503"
                                       << "connect: connection refused";
        // The outbound fails as in the row above, but there a plain request is answered with a
        // 503, whereas CONNECT sees its connection closed without a byte.
        QTest::newRow("dead outbound, CONNECT") << fakecore::kDeadOutbound << 443 << "connect"
                                                << "localhost"
                                                << "closed"
                                                << "connection refused";
        // With the proxy outbound dead, a full answer shows that the address really went direct; a
        // core that sent everything through the proxy would fail here.
        QTest::newRow("dead outbound, direct still works") << fakecore::kDeadOutbound << 443 << "http"
                                                           << "127.0.0.1"
                                                           << "full"
                                                           << "";
        QTest::newRow("tls error") << fakecore::kTlsErrorOutbound << 443 << "http"
                                   << "localhost"
                                   << "503"
                                   << "tls: handshake failure";
        QTest::newRow("slow outbound") << fakecore::kSlowOutbound << 300 << "http"
                                       << "localhost"
                                       << "full"
                                       << "";
        QTest::newRow("reset mid-stream") << fakecore::kResetOutbound << 700 << "http"
                                          << "localhost"
                                          << "700 bytes"
                                          << "connection ends";
    }

    void routesAndMisbehaves() {
        QFETCH(QString, server);
        QFETCH(int, serverPort);
        QFETCH(QString, via);
        QFETCH(QString, host);
        QFETCH(QString, answer);
        QFETCH(QString, errorLog);

        QTemporaryDir dir;
        XrayRunner runner(fakeCorePath(), Storage(dir.path()), test::systemLayer(),
                          BuildSettings::defaults().metricsHost);
        // ports[0] is the SOCKS inbound and ports[1] the HTTP one; the choice of inbound further
        // down relies on the same order.
        const auto ports = freePorts(2);
        // Private addresses go direct, names through the proxy outbound, one name is blocked.
        auto instance = runTask(runner.start(classifyProfile(fakeProfile(server, serverPort), 0),
                                             {QStringLiteral("127.0.0.0/8")}, ports[1], ports[0],
                                             QStringLiteral("main")));
        TargetServer target;
        const quint16 inbound = via == QLatin1String("socks") ? ports[0] : ports[1];
        const QByteArray got = exchange(via, inbound, host, target.port());
        // The core is stopped before the checks because a failing QVERIFY returns from the method
        // at once and would skip the stop. instance is kept, so the log can still be read.
        runTask(runner.stop(QStringLiteral("main")));

        if (answer == QLatin1String("full")) {
            QVERIFY2(got.startsWith("HTTP/1.1 200"), got.left(200).constData());
            QVERIFY(got.endsWith(QByteArray(5000, 'x')));
        } else if (answer == QLatin1String("503")) {
            QVERIFY2(got.startsWith("HTTP/1.1 503"), got.left(200).constData());
        } else if (answer == QLatin1String("closed")) {
            QCOMPARE(got, QByteArray());
        } else {
            // The size counts the status line and headers too, as exchange returns the raw stream:
            // 700 bytes in all, the body being shorter.
            QCOMPARE(QString::number(got.size()) + QStringLiteral(" bytes"), answer);
            QVERIFY(got.startsWith("HTTP/1.1 200"));
        }
        const QString log = instance->errorLogTail(4000);
        if (errorLog.isEmpty()) {
            // An empty column is a demand as well: such a run must log no error at all.
            QVERIFY2(log.isEmpty(), qPrintable(log));
        } else {
            QVERIFY2(log.contains(errorLog), qPrintable(log));
        }
    }
};

TORRELIN_TEST_MAIN(FakeCoreTest)
#include "fakecore.moc"
