// The runner's small helpers: port checks on 127.0.0.1, bind-error recognition, hidden runs.

#include "core/proxy/xrayrunner.h"
#include "support/async.h"
#include "support/boundport.h"
#include "support/corecontrol.h"
#include "support/testmain.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

// Each port test asks freePorts for its own numbers, so no fixed port has to be free on the
// machine. runTask drives each asynchronous helper to its result before the check reads it.
class CorePortsTest : public QObject {
    Q_OBJECT

private slots:
    // A row is true only when a listening socket could not be opened. The last words of the
    // excluded range row are in capitals, so matching must ignore case.
    void bindErrors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bind");
        QTest::newRow("linux") << "listen tcp 127.0.0.1:20809: bind: Address already in use" << true;
        QTest::newRow("windows in use")
            << "bind: Only one usage of each socket address (protocol/network address/port) "
               "is normally permitted."
            << true;
        QTest::newRow("windows excluded range")
            << "bind: An attempt was made to access a socket in a way FORBIDDEN BY ITS ACCESS PERMISSIONS."
            << true;
        QTest::newRow("core's own words") << "app/proxyman/inbound: failed to listen TCP on 20808" << true;
        QTest::newRow("among other lines")
            << "Xray 1.8\nA unified platform\nfailed to listen on address" << true;
        // This row has an address, a port and a system error, but it concerns an outgoing
        // connection. The next one starts with "failed to" like the listen rows, so neither trait
        // may be enough for a match.
        QTest::newRow("dial refused") << "dial tcp 1.2.3.4:443: connect: connection refused" << false;
        QTest::newRow("config error") << "failed to load config files" << false;
        QTest::newRow("empty") << "" << false;
    }

    void bindErrors() {
        QFETCH(QString, text);
        QFETCH(bool, bind);
        QCOMPARE(isBindError(text), bind);
    }

    void portStates_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("free");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("usable");
        QTest::newRow("nobody there") << "free" << true << false << true;
        QTest::newRow("a listener") << "listening" << false << true << false;
        // Cannot be bound, yet nothing answers: left for the core's own bind error to tell.
        QTest::newRow("held without a listener") << "held" << false << false << true;
    }

    // The listener and the held port are declared at function level, so whichever is set up keeps
    // the port until all three checks are done. The "free" state takes neither branch.
    void portStates() {
        QFETCH(QString, state);
        QFETCH(bool, free);
        QFETCH(bool, listening);
        QFETCH(bool, usable);
        const quint16 port = freePorts(1).first();
        QTcpServer listener;
        std::unique_ptr<test::BoundPort> held;
        if (state == QLatin1String("listening")) {
            QVERIFY(listener.listen(QHostAddress::LocalHost, port));
        } else if (state == QLatin1String("held")) {
            held = std::make_unique<test::BoundPort>(port);
            QVERIFY(held->ok());
        }
        QCOMPARE(isPortFree(port), free);
        QCOMPARE(runTask(isListening(port)), listening);
        // Usable follows the listener, not the bind: the held port is not free, yet it passes here
        // because nothing answers on it.
        QCOMPARE(runTask(portUsable(port)), usable);
    }

    void waitPortsFreeGivesUpOnAListener() {
        const auto ports = freePorts(2);
        QTcpServer listener;
        // Only the second port is taken, so a wait that looked at just the first would wrongly
        // succeed.
        QVERIFY(listener.listen(QHostAddress::LocalHost, ports[1]));
        QVERIFY(!runTask(waitPortsFree({ports[0], ports[1]}, 300ms, 50ms)));
    }

    void waitPortsFreeSeesAPortReleased() {
        const auto ports = freePorts(2);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, ports[0]));
        // The timer fires while runTask waits below. With the listener as its context, it is
        // dropped if the test returns early, so the captured reference cannot dangle.
        QTimer::singleShot(200ms, &listener, [&] { listener.close(); });
        QVERIFY(runTask(waitPortsFree({ports[0], ports[1]}, 5s, 50ms)));
        // Shows that the wait ended after the release at 200ms, not before it.
        QVERIFY(!listener.isListening());
    }

    void hiddenRunCollectsBothStreams() {
#ifdef Q_OS_WIN
        QSKIP("the program it starts is the build machine's POSIX shell");
#endif
        const auto out =
            runTask(runHidden(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo one; echo two >&2; pwd")}));
        QVERIFY(out);
        // The order also matters: the error line must sit between the two output lines. The
        // canonical path is used because /bin may be a link, while the shell may print the real
        // folder.
        QCOMPARE(out->split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("one"), QStringLiteral("two"),
                              QFileInfo(QStringLiteral("/bin")).canonicalFilePath()})); // its own folder
    }

    void hiddenRunEndsAProgramThatOverstays() {
#ifdef Q_OS_WIN
        QSKIP("the program it starts is the build machine's POSIX shell");
#endif
        // With exec the shell becomes sleep, so the process to end is the one that was started.
        // The 10s bound is well under the 30s sleep, so a limit that did not work would show.
        const auto out =
            runTask(runHidden(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 30")}, 400ms),
                    10s);
        QVERIFY(out);
        // What was printed before the time ran out is still returned.
        QCOMPARE(out->trimmed(), QStringLiteral("started"));
        QVERIFY(childProcessesOf(QStringLiteral("/usr/bin/sleep")).isEmpty());
    }

    void hiddenRunOfAMissingProgram() {
        // A program that cannot start gives an empty optional, which differs from one that ran and
        // printed nothing.
        QCOMPARE(runTask(runHidden(QStringLiteral("/nonexistent/xray"), {QStringLiteral("version")})),
                 std::optional<QString>());
    }

    void exceptionText() {
        // With empty details the text is the message alone, with no trailing newline. Otherwise
        // the details follow on a new line, and what() carries the same text as UTF-8.
        const XrayException bare(XrayErrorKind::portBusy, QStringLiteral("порт занят: 1/2"), {});
        QCOMPARE(bare.text(), QStringLiteral("порт занят: 1/2"));
        QCOMPARE(QString::fromUtf8(bare.what()), bare.text());
        const XrayException detailed(XrayErrorKind::exitedAtStart,
                                     QStringLiteral("ядро завершилось при запуске"), QStringLiteral("a\nb"));
        QCOMPARE(detailed.text(), QStringLiteral("ядро завершилось при запуске\na\nb"));
        QCOMPARE(QString::fromUtf8(detailed.what()), detailed.text());
    }
};

TORRELIN_TEST_MAIN(CorePortsTest)
#include "coreports.moc"
