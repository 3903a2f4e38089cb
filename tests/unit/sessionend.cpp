/*
 * Checks how the system proxy is switched off when a Windows session is about to end, and put back
 * if that end is cancelled. The tests fill the in-memory connection, let a SessionEndProxy act on
 * it and read back the flags. For a proxy it recognises as ours, switchOff() leaves flags 1 and
 * keeps the old value; sessionEnded(false) gives that value back and sessionEnded(true) keeps it.
 * Saved flags of 0 mean nothing is held. The numbers are WinINet's bits: 1 direct, 2 proxy, 8
 * auto-detect, so 11 is all three.
 */
#include "core/system/sessionend.h"
#include "support/fakeplatform.h"
#include "support/testmain.h"

using namespace torrelin;
using platform::ConnectionProxy;
using platform::FakePlatform;

namespace {

const std::string kOurServer = "http=127.0.0.1:1080;https=127.0.0.1:1080;socks=127.0.0.1:1081";
const std::string kLanBypass = "localhost;127.*;<local>";

} // namespace

class SessionEndTest : public QObject {
    Q_OBJECT

private slots:
    void switchOff_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<uint>("flags");
        QTest::addColumn<uint>("flagsAfter");
        QTest::addColumn<uint>("saved");
        QTest::newRow("ours") << QString::fromStdString(kOurServer) << 3u << 1u << 3u;
        QTest::newRow("ours with auto-detect") << QString::fromStdString(kOurServer) << 11u << 1u << 11u;
        // Ports are free and a foreign entry may stand in between: a leading local http entry and
        // a local socks entry are enough.
        QTest::newRow("ours, socks anywhere")
            << "http=127.0.0.1:5;ftp=x:1;socks=127.0.0.1:6" << 3u << 1u << 3u;
        // Flags 1 lack the proxy bit, so there is nothing to switch off and nothing to save.
        QTest::newRow("ours but already off") << QString::fromStdString(kOurServer) << 1u << 1u << 0u;
        QTest::newRow("another program") << "proxy.corp:3128" << 3u << 3u << 0u;
        QTest::newRow("http only") << "http=127.0.0.1:1080" << 3u << 3u << 0u;
        QTest::newRow("http and https only") << "http=127.0.0.1:1080;https=127.0.0.1:1080" << 3u << 3u << 0u;
        // The same entries in another order do not count as ours: http has to come first.
        QTest::newRow("https first") << "https=127.0.0.1:1;http=127.0.0.1:1;socks=127.0.0.1:2" << 3u << 3u
                                     << 0u;
        QTest::newRow("upper case") << "HTTP=127.0.0.1:1;socks=127.0.0.1:2" << 3u << 3u << 0u;
        QTest::newRow("no server") << "" << 3u << 3u << 0u;
    }
    void switchOff() {
        QFETCH(QString, server);
        QFETCH(uint, flags);
        QFETCH(uint, flagsAfter);
        QFETCH(uint, saved);
        FakePlatform os;
        // An empty server column becomes nullopt, a connection with no server set.
        os.lan = {flags, server.isEmpty() ? std::nullopt : std::optional(server.toStdString()), kLanBypass};
        SessionEndProxy guard(os);
        guard.switchOff();
        QCOMPARE(os.lan.flags, flagsAfter);
        QCOMPARE(guard.savedFlags(), saved);
        // Server and bypass are never touched, and the notices go out only after a change.
        QCOMPARE(os.lan.server, server.isEmpty() ? std::nullopt : std::optional(server.toStdString()));
        QCOMPARE(os.lan.bypass, std::optional(kLanBypass));
        QCOMPARE(os.notifications, flags == flagsAfter ? 0 : 1);
    }

    void cancelGivesFlagsBack_data() {
        QTest::addColumn<ConnectionProxy>("meanwhile");
        QTest::addColumn<uint>("flagsAfter");
        // Only this row gets 11 back: both the server and the flags are still as switchOff() left
        // them. In the other two somebody has acted since, and their choice stays.
        QTest::newRow("untouched") << ConnectionProxy{1, kOurServer, kLanBypass} << 11u;
        QTest::newRow("server changed") << ConnectionProxy{1, "proxy.corp:3128", kLanBypass} << 1u;
        QTest::newRow("proxy switched on again") << ConnectionProxy{3, kOurServer, kLanBypass} << 3u;
    }
    void cancelGivesFlagsBack() {
        QFETCH(ConnectionProxy, meanwhile);
        QFETCH(uint, flagsAfter);
        FakePlatform os;
        os.lan = {11, kOurServer, kLanBypass};
        SessionEndProxy guard(os);
        guard.switchOff();
        QCOMPARE(os.lan.flags, 1u);
        os.lan = meanwhile;
        guard.sessionEnded(false);
        QCOMPARE(os.lan.flags, flagsAfter);
        // The saved value is dropped even when it was not written back.
        QCOMPARE(guard.savedFlags(), 0u);
        // Consumed: a second cancel changes nothing.
        os.lan.flags = 1;
        guard.sessionEnded(false);
        QCOMPARE(os.lan.flags, 1u);
    }

    void secondQueryKeepsTheFirstSavedValue() {
        FakePlatform os;
        os.lan = {11, kOurServer, kLanBypass};
        SessionEndProxy guard(os);
        guard.switchOff();
        // The second call meets flags 1. Saving those would lose the 11 that a cancel has to
        // restore.
        guard.switchOff();
        QCOMPARE(guard.savedFlags(), 11u);
        guard.sessionEnded(true);
        QCOMPARE(guard.savedFlags(), 11u);
        QCOMPARE(os.lan.flags, 1u);
        guard.sessionEnded(false);
        QCOMPARE(os.lan.flags, 11u);
    }

    void realEndSwitchesOffAgain() {
        // Someone switched the proxy back on between the query and the end.
        FakePlatform os;
        os.lan = {3, kOurServer, kLanBypass};
        SessionEndProxy guard(os);
        guard.switchOff();
        os.lan.flags = 3;
        // A real end repeats the switch-off, since the flags may have changed after the query: 3
        // goes to 1 again.
        guard.sessionEnded(true);
        QCOMPARE(os.lan.flags, 1u);
    }

    void failuresChangeNothing() {
        FakePlatform os;
        os.lan = {3, kOurServer, kLanBypass};
        SessionEndProxy guard(os);
        // When the connection cannot be read, nothing is written and nothing is saved.
        os.failOn(FakePlatform::Call::query);
        guard.switchOff();
        QCOMPARE(os.lan.flags, 3u);
        QCOMPARE(guard.savedFlags(), 0u);

        os.clearFailures();
        // A refused write leaves 3 in place, and no notice goes out for a change that did not
        // happen.
        os.failOn(FakePlatform::Call::setFlags);
        guard.switchOff();
        QCOMPARE(os.lan.flags, 3u);
        QCOMPARE(os.notifications, 0);

        os.wininetMissing = true;
        guard.sessionEnded(false);
        QCOMPARE(os.lan.flags, 3u);
    }
};

TORRELIN_TEST_MAIN(SessionEndTest)
#include "sessionend.moc"
