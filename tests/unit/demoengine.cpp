/*
 * Checks the engine that plays the program's states from a script, with no network and no real
 * core. A scenario word is parsed into a phase, a screen, an error kind and an offer, and the
 * scenario then makes an engine that starts there. The tests call the engine's operations as tasks
 * and read the result from `state()` and from the `changed` signals gathered by a spy. An engine
 * made with `false` runs its script to the end within the call, while one made with `true` waits
 * on timers between steps. A fixed clock makes the times in the states exact.
 */
#include "app/demoengine.h"
#include "core/base/async.h"
#include "core/service/updater.h"

#include "support/async.h"
#include "support/testmain.h"

#include <QSignalSpy>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// Allocations made on this thread while the object lives are left out of the leak report. It is a
// named local, so it acts until the end of the block where the macro stands; in builds without the
// address sanitizer the macro expands to nothing.
#define TORRELIN_LEAK_CHECK_OFF __lsan::ScopedDisabler leakCheckOff
#endif
#endif
#ifndef TORRELIN_LEAK_CHECK_OFF
#define TORRELIN_LEAK_CHECK_OFF
#endif

using namespace torrelin;
using namespace std::chrono_literals;

// Registers the type for the `update` column of the scenario table, which is stored and fetched
// through the metatype system.
Q_DECLARE_METATYPE(std::optional<torrelin::UpdateInfo>)

namespace {

// The engine's clock is pinned to this moment, so a time in a state can be compared exactly, for
// instance "three minutes ago" as kDemoNow minus 180 seconds.
const QDateTime kDemoNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0));

// Options not set here keep their defaults. A test changes the returned copy before making its
// engine, for example to add a notice, an offer or shorter pauses.
DemoEngine::Options at(VpnPhase phase) {
    DemoEngine::Options o;
    o.phase = phase;
    o.build = BuildSettings::defaults();
    o.now = [] { return kDemoNow; };
    return o;
}

// Pauses of 1 ms still go through the event loop, so an animated engine keeps its real order of
// timers and states while the test stays short.
DemoTiming quick() {
    DemoTiming t;
    t.login = t.refresh = t.checkUpdate = t.diagnose = t.speed = t.installStep = 1ms;
    t.connectNetwork = t.connectRoute = t.connectSpeed = 1ms;
    return t;
}

// The spy keeps a copy of the argument of each signal, so the list shows the states as they were
// when published, oldest first, not the engine's present state.
QList<ConnState> published(const QSignalSpy& spy) {
    QList<ConnState> out;
    for (const auto& args : spy) {
        out.append(args.at(0).value<ConnState>());
    }
    return out;
}

} // namespace

class DemoEngineTest : public QObject {
    Q_OBJECT

private slots:
    // Both offers name a release after the build's, whatever the build's version.
    void offersAreNewerThanTheBuild_data() {
        QTest::addColumn<QString>("build");
        QTest::newRow("program") << BuildSettings::defaults().appVersion;
        QTest::newRow("two digits") << QStringLiteral("0.3.15");
        // The numbers must be compared part by part: as plain text "1.2.10" would sort before
        // "1.2.9", and an offer of that kind would look older than the build.
        QTest::newRow("patch 9") << QStringLiteral("1.2.9");
        QTest::newRow("major only") << QStringLiteral("2");
    }
    void offersAreNewerThanTheBuild() {
        QFETCH(QString, build);
        BuildSettings settings = BuildSettings::defaults();
        settings.appVersion = build;
        // Both offers are derived from the same settings the build number was put in, so the check
        // follows whatever version the row gives.
        for (const UpdateInfo& offer : {DemoScenario::offerA(settings), DemoScenario::offerB(settings)}) {
            QVERIFY2(Updater::compareVersions(offer.version, build) > 0, qPrintable(offer.version));
        }
    }

    void scenarioTable_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<std::optional<QString>>("notice");
        QTest::addColumn<std::optional<UpdateInfo>>("update");
        QTest::addColumn<std::optional<double>>("progress");
        QTest::addColumn<bool>("free");

