// This copy's claim on the machine-wide things: when it may switch off a system proxy, the logon
// command that repairs one, and two copies over one data folder, where only the lock holder is
// sole and the other's proxy state stays untouched.

#include "core/engine/instanceclaim.h"

#include "support/fakeplatform.h"
#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;
using platform::FakePlatform;

namespace {

// One copy of the engine's machine-wide parts over a shared data folder.
struct Copy {
    Storage storage;
    FakePlatform os;
    XrayRunner xray;
    SysProxy proxy;
    InstanceClaim claim;

    explicit Copy(const QString& dir)
        : storage(dir), xray(QStringLiteral("/nonexistent/core"), storage, os, QStringLiteral("127.0.0.1")),
          proxy(storage, os, os), claim(storage, xray, proxy) {}
};

} // namespace

class InstanceClaimTest : public QObject {
    Q_OBJECT

private slots:
    void mayRestoreProxy_data() {
        QTest::addColumn<bool>("proxyOn");
        QTest::addColumn<bool>("sole");
        QTest::addColumn<bool>("savedState");
        QTest::addColumn<bool>("may");
        QTest::newRow("switched on in this run") << true << false << false << true;
        QTest::newRow("a crash's saved state, alone") << false << true << true << true;
        QTest::newRow("a saved state another copy keeps") << false << false << true << false;
        QTest::newRow("nothing to restore") << false << true << false << false;
    }
    void mayRestoreProxy() {
        QFETCH(bool, proxyOn);
        QFETCH(bool, sole);
        QFETCH(bool, savedState);
        QFETCH(bool, may);
        QCOMPARE(torrelin::mayRestoreProxy(proxyOn, sole, savedState), may);
    }

    void logonCommand_data() {
        QTest::addColumn<bool>("startWithWindows");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("command"); // empty: none
        QTest::newRow("shipped, Linux name")
            << false << QStringLiteral("/opt/torrelin/torrelin")
            << QStringLiteral("\"") + QDir::toNativeSeparators(QStringLiteral("/opt/torrelin/torrelin")) +
                   QStringLiteral("\" --minimized");
        QTest::newRow("shipped, Windows name, any case")
            << false << QStringLiteral("C:/Program Files/Torrelin/Torrelin.EXE")
            << QStringLiteral("\"") +
                   QDir::toNativeSeparators(QStringLiteral("C:/Program Files/Torrelin/Torrelin.EXE")) +
                   QStringLiteral("\" --minimized");
        QTest::newRow("autostart starts it anyway")
            << true << QStringLiteral("/opt/torrelin/torrelin") << QString();
        QTest::newRow("a test host") << false << QStringLiteral("/build/tests/tests_unit") << QString();
        QTest::newRow("a look-alike name") << false << QStringLiteral("/tmp/torrelin-old") << QString();
    }
    void logonCommand() {
        QFETCH(bool, startWithWindows);
        QFETCH(QString, exe);
        QFETCH(QString, command);
        QCOMPARE(torrelin::logonCommand(startWithWindows, exe),
                 command.isEmpty() ? std::nullopt : std::optional<QString>(command));
    }

    void secondCopyStandsAside() {
        QTemporaryDir dir;
        Copy first(dir.path());
        Copy second(dir.path());
        QVERIFY(first.claim.take());
        QVERIFY(first.claim.sole());
        QVERIFY(!second.claim.take());
        second.claim.standAside();
        QVERIFY(!second.claim.sole());

        // A saved proxy state is the lock holder's to restore, never the other copy's.
        QVERIFY(first.storage.writeJson(QString::fromLatin1(SysProxy::kStateFile), Json::object()));
        QVERIFY(first.claim.mayRestoreProxy(false));
        QVERIFY(!second.claim.mayRestoreProxy(false));
        QVERIFY(second.claim.mayRestoreProxy(true)); // one it switched on itself is its own

        // Once the first copy lets go, the second takes over.
        first.claim.release();
        QVERIFY(second.claim.take());
        QVERIFY(second.claim.sole());
        QVERIFY(second.claim.mayRestoreProxy(false));
    }
};

TORRELIN_TEST_MAIN(InstanceClaimTest)
#include "instanceclaim.moc"
