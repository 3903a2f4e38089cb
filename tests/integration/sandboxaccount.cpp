// The account side of the sandbox's service, walked from the controller over the real API
// client, push bridge and updater: tariffs, a renewal paid on the sandbox's payment page (the
// payment turns paid and the subscription's expiry and traffic move), the referral link, the
// support chat with its operator and a person answering by hand, a push shown by the
// notification server on a private bus, the update on offer downloaded and verified, problem
// reports and account deletion, and the trial, by the bot's code and from the device.

#include "sandbox.h"

#include "app/controller.h"
#include "app/pushbridge.h"
#include "app/serviceadapters.h"
#include "core/service/updater.h"
#include "core/subscription/subclient.h"
#include "platform/linux/dbusnotifications.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/fakeplatform.h"
#include "support/notificationserver.h"
#include "support/testca.h"
#include "support/testmain.h"
#include "support/v2raycore.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

DeviceInfo sandboxDevice() {
    DeviceInfo info;
    info.hwid = QStringLiteral("0badc0de0badc0de0badc0de0badc0de");
    info.os = QStringLiteral("Linux");
    info.model = QStringLiteral("Sandbox");
    info.userAgent = QStringLiteral("Torrelin/sandbox (Linux)");
    return info;
}

// A browser's visit to a page of the sandbox's site: status and body.
std::pair<int, QString> visit(const QString& address, bool post) {
    const QUrl url(address);
    httplib::SSLClient client(url.host().toStdString(), url.port());
    // The stand-ins' certificate comes from the run's own authority; loopback only.
    client.enable_server_certificate_verification(false);
    const auto result = post ? client.Post(url.path().toStdString(), "", "application/x-www-form-urlencoded")
                             : client.Get(url.path().toStdString());
    return result ? std::pair{result->status, QString::fromStdString(result->body)} : std::pair{0, QString()};
}

} // namespace

class SandboxAccountTest : public QObject {
    Q_OBJECT

    QString _v2ray;

private slots:
    void initTestCase() {
        const auto v2ray = findV2ray();
        if (!v2ray) {
            QSKIP("v2ray is not installed (Debian package v2ray); the sandbox's service is skipped");
        }
        _v2ray = *v2ray;
    }

    void flows() {
        QTemporaryDir work;
        sandbox::Sandbox sb({work.filePath(QStringLiteral("service")), 0, _v2ray});
        const BuildSettings build = sb.settings();
        AppApiSettings api = AppApiSettings::fromBuild(build);
        api.siteBase = QStringLiteral("https://") + build.siteHost;
        api.caCertificates = TestCa::instance().trusted();
        SubClientSettings subSettings = SubClientSettings::fromBuild(build);
        subSettings.caCertificates = TestCa::instance().trusted();
        const SubscriptionClient subscriptions(sandboxDevice(), subSettings);

        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        NotificationServer desktop(bus.connect(QStringLiteral("desktop")));
        QVERIFY(desktop.ok());
        auto prefs = std::make_shared<UiPrefs>();
        prefs->path = work.filePath(QStringLiteral("ui.json"));
        QStringList opened;
        WindowsPush bridge(
            *prefs, [&](const QString& link) { opened << link; },
            std::make_unique<platform::DbusNotifications>(bus.connect(QStringLiteral("program"))), api);

        ScriptedEngine engine;
        engine.link = sb.link();
        engine.current.phase = VpnPhase::ready;
        AppController::Options o;
        o.service = std::make_shared<AppApiService>(sandboxDevice(), api);
        o.push = std::make_shared<PushBridgeChannel>(bridge);
        o.prefs = prefs;
        o.device = sandboxDevice();
        o.build = build;
        o.env = [](const QString&) { return QString(); };
        AppController c(engine, std::move(o));

        const std::unique_ptr<AccountApi> account = c.account().api();
        QVERIFY(account);
        inOrder([&] { _tariffs(*account); }, [&] { _renewal(*account, subscriptions, sb, build); },
                [&] { _referral(*account, build); }, [&] { _support(c, sb.service()); },
                [&] { _push(c, sb.service(), desktop, opened); }, [&] { _update(sb.service(), build, work); },
                [&] { _reportsAndDeletion(*account, subscriptions, sb); },
                [&] { _trial(c, engine, subscriptions, sb, build); });
    }

private:
    // Tariffs, with the longer terms cheaper.
    static void _tariffs(AccountApi& account) {
        const Tariffs tariffs = runTask(account.tariffs());
        QCOMPARE(tariffs.packs.size(), 3);
        QCOMPARE(tariffs.defaultPack, std::optional<qint64>(2));
        QCOMPARE(tariffs.defaultMonths, 3);
        QList<int> discounts;
        for (const TariffTerm& term : tariffs.terms) {
            discounts << term.discountPct;
        }
        QCOMPARE(discounts, (QList<int>{0, 10, 15, 25}));
    }

    // Renewal: the payment page, "Оплатить", and the payment turns paid; the next refresh of the
    // subscription shows the months added and the traffic counted anew.
    static void _renewal(AccountApi& account, const SubscriptionClient& subscriptions,
                         const sandbox::Sandbox& sb, const BuildSettings& build) {
        const SubInfo before = runTask(subscriptions.fetch(sb.link())).sub.info;
        QVERIFY(before.expire && before.download > 0);
        const QString page = runTask(account.renew(2, 3));
        QVERIFY2(page.startsWith(QStringLiteral("https://") + build.siteHost + QStringLiteral("/pay/")),
                 qPrintable(page));
        QCOMPARE(runTask(account.lastPaymentStatus()), std::optional<QString>(QStringLiteral("pending")));
        const auto [shownStatus, shown] = visit(page, false);
        QCOMPARE(shownStatus, 200);
        QVERIFY2(shown.contains(QStringLiteral("Оплатить")) && shown.contains(QStringLiteral("807.3 ₽")),
                 qPrintable(shown));
        QCOMPARE(visit(page, true).first, 200);
        QCOMPARE(runTask(account.lastPaymentStatus()), std::optional<QString>(QStringLiteral("paid")));
        const SubInfo after = runTask(subscriptions.fetch(sb.link())).sub.info;
        QVERIFY(after.expire);
        QCOMPARE(before.expire->daysTo(*after.expire), 90);
        QCOMPARE(after.download, 0);
    }