        const std::optional<QString> none;
        const std::optional<UpdateInfo> noUpdate;
        const std::optional<double> noProgress;
        const auto a = std::optional(DemoScenario::offerA(BuildSettings::defaults()));
        const auto b = std::optional(DemoScenario::offerB(BuildSettings::defaults()));
        const QString home = QStringLiteral("home");
        // Fills the first four columns and hands back the row, so the caller must stream the other
        // four in the order they were added: notice, update, progress, free. The scenario word
        // doubles as the row's name.
        auto row = [&](const char* value, VpnPhase phase, QString screen = QStringLiteral("home"),
                       ErrorKind kind = ErrorKind::generic) -> QTestData& {
            return QTest::newRow(value) << QString::fromUtf8(value) << phase << screen << kind;
        };
        row("captive", VpnPhase::error, home, ErrorKind::captive) << none << noUpdate << noProgress << false;
        row("offline", VpnPhase::error, home, ErrorKind::offline) << none << noUpdate << noProgress << false;
        row("alldown", VpnPhase::error, home, ErrorKind::allDown) << none << noUpdate << noProgress << false;
        row("coreerror", VpnPhase::error, home, ErrorKind::core) << none << noUpdate << noProgress << false;
        row("notice", VpnPhase::protected_)
            << std::optional(QStringLiteral("Германия не отвечает — подключили Нидерланды")) << noUpdate
            << noProgress << false;
        row("update", VpnPhase::ready) << none << a << noProgress << false;
        // Same offer as "update", with the progress frozen at 0.42 so that a half-done install can
        // be shown standing still.
        row("updating", VpnPhase::ready) << none << a << std::optional(0.42) << false;
        row("mandatory", VpnPhase::ready) << none << b << noProgress << false;
        row("connecting", VpnPhase::connecting) << none << noUpdate << noProgress << false;
        row("protected", VpnPhase::protected_) << none << noUpdate << noProgress << false;
        row("bypass", VpnPhase::bypass) << none << noUpdate << noProgress << false;
        row("error", VpnPhase::error) << none << noUpdate << noProgress << false;
        row("expired", VpnPhase::expired) << none << noUpdate << noProgress << false;
        row("deleted", VpnPhase::deleted) << none << noUpdate << noProgress << false;
        row("keyreset", VpnPhase::keyReset) << none << noUpdate << noProgress << false;
        // Case and outer blanks do not matter, so this is the same as "keyreset". The "key reset"
        // row at the end shows that a blank inside the word is not removed.
        row(" KeyReset ", VpnPhase::keyReset) << none << noUpdate << noProgress << false;
        row("trialused", VpnPhase::trialUsed) << none << noUpdate << noProgress << false;
        row("devicelimit", VpnPhase::deviceLimit) << none << noUpdate << noProgress << false;
        row("freeover", VpnPhase::freeOver) << none << noUpdate << noProgress << false;
        // "free" is a plan and not a phase: the engine is simply ready, and only the last column
        // sets it apart from the fallback rows.
        row("free", VpnPhase::ready) << none << noUpdate << noProgress << true;
        row("onboard", VpnPhase::noAccount) << none << noUpdate << noProgress << false;
        // A word that names a screen also sets the phase to protected, so the screen is shown over
        // a working connection.
        for (const char* screen : {"split", "subs", "help", "diag", "settings", "country"}) {
            row(screen, VpnPhase::protected_, QString::fromUtf8(screen))
                << none << noUpdate << noProgress << false;
        }
        row("SETTINGS\t", VpnPhase::protected_, QStringLiteral("settings"))
            << none << noUpdate << noProgress << false;
        // An unknown word is not an error. It gives the ready phase on the home screen, as does an
        // empty one.
        row("nonsense", VpnPhase::ready) << none << noUpdate << noProgress << false;
        row("", VpnPhase::ready) << none << noUpdate << noProgress << false;
        row("key reset", VpnPhase::ready) << none << noUpdate << noProgress << false;
    }

    void scenarioTable() {
        QFETCH(QString, value);
        QFETCH(VpnPhase, phase);
        QFETCH(QString, screen);
        QFETCH(ErrorKind, kind);
        QFETCH(std::optional<QString>, notice);
        QFETCH(std::optional<UpdateInfo>, update);
        QFETCH(std::optional<double>, progress);
        QFETCH(bool, free);

        // The scenario is checked twice: first the parsed fields, then the state of the engine
        // made from them, since a field could be parsed well and still be lost on the way to the
        // engine.
        const auto scenario = DemoScenario::parse(value, BuildSettings::defaults());
        QCOMPARE(scenario.phase, phase);
        QCOMPARE(scenario.screen, screen);
        QCOMPARE(scenario.errorKind, kind);
        QCOMPARE(scenario.notice, notice);
        QCOMPARE(scenario.update, update);
        QCOMPARE(scenario.updateProgress, progress);
        QCOMPARE(scenario.free, free);

        // The engine the scenario makes starts in what it names.
        const auto engine = scenario.createEngine(BuildSettings::defaults());
        QVERIFY(engine->animated());
        const ConnState s = engine->state();
        QCOMPARE(s.phase, phase);
        // The state carries the scenario's error kind only in the error phase; in the others it is
        // the generic one.
        QCOMPARE(s.errorKind, phase == VpnPhase::error ? kind : ErrorKind::generic);
        QCOMPARE(s.notice, notice);
        QCOMPARE(s.update, update);
        QCOMPARE(s.updateProgress, progress);
        // Account details are there in each phase of the table but `noAccount`, where the optional
        // is empty and must not be read.
        QCOMPARE(s.info.has_value(), phase != VpnPhase::noAccount);
        if (s.info) {
            // Two roads lead to a free plan: the scenario's `free` flag with a ready engine, or
            // the `freeOver` phase, whose row has the flag off.
            QCOMPARE(s.info->isFree(), free || phase == VpnPhase::freeOver);
        }
        // Sample sites are put in the settings for the split screen alone, so the other scenarios
        // start with an empty list.
        QCOMPARE(engine->settings().directDomains.isEmpty(), screen != u"split");
    }

    void scenarioScreens_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<AppTab>("tab");
        QTest::addColumn<QList<AppPage>>("pages");
        QTest::newRow("split") << "split" << AppTab::split << QList<AppPage>{};
        QTest::newRow("subs") << "subs" << AppTab::subs << QList<AppPage>{};
        QTest::newRow("help") << "help" << AppTab::help << QList<AppPage>{};
        QTest::newRow("diag") << "diag" << AppTab::home << QList<AppPage>{AppPage::diag};
        QTest::newRow("settings") << "settings" << AppTab::home << QList<AppPage>{AppPage::settings};
        // Pages are listed from the bottom up: the country page is opened from settings, so both
        // are given, over the home tab.
        QTest::newRow("country") << "country" << AppTab::home
                                 << QList<AppPage>{AppPage::settings, AppPage::country};
        QTest::newRow("error") << "error" << AppTab::home << QList<AppPage>{};
    }

    void scenarioScreens() {
        QFETCH(QString, value);
        QFETCH(AppTab, tab);
        QFETCH(QList<AppPage>, pages);
        const auto scenario = DemoScenario::parse(value, BuildSettings::defaults());
        QCOMPARE(scenario.tab(), tab);
        QCOMPARE(scenario.pages(), pages);
    }

    void splitScenarioHasSampleSitesOneOfThemPunycode() {
        // The engine is a temporary that dies at the end of this statement; `sites` is a copy of
        // the list and stays usable.
        const auto sites = DemoScenario::parse(QStringLiteral("split"), BuildSettings::defaults())
                               .createEngine(BuildSettings::defaults())
                               ->settings()
                               .directDomains;
        QCOMPARE(sites.size(), 3);
        QCOMPARE(
            std::count_if(sites.begin(), sites.end(), [](const QString& s) { return s.contains("xn--"); }),
            1);
    }

    void statesPerPhase() {
        DemoEngine plain(false, at(VpnPhase::protected_));
        ConnState s = plain.state();
        QCOMPARE(s.route, QStringLiteral("Германия"));
        QCOMPARE(s.countryCode, QStringLiteral("DE"));
        QCOMPARE(s.mode, RouteMode::europe);
        // 2537 seconds are 42 minutes 17 seconds, so the connection began at 11:17:43 by the fixed
        // clock.
        QCOMPARE(s.since, kDemoNow.addSecs(-2537));
        QCOMPARE(s.downMbps, 48.0);
        QCOMPARE(s.speedAt, kDemoNow.addSecs(-180));
        QCOMPARE(s.info->title, QStringLiteral("Все устройства"));
        // Noon plus 27 days and 3 hours is 15:00 on 6 April 2026. The paid plan has a total of 0,
        // where the free plan further down has 5 GiB.
        QCOMPARE(s.info->expire, kDemoNow.addDays(27).addSecs(3 * 3600));
        QCOMPARE(s.info->total, 0);
        QVERIFY(!s.info->isFree());

        auto o = at(VpnPhase::protected_);
        // A notice also changes the route: the same protected phase now shows the Netherlands
        // instead of Germany, in line with a notice about a switched country.
        o.notice = QStringLiteral("n");
        s = DemoEngine(false, o).state();
        QCOMPARE(s.route, QStringLiteral("Нидерланды"));
        QCOMPARE(s.countryCode, QStringLiteral("NL"));
        QCOMPARE(s.notice, QStringLiteral("n"));

        // A notice shows only while connected.
        o.phase = VpnPhase::ready;
        QCOMPARE(DemoEngine(false, o).state().notice, std::nullopt);

        s = DemoEngine(false, at(VpnPhase::bypass)).state();
        QCOMPARE(s.route, QStringLiteral("Сложная сеть · канал 2"));
        QCOMPARE(s.mode, RouteMode::bypass);
        // 725 seconds are 12 minutes 5 seconds. The bypass phase has its own start time, speed and
        // route name, not those of the protected phase.
        QCOMPARE(s.since, kDemoNow.addSecs(-725));
        QCOMPARE(s.downMbps, 21.0);

        s = DemoEngine(false, at(VpnPhase::expired)).state();
        QVERIFY(s.info->isExpired(kDemoNow));
        QCOMPARE(s.info->expire, kDemoNow.addDays(-2));

        s = DemoEngine(false, at(VpnPhase::freeOver)).state();
        QCOMPARE(s.info->title, QStringLiteral("Бесплатный тариф"));
        // The LL suffix makes the product 64-bit: 5 GiB is 5368709120, more than a 32-bit int can
        // hold. The download below is 1.8 GiB, 1932735283.2 bytes cut to a whole number.
        QCOMPARE(s.info->total, 5LL * 1024 * 1024 * 1024);
        QCOMPARE(s.info->download, 1932735283);
        QCOMPARE(s.info->expire, kDemoNow.addDays(12));

        s = DemoEngine(false, at(VpnPhase::trialUsed)).state();
        // In these two phases `errorText` carries a handle and not a sentence: a masked account
        // for a used trial, and the bot's handle for a reset key.
        QCOMPARE(s.errorText, QStringLiteral("@to***"));
        s = DemoEngine(false, at(VpnPhase::keyReset)).state();
        QCOMPARE(s.errorText, BuildSettings::defaults().botHandle);
        QCOMPARE(s.info->bot, BuildSettings::defaults().botHandle);

        s = DemoEngine(false, at(VpnPhase::noAccount)).state();
        QVERIFY(!s.info);
        QCOMPARE(s.network, QStringLiteral("Сеть"));
    }

    // Only the start of each text is compared, so the rest can be reworded freely; the title and
    // the network label must match in full.
    void errorTexts_data() {
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("textStart");
        QTest::addColumn<QString>("network");
        QTest::newRow("generic") << ErrorKind::generic << "Не удалось подключиться"
                                 << "Похоже, пропал интернет."
                                 << "Wi-Fi";
        // The one row with another network label: without a network there is no Wi-Fi name to
        // show.
        QTest::newRow("offline") << ErrorKind::offline << "Нет интернета"
                                 << "Проверьте Wi-Fi или кабель"
                                 << "Нет сети";
        QTest::newRow("captive") << ErrorKind::captive << "Wi-Fi просит войти"
                                 << "Откройте страницу входа сети"
                                 << "Wi-Fi";
        QTest::newRow("core") << ErrorKind::core << "VPN не запускается"
                              << "Windows не даёт запустить core\\xray.exe — обычно"
                              << "Wi-Fi";
        QTest::newRow("allDown") << ErrorKind::allDown << "Не удалось подключиться"
                                 << "Все маршруты сейчас недоступны."
                                 << "Wi-Fi";
    }

    void errorTexts() {
        QFETCH(ErrorKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, textStart);
        QFETCH(QString, network);
        auto o = at(VpnPhase::error);
        o.errorKind = kind;
        const auto s = DemoEngine(false, o).state();
        QCOMPARE(s.errorKind, kind);
        QCOMPARE(s.errorTitle, title);
        QVERIFY2(s.errorText->startsWith(textStart), qPrintable(*s.errorText));
        QCOMPARE(s.network, network);
    }

    void immediateConnectPublishesTheWholeScriptAtOnce() {
        // Starting from an offline error gives the engine a special error kind, which the connect
        // has to clear; the last check of this test depends on it.
        auto o = at(VpnPhase::error);
        o.errorKind = ErrorKind::offline;
        DemoEngine engine(false, o);
        QSignalSpy spy(&engine, &VpnEngineApi::changed);
        test::runTask(engine.connect());
        const auto states = published(spy);
        // Three connecting states and the protected one. They were published inside the call, so
        // no event loop has to run between them.
        QCOMPARE(states.size(), 4);
        QCOMPARE(states[0].phase, VpnPhase::connecting);
        QCOMPARE(states[0].steps.first().title, QStringLiteral("Проверяем сеть"));
        QCOMPARE(states[0].steps.first().state, StepState::running);
        QCOMPARE(states[1].steps.at(1).title, QStringLiteral("Связь не глушат — идём в Европу"));
        QCOMPARE(states[2].steps, DemoEngine::defaultConnectingSteps());
        QCOMPARE(states[3].phase, VpnPhase::protected_);
        QCOMPARE(states[3].since, kDemoNow);
        QCOMPARE(states[3].speedAt, kDemoNow);
        QCOMPARE(engine.state().phase, VpnPhase::protected_);
        // The log gets one line for each published state: the time in ISO form with milliseconds,
        // a blank, then the phase's word.
        QCOMPARE(engine.eventLog().size(), 4);
        QCOMPARE(engine.eventLog().last(),
                 kDemoNow.toString(Qt::ISODateWithMs) + QStringLiteral(" protected"));

        // A connect resets the error kind: a later error is a plain one.
        test::runTask(engine.disconnect());
        QCOMPARE(engine.stateFor(VpnPhase::error).errorKind, ErrorKind::generic);
    }

    void toggleDuringTheAnimatedScriptStopsIt() {
        auto o = at(VpnPhase::ready);
        o.timing = quick();
        DemoEngine engine(true, o);
        QSignalSpy spy(&engine, &VpnEngineApi::changed);
        // The animated connect returns after its first state. One timer is then pending, because
        // the script arms its next pause only when the present one is over.
        test::runTask(engine.toggle());
        QCOMPARE(engine.state().phase, VpnPhase::connecting);
        QCOMPARE(engine.pendingTimers(), 1);
        // A toggle while connecting means stop: it drops the pending timer and goes back to ready.
        // A timer left behind would later publish a connecting or protected state over it.
        test::runTask(engine.toggle());
        QCOMPARE(engine.state().phase, VpnPhase::ready);
        QCOMPARE(engine.pendingTimers(), 0);
        const int count = spy.count();
        // Past the whole script's pauses: nothing more arrives.
        test::passTimersDueWithin(o.timing.connectNetwork + o.timing.connectRoute + o.timing.connectSpeed);
        QCOMPARE(spy.count(), count);
        QCOMPARE(engine.state().phase, VpnPhase::ready);
    }

    void animatedConnectEndsProtected() {
        auto o = at(VpnPhase::ready);
        o.timing = quick();
        DemoEngine engine(true, o);
        QSignalSpy spy(&engine, &VpnEngineApi::changed);
        test::runTask(engine.connect());
        // Only the first state is out when the call returns. The other three arrive while
        // QTRY_COMPARE runs the event loop, which makes four, as many as without animation.
        QCOMPARE(spy.count(), 1);
        QTRY_COMPARE(engine.state().phase, VpnPhase::protected_);
        QCOMPARE(spy.count(), 4);
    }

    // Toggle connects from rest or error and disconnects from a connected or connecting phase.
    // Without a usable account it changes nothing.
    void toggleByPhase_data() {
        QTest::addColumn<VpnPhase>("from");
        QTest::addColumn<VpnPhase>("to");
        QTest::newRow("ready") << VpnPhase::ready << VpnPhase::protected_;
        QTest::newRow("error") << VpnPhase::error << VpnPhase::protected_;
        QTest::newRow("protected") << VpnPhase::protected_ << VpnPhase::ready;
        QTest::newRow("bypass") << VpnPhase::bypass << VpnPhase::ready;
        QTest::newRow("connecting") << VpnPhase::connecting << VpnPhase::ready;
        QTest::newRow("noAccount") << VpnPhase::noAccount << VpnPhase::noAccount;
        QTest::newRow("expired") << VpnPhase::expired << VpnPhase::expired;
        QTest::newRow("keyReset") << VpnPhase::keyReset << VpnPhase::keyReset;
    }

    void toggleByPhase() {
        QFETCH(VpnPhase, from);
        QFETCH(VpnPhase, to);
        DemoEngine engine(false, at(from));
        test::runTask(engine.toggle());
        QCOMPARE(engine.state().phase, to);
    }

    void loginLogoutAndAccount() {
        DemoEngine engine(false, at(VpnPhase::noAccount));
        QVERIFY(!engine.hasAccount());
        // The returned text is the reason for a refusal, and an empty optional means success.
        // Outer blanks do not count: "abc12" has five characters and is refused, while "abc123"
        // with six is taken.
        QCOMPARE(test::runTask(engine.login(QStringLiteral("  abc12 "))),
                 QStringLiteral("Не похоже на ссылку или код. Скопируйте ссылку-подписку в боте целиком."));
        QCOMPARE(engine.state().phase, VpnPhase::noAccount);
        QCOMPARE(test::runTask(engine.login(QStringLiteral("abc123"))), std::nullopt);
        QCOMPARE(engine.state().phase, VpnPhase::ready);
        QVERIFY(engine.hasAccount());
        // Logging out also removes the account details, so the state's `info` is empty again.
        test::runTask(engine.logout());
        QCOMPARE(engine.state().phase, VpnPhase::noAccount);
        QVERIFY(!engine.state().info);
    }

    void liveSpeedOnlyWhileConnected() {
        QCOMPARE(DemoEngine(false, at(VpnPhase::ready)).liveSpeed(), std::nullopt);
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        QCOMPARE(DemoEngine(false, at(VpnPhase::bypass)).liveSpeed(), (LiveSpeed{2.3, 0.4}));
        DemoEngine engine(false);
        QCOMPARE(engine.countries().size(), 6);
        QCOMPARE(engine.countries().first(),
                 (CountryOption{QStringLiteral("Германия"), QStringLiteral("DE")}));
        QCOMPARE(engine.subUrl(), std::nullopt);
        QCOMPARE(engine.tunnelPort(), std::nullopt);
        QCOMPARE(engine.logDir(), QStringLiteral("."));
    }

    void measureSpeed() {
        DemoEngine idle(false, at(VpnPhase::ready));
        QSignalSpy idleSpy(&idle, &VpnEngineApi::changed);
        test::runTask(idle.measureSpeed());
        // Without a connection there is nothing to measure, so the request ends without publishing
        // a state.
        QCOMPARE(idleSpy.count(), 0);

        auto o = at(VpnPhase::protected_);
        o.timing = quick();
        DemoEngine engine(true, o);
        QSignalSpy spy(&engine, &VpnEngineApi::changed);
        test::runTask(engine.measureSpeed());
        // The animated measurement returns while still busy. One state marks the start and one the
        // result, so the repeated request must leave the count at 1 and the end brings it to 2.
        QVERIFY(engine.state().speedBusy);
        // A second request while one runs starts nothing.
        test::runTask(engine.measureSpeed());
        QCOMPARE(spy.count(), 1);
        QTRY_VERIFY(!engine.state().speedBusy);
        QCOMPARE(engine.state().downMbps, 52.0);
        QCOMPARE(engine.state().speedAt, kDemoNow);
        QCOMPARE(spy.count(), 2);
    }

    void installUpdate() {
        DemoEngine none(true, at(VpnPhase::ready));
        QSignalSpy noneSpy(&none, &VpnEngineApi::changed);
        // With no offer the answer is a text at once, and no progress is published.
        QCOMPARE(test::runTask(none.installUpdate()), QStringLiteral("Обновлений нет"));
        QCOMPARE(noneSpy.count(), 0);

        auto o = at(VpnPhase::ready);
        o.update = DemoScenario::offerA(BuildSettings::defaults());
        // A frozen progress to start with, so the test can tell that the install replaces it and
        // that it does not return afterwards.
        o.updateProgress = 0.42;
        o.timing = quick();
        DemoEngine engine(true, o);
        QSignalSpy spy(&engine, &VpnEngineApi::changed);
        QCOMPARE(test::runTask(engine.installUpdate()),
                 QStringLiteral("Демо-режим: обновление не устанавливается"));
        const auto states = published(spy);
        // Eleven progress steps from 0.0 to 1.0, then one state that clears the progress and keeps
        // the offer, since nothing was installed.
        QCOMPARE(states.size(), 12);
        for (int i = 0; i <= 10; ++i) {
            // An optional is compared with plain equality, without the tolerance QCOMPARE gives
            // two doubles. The engine's value must be the very same double: 3 / 10.0 passes, while
            // 3 * 0.1 gives 0.30000000000000004 and would not.
            QCOMPARE(states[i].updateProgress, i / 10.0);
        }
        QCOMPARE(states.last().updateProgress, std::nullopt);
        QCOMPARE(states.last().update, DemoScenario::offerA(BuildSettings::defaults()));
        // The scenario's frozen progress does not come back with the next state.
        test::runTask(engine.disconnect());
        QCOMPARE(engine.state().updateProgress, std::nullopt);
        // Asking again finds the same offer.
        QCOMPARE(test::runTask(engine.checkUpdate()), DemoScenario::offerA(BuildSettings::defaults()));
        QCOMPARE(test::runTask(engine.checkUpdate()), DemoScenario::offerA(BuildSettings::defaults()));
    }

    void diagnoseAndReport() {
        DemoEngine ok(false, at(VpnPhase::protected_));
        QCOMPARE(test::runTask(ok.diagnose()), DemoEngine::normalDiagnostics());
        DemoEngine failing(false, at(VpnPhase::error));
        const auto steps = test::runTask(failing.diagnose());
        QCOMPARE(steps, DemoEngine::errorDiagnostics());
        QCOMPARE(steps.size(), 5);
        QVERIFY(!steps.first().ok);

        DemoEngine engine(false, at(VpnPhase::ready));
        // Enough connects to overfill the report: with four lines logged by each, 30 of them make
        // 120.
        for (int i = 0; i < 30; ++i) {
            test::runTask(engine.connect());
        }
        const QStringList lines = engine.reportText().split(u'\n');
        QCOMPARE(lines.at(0), QStringLiteral("Torrelin (демо)"));
        QCOMPARE(lines.at(1), QStringLiteral("Состояние: protected"));
        QCOMPARE(lines.at(2), QStringLiteral("Маршрут: Германия"));
        // Three heading lines, then only the last 50 of the log. Of 120 lines the first 70 fall
        // away; 70 is 17 whole connects and two lines, so the first one kept is a third, still
        // connecting state.
        QCOMPARE(lines.size(), 3 + 50);
        QCOMPARE(lines.at(3), kDemoNow.toString(Qt::ISODateWithMs) + QStringLiteral(" connecting"));
        test::runTask(engine.disconnect());
        // After the disconnect the state has no route, and the report puts a dash in its place.
        QCOMPARE(engine.reportText().split(u'\n').at(2), QStringLiteral("Маршрут: —"));
    }

    void shutdownClosesTheStream() {
        auto o = at(VpnPhase::ready);
        o.timing = quick();
        DemoEngine engine(true, o);
        QSignalSpy spy(&engine, &VpnEngineApi::changed);
        test::runTask(engine.connect());
        test::runTask(engine.shutdown());
        QCOMPARE(engine.pendingTimers(), 0);
        test::runTask(engine.disconnect());
        // The one signal is the first connecting state. Shutdown drops the script's timer, and the
        // disconnect after it no longer publishes.
        QCOMPARE(spy.count(), 1);
    }

    // An engine destroyed during one of its scripted pauses (a window closed mid-sign-in or
    // mid-install) leaves the waiting task suspended instead of resuming it into freed memory.
    void destroyedDuringAPause_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sign-in") << QStringLiteral("login");
        QTest::newRow("update install") << QStringLiteral("install");
    }
    void destroyedDuringAPause() {
        QFETCH(QString, operation);
        auto o = at(VpnPhase::noAccount);
        o.timing = quick();
        // Longer than the other pauses, so the engine is destroyed while the task still waits in
        // this one.
        o.timing.login = o.timing.installStep = 20ms;
        o.update = DemoScenario::offerA(BuildSettings::defaults());
        // Held by pointer so that the test can destroy the engine at a chosen moment, while a task
        // made by it is suspended.
        auto engine = std::make_unique<DemoEngine>(true, o);
        bool finished = false;
        // The lambda captures nothing and takes what it needs as parameters, because a coroutine
        // copies its parameters into its frame, while captures stay in the lambda object.
        // `finished` outlives the engine, so writing through the pointer would be visible to the
        // check at the end.
        const auto run = [](DemoEngine* e, QString op, bool* done) -> QCoro::Task<void> {
            if (op == u"login") {
                co_await e->login(QStringLiteral("https://vpn.example/sub/KEY"));
            } else {
                co_await e->installUpdate();
            }
            *done = true;
        };
        {
            // The suspended tasks are never resumed, so their frames stay: that is the point.
            TORRELIN_LEAK_CHECK_OFF;
            // Runs the task up to its first pause and returns, so the frames are allocated inside
            // this block, where the leak check is off.
            launch(run(engine.get(), operation, &finished), QStringLiteral("demo"));
        }
        engine.reset();
        // Past the pause the task was waiting in: its timer went with the engine.
        test::passTimersDueWithin(20ms);
        QVERIFY(!finished);
    }

    void settingsAreStored() {
        DemoEngine engine(false);
        AppSettings s = engine.settings();
        QCOMPARE(s, AppSettings{});
        s.country = QStringLiteral("FI");
        // `s` is a separate copy, so the changed country reaches the engine only through this
        // call.
        test::runTask(engine.updateSettings(s));
        QCOMPARE(engine.settings().country, QStringLiteral("FI"));
    }
};

TORRELIN_TEST_MAIN(DemoEngineTest)
#include "demoengine.moc"
