// The system proxy as the connection holds it, over the in-memory OS: on to the core's ports,
// moved with the core, given back at the end; a refused switch still counts as on, so the
// clean-up undoes what was half done; and a copy that stood aside leaves the proxy alone.

#include "core/engine/proxyswitch.h"

#include "support/fakeplatform.h"
#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;
using platform::FakePlatform;

namespace {

const PortPair kFirst{20808, 20809};
const PortPair kMoved{20818, 20819};

// One copy's machine-wide parts and its switch.
struct SwitchRig {
    QTemporaryDir dir;
    Storage storage{dir.path()};
    FakePlatform os;
    XrayRunner xray{QStringLiteral("/nonexistent/core"), storage, os, QStringLiteral("127.0.0.1")};
    SysProxy proxy{storage, os, os};
    InstanceClaim claim{storage, xray, proxy};
    ProxySwitch proxySwitch{proxy, claim};

    SwitchRig() { storage.ensure(); }
    bool pointsAt(PortPair ports) { return proxy.isOurs(ports.second, ports.first); }
};

} // namespace

class ProxySwitchTest : public QObject {
    Q_OBJECT

private slots:
    void onMovedAndGivenBack() {
        SwitchRig rig;
        QVERIFY(rig.claim.take());
        const platform::ConnectionProxy users = rig.os.lan;
        rig.proxySwitch.follow(kMoved); // not on yet: nothing follows
        QVERIFY(!rig.pointsAt(kMoved));

        QVERIFY(rig.proxySwitch.switchOn(kFirst, false));
        QVERIFY(rig.proxySwitch.on());
        QVERIFY(rig.pointsAt(kFirst));
        QVERIFY(rig.proxySwitch.switchOn(kFirst, false)); // already there

        rig.proxySwitch.follow(kMoved);
        QVERIFY(rig.pointsAt(kMoved));

        rig.proxySwitch.giveBack();
        QVERIFY(!rig.proxySwitch.on());
        QVERIFY(!rig.proxy.isOurs());
        QCOMPARE(rig.os.lan, users);
    }

    void refusedSwitchIsStillCleanedUp() {
        SwitchRig rig;
        QVERIFY(rig.claim.take());
        rig.os.failOn(FakePlatform::Call::set);
        rig.os.failOn(FakePlatform::Call::writeRegistry);
        QVERIFY(!rig.proxySwitch.switchOn(kFirst, false));
        QVERIFY(rig.proxySwitch.on());
        rig.os.clearFailures();
        rig.proxySwitch.giveBack();
        QVERIFY(!rig.proxySwitch.on());
    }

    void copyThatStoodAsideLeavesTheProxy() {
        SwitchRig first;
        QVERIFY(first.claim.take());
        QVERIFY(first.proxySwitch.switchOn(kFirst, false));

        // A second copy over the same data folder and the same system proxy.
        Storage storage(first.dir.path());
        XrayRunner xray(QStringLiteral("/nonexistent/core"), storage, first.os, QStringLiteral("127.0.0.1"));
        SysProxy proxy(storage, first.os, first.os);
        InstanceClaim claim(storage, xray, proxy);
        QVERIFY(!claim.take());
        claim.standAside();
        ProxySwitch second(proxy, claim);
        second.giveBack();

        QVERIFY(first.pointsAt(kFirst));
    }
};

TORRELIN_TEST_MAIN(ProxySwitchTest)
#include "proxyswitch.moc"