    // The referral link names the bot and the code.
    static void _referral(AccountApi& account, const BuildSettings& build) {
        const auto referral = runTask(account.referral());
        QVERIFY(referral);
        QVERIFY(referral->code.startsWith(QStringLiteral("REF-")));
        QCOMPARE(referral->link, QStringLiteral("https://t.me/") + build.botHandle +
                                     QStringLiteral("?start=") + referral->code);
    }

    // Support: the operator answers a moment later; a person answers by hand.
    static void _support(AppController& c, sandbox::Service& service) {
        QCOMPARE(runTask(c.support().send(QStringLiteral("Не подключается в метро"))), std::nullopt);
        QVERIFY(!c.support().messages().isEmpty() && c.support().messages().last().fromUser);
        QVERIFY(QTest::qWaitFor(
            [&] {
                runTask(c.support().check());
                return !c.support().messages().last().fromUser;
            },
            30000));
        QVERIFY(c.support().messages().last().text.contains(QStringLiteral("Не подключается в метро")));
        service.say(QStringLiteral("Включите «Сложную сеть» в настройках"));
        runTask(c.support().check());
        QCOMPARE(c.support().messages().last().text, QStringLiteral("Включите «Сложную сеть» в настройках"));
        QVERIFY(c.support().unread());
    }

    // Push: queued at the service, shown by the desktop at the next poll; the click opens the
    // item's deep link.
    static void _push(AppController& c, sandbox::Service& service, NotificationServer& desktop,
                      const QStringList& opened) {
        QVERIFY(service.push(QStringLiteral("promo"), QStringLiteral("Скидка 25% на год"),
                             QStringLiteral("torrelin://open?to=renew")));
        c.notifications().configure();
        QTRY_COMPARE_WITH_TIMEOUT(desktop.received().size(), 1, 20000);
        QCOMPARE(desktop.received().first().summary, QStringLiteral("Скидка для вас"));
        QCOMPARE(desktop.received().first().body, QStringLiteral("Скидка 25% на год"));
        desktop.invoke(desktop.received().first().id);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
        QVERIFY2(opened.first().startsWith(QStringLiteral("torrelin://open?to=renew&msg=")),
                 qPrintable(opened.first()));
    }

    // The update: none, then one on offer whose installer is exactly what the manifest says.
    static void _update(sandbox::Service& service, const BuildSettings& build, const QTemporaryDir& work) {
        platform::FakePlatform os;
        UpdaterSettings updates = UpdaterSettings::fromBuild(build, work.filePath(QStringLiteral("updates")));
        updates.caCertificates = TestCa::instance().trusted();
        Updater updater(os, updates);
        QCOMPARE(runTask(updater.check(), 60s), std::nullopt);
        service.setUpdate(sandbox::UpdateOffer::mandatory);
        const auto offer = runTask(updater.check(), 60s);
        QVERIFY(offer);
        QCOMPARE(offer->version, service.offeredVersion());
        QVERIFY(offer->mandatory);
        const auto [installer, failed] = runTask(updater.download(*offer), 60s);
        QVERIFY2(installer, qPrintable(failed.value_or(QString())));
        QFile file(*installer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()),
            service.installerSha256());
    }

    // Problem reports are kept and listed; a deleted account's subscription says so.
    static void _reportsAndDeletion(AccountApi& account, const SubscriptionClient& subscriptions,
                                    sandbox::Sandbox& sb) {
        QVERIFY(runTask(account.report(Json{{"kind", "low_speed"}, {"title", "медленно вечером"}})));
        QCOMPARE(sb.service().reports(), QStringList{QStringLiteral("low_speed · медленно вечером")});
        QCOMPARE(runTask(account.deleteAccount()), QStringLiteral("deleted"));
        QCOMPARE(runTask(subscriptions.fetch(sb.link())).sub.notice, std::optional(NoticeKind::deleted));
    }

    // The trial: by the bot's code, a subscription with the trial's limits; from the device,
    // once, and the program signs in with it.
    static void _trial(AppController& c, const ScriptedEngine& engine,
                       const SubscriptionClient& subscriptions, const sandbox::Sandbox& sb,
                       const BuildSettings& build) {
        const QString trialUrl = runTask(subscriptions.resolveCode(sb.trialCode()));
        const SubInfo trial = runTask(subscriptions.fetch(trialUrl)).sub.info;
        QCOMPARE(trial.plan, std::optional<QString>(QStringLiteral("trial")));
        QCOMPARE(trial.daysLeft(), 3);
        QCOMPARE(runTask(c.account().registerTrial(QString())), std::nullopt);
        QVERIFY2(engine.calls.last().startsWith(QStringLiteral("login https://") + build.siteHost +
                                                QStringLiteral("/sub/")),
                 qPrintable(engine.calls.join(u'\n')));
        const std::optional<QString> again = runTask(c.account().registerTrial(QString()));
        QVERIFY(again && again->contains(QStringLiteral("уже есть аккаунт")));
    }
};

TORRELIN_TEST_MAIN(SandboxAccountTest)
#include "sandboxaccount.moc"
