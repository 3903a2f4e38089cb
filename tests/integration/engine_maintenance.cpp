// The engine's upkeep over the fixtures: update checks and installs (the fake update hosts and
// the in-memory installer start), the resume mark, the instance lock, and the connection
// diagnostics through the live core, a temporary core, a captive portal and no network.

#include "core/engine/engine.h"

#include "support/async.h"
#include "support/corecontrol.h"
#include "support/diaglines.h"
#include "support/engineharness.h"
#include "support/enginesuite.h"
#include "support/testmain.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

using Host = FakeUpdates::Host;
using Call = platform::FakePlatform::Call;

const QString kResume = QStringLiteral("resume.json");
const QString kNewest = QStringLiteral("9.9.9");
constexpr qint64 kInstallerSize = 64 * 1024;

// Engines a test started next to the harness's own; kept for the process, as the harness
// keeps its own, so that work still waiting in them resumes safely.
std::vector<std::unique_ptr<VpnEngine>>& keptEngines() {
    static std::vector<std::unique_ptr<VpnEngine>> engines;
    return engines;
}

int manifestRequests(FakeUpdates& updates) {
    int n = 0;
    for (const SeenRequest& r : updates.server(Host::site).requests()) {
        n += r.path == FakeUpdates::manifestPath() ? 1 : 0;
    }
    return n;
}

} // namespace

class EngineMaintenanceTest : public QObject {
    Q_OBJECT

    // Serves version 9.9.9 on the site host; the installer's digest is spoiled when asked.
    static FakeUpdates::Installer offer(EngineHarness& h, bool spoilDigest = false,
                                        std::optional<qint64> bytesPerSecond = std::nullopt) {
        auto installer = h.updates.serveInstaller(
            Host::site, QStringLiteral("/files/Torrelin-Setup-9.9.9.exe"), kInstallerSize, bytesPerSecond);
        if (spoilDigest) {
            installer.sha256 = FakeUpdates::patternSha256(kInstallerSize - 1);
        }
        h.updates.serveManifest(Host::site, FakeUpdates::manifest(kNewest, installer));
        return installer;
    }

    static void connectedHarness(EngineHarness& h) {
        h.serve("k1", {h.route(kDe), h.route(kNl)});
        h.storeAccount("k1");
        h.start();
        h.run(h.engine->connect());
        QVERIFY(h.connected());
        QVERIFY(h.proxyIsOurs());
    }

private slots:
    // Installing while connected: the resume mark is written, the VPN goes off (the user's
    // proxy back), the verified installer starts with its switches, and nothing reconnects
    // while the application exits. When the installer does not start, the mark goes and the
    // VPN comes back on.
    void installWhileConnected_data() {
        QTest::addColumn<bool>("launchFails");
        QTest::newRow("installer starts") << false;
        QTest::newRow("installer does not start") << true;
    }

    void installWhileConnected() {
        QFETCH(bool, launchFails);
        EngineHarness h;
        offer(h);
        connectedHarness(h);
        const qint64 firstPid = mainPid(*h.engine);
        if (launchFails) {
            h.os.failOn(Call::startInstaller);
        }
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const auto result = runFor(h, h.engine->installUpdate());

        // The verified installer reached the OS layer (or was refused there) exactly once.
        const QString installer = QDir(h.engine->parts().updater.downloadDir())
                                      .filePath(QStringLiteral("Torrelin-Setup-9.9.9.exe"));
        QVERIFY(QFile::exists(installer));
        QVERIFY(!h.engine->state().updateProgress);
        bool sawFull = false;
        for (const ConnState& s : h.states) {
            sawFull = sawFull || (s.updateProgress && *s.updateProgress == 1.0);
        }
        QVERIFY(sawFull);

        if (!launchFails) {
            QCOMPARE(result, std::optional<QString>());
            QCOMPARE(h.engine->state().update->version, kNewest);
            QCOMPARE(h.os.installerStarts.size(), std::size_t(1));
            const auto& start = h.os.installerStarts.front();
            QCOMPARE(QString::fromStdU16String(start.program.u16string()),
                     QFileInfo(installer).absoluteFilePath());
            QStringList arguments;
            for (const auto& a : start.arguments) {
                arguments << QString::fromStdString(a);
            }
            QCOMPARE(arguments, Updater::installerArguments());

            // The mark: connect, written now, in UTC.
            const auto mark = h.engine->parts().storage.readJson(kResume);
            QVERIFY(mark);
            QCOMPARE((*mark)["connect"], Json(true));
            const QDateTime at = QDateTime::fromString(
                QString::fromStdString((*mark)["at"].get<std::string>()), Qt::ISODateWithMs);
            QVERIFY(at.isValid());
            QCOMPARE(at.timeSpec(), Qt::UTC);
            QVERIFY(at >= before && at <= QDateTime::currentDateTimeUtc().addSecs(1));

            // Off, the user's proxy back, no core, and nothing turns it on again meanwhile.
            QCOMPARE(h.engine->state().phase, VpnPhase::ready);
            QVERIFY(h.proxyRestored());
            QVERIFY(h.engine->parts().xray.names().isEmpty());
            QVERIFY(!processRuns(firstPid));
            h.run(h.engine->connect());
            QCOMPARE(h.engine->state().phase, VpnPhase::ready);
            QVERIFY(h.engine->parts().xray.names().isEmpty());
            QCOMPARE(h.logCount(QStringLiteral("VPN был включён — выключаю на время установки")), 1);
        } else {
            QCOMPARE(result,
                     std::optional<QString>(QStringLiteral("Не удалось запустить установщик. Скачайте "
                                                           "Torrelin заново с сайта ") +
                                            h.updates.hostOf(Host::site) + QStringLiteral(".")));
            QVERIFY(h.os.installerStarts.empty());
            QVERIFY(!h.engine->state().update); // not offered again until the next start
            QVERIFY(!h.engine->parts().storage.exists(kResume));
            QVERIFY(h.waitFor([&] { return h.connected() && h.proxyIsOurs(); }));
            QCOMPARE(h.logCount(QStringLiteral("установщик не запустился — включаю VPN обратно")), 1);
            // It really went off in between: the mark was no empty promise.
            const QList<VpnPhase> phases = h.phases();
            QVERIFY(phases.indexOf(VpnPhase::ready, 1) > phases.indexOf(VpnPhase::protected_));
        }
    }

    // Where no installer can start, no update is offered or fetched and the VPN stays on; an
    // installer that did not start once is not offered, fetched or tried again for its version.
    void installThatCannotStart_data() {
        QTest::addColumn<bool>("noInstallerHere");
        QTest::newRow("no installer can start here") << true;
        QTest::newRow("the installer did not start once") << false;
    }

    void installThatCannotStart() {
        QFETCH(bool, noInstallerHere);
        EngineHarness h;
        const auto installer = offer(h);
        connectedHarness(h);
        const std::optional<QString> failed =
            QStringLiteral("Не удалось запустить установщик. Скачайте Torrelin заново с сайта ") +
            h.updates.hostOf(Host::site) + QStringLiteral(".");
        if (noInstallerHere) {
            h.os.installersStart = false;
        } else {
            h.os.failOn(Call::startInstaller);
            QCOMPARE(runFor(h, h.engine->installUpdate()), failed);
            QVERIFY(h.waitFor([&] { return h.connected() && h.proxyIsOurs(); }));
        }
        const auto fetches = [&] {
            int n = 0;
            for (const SeenRequest& r : h.updates.server(Host::site).requests()) {
                n += r.path == QUrl(installer.url).path() ? 1 : 0;
            }
            return n;
        };
        const int fetched = fetches();
        const qint64 pid = mainPid(*h.engine);

        QCOMPARE(runFor(h, h.engine->checkUpdate()), std::optional<UpdateInfo>());
        QVERIFY(!h.engine->state().update);
        QCOMPARE(runFor(h, h.engine->installUpdate()), failed);
        QCOMPARE(fetches(), fetched);
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(mainPid(*h.engine), pid);
        QVERIFY(h.proxyIsOurs());
        QVERIFY(!h.engine->parts().storage.exists(kResume));
        QVERIFY(h.os.installerStarts.empty());
    }

    // Installs that end before the installer: the message, and the connection untouched.
    void installStopsEarly_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("message");
        QTest::newRow("no newer version") << "same"
                                          << "У вас последняя версия.";
        QTest::newRow("check failed")
            << "down"
            << "Не удалось проверить обновления. Проверьте интернет и попробуйте ещё раз.";
        QTest::newRow("wrong digest") << "corrupt"
                                      << "Файл обновления повреждён — попробуйте ещё раз.";
    }

    void installStopsEarly() {
        QFETCH(QString, server);
        QFETCH(QString, message);
        EngineHarness h;
        if (server == QLatin1String("same")) {
            const auto installer = offer(h);
            h.updates.serveManifest(Host::site,
                                    FakeUpdates::manifest(QStringLiteral(TORRELIN_VERSION), installer));
        } else if (server == QLatin1String("down")) {
            h.updates.serveManifestBody(Host::site, 503, "busy");
            h.updates.serveManifestBody(Host::sub, 503, "busy");
        } else {
            offer(h, true);
        }
        connectedHarness(h);
        const qint64 pid = mainPid(*h.engine);

        QCOMPARE(runFor(h, h.engine->installUpdate()), std::optional<QString>(message));
        QCOMPARE(h.engine->state().phase, VpnPhase::protected_);
        QCOMPARE(mainPid(*h.engine), pid);
        QVERIFY(h.proxyIsOurs());
        QVERIFY(!h.engine->parts().storage.exists(kResume));
        QVERIFY(h.os.installerStarts.empty());
        QVERIFY(!h.engine->state().updateProgress);
        QVERIFY(QDir(h.engine->parts().updater.downloadDir()).entryList(QDir::Files).isEmpty());
        // Closing was never set: the engine still answers a reconnect.
        h.run(h.engine->disconnect());
        h.run(h.engine->connect());
        QVERIFY(h.connected());
    }

    void secondInstallWhileOneDownloads() {
        EngineHarness h;
        offer(h, false, 32 * 1024); // two seconds of download
        h.start();
        Background<std::optional<QString>> first(h.engine->installUpdate());
        QVERIFY(h.waitFor([&] { return h.engine->state().updateProgress.has_value(); }));
        QCOMPARE(runFor(h, h.engine->installUpdate()),
                 std::optional<QString>(QStringLiteral("Обновление уже скачивается.")));
        QVERIFY(h.waitFor([&] { return first.done(); }));
        QCOMPARE(**first.result, std::optional<QString>());
        QCOMPARE(h.os.installerStarts.size(), std::size_t(1));
        // Nothing was connected: no mark.
        QVERIFY(!h.engine->parts().storage.exists(kResume));
    }

    // Two callers while a check runs share it; a failed check keeps the known update; the
    // schedule checks first after its short delay (clearing old downloads), then periodically.
    void updateChecks() {
        EngineHarness h;
        const auto installer = offer(h);
        h.setup.timing.updateFirst = 100ms;
        h.setup.timing.updatePeriod = 150ms;
        const QString downloads = QDir(h.dir.path()).filePath(QStringLiteral("updates"));
        QVERIFY(QDir().mkpath(downloads));
        QFile leftover(QDir(downloads).filePath(QStringLiteral("Torrelin-Setup-0.1.0.exe.part")));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        h.start();
        QVERIFY(h.waitFor([&] { return manifestRequests(h.updates) >= 3; }));
        QVERIFY(!QFile::exists(leftover.fileName()));
        QCOMPARE(h.engine->state().update->version, kNewest);

        // Stop the schedule; then two checks at once make one request.
        h.setup.timing.updatePeriod = 1h;
        h.stopEngine();
        h.states.clear();
        h.start();
        const int before = manifestRequests(h.updates);
        Background<std::optional<UpdateInfo>> a(h.engine->checkUpdate());
        Background<std::optional<UpdateInfo>> b(h.engine->checkUpdate());
        QVERIFY(h.waitFor([&] { return a.done() && b.done(); }));
        QCOMPARE(manifestRequests(h.updates), before + 1);
        QCOMPARE((**a.result)->sha256, installer.sha256);
        QCOMPARE((**b.result)->sha256, installer.sha256);
        const int published = int(h.states.size());

        // The hosts fail: the known update stays, and nothing is published.
        h.updates.serveManifestBody(Host::site, 503, "busy");
        h.updates.serveManifestBody(Host::sub, 503, "busy");
        const auto kept = runFor(h, h.engine->checkUpdate());
        QVERIFY(kept);
        QCOMPARE(kept->version, kNewest);
        QCOMPARE(h.engine->state().update->version, kNewest);
        QCOMPARE(int(h.states.size()), published);
    }

    // A resume mark connects at start only when it is recent (up to a minute of clock skew
    // into the future), and is gone afterwards either way.
    void resumeMark_data() {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("connects");
        QTest::newRow("10 minutes old") << qint64(600) << true;
        QTest::newRow("20 minutes old") << qint64(1200) << false;
        QTest::newRow("30 s ahead") << qint64(-30) << true;
        QTest::newRow("2 minutes ahead") << qint64(-120) << false;
    }

    void resumeMark() {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, connects);
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        Storage storage(h.dir.path());
        QVERIFY(!storage.loadSettings().autoConnect);
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
        QVERIFY(storage.writeJson(kResume, Json{{"connect", true}, {"at", isoUtc(at).toStdString()}}));

        h.start();
        QVERIFY(!storage.exists(kResume));
        if (connects) {
            QVERIFY(h.waitPhase(VpnPhase::protected_));
            QCOMPARE(h.logCount(QStringLiteral("после обновления — включаем VPN, как было")), 1);
            QCOMPARE(h.logCount(QStringLiteral("автоподключение после обновления приложения")), 1);
        } else {
            h.run(h.engine->refresh()); // the start-up refresh, after which a connect would come
            QCOMPARE(h.engine->state().phase, VpnPhase::ready);
            QVERIFY(h.engine->parts().xray.names().isEmpty());
            QCOMPARE(h.logCount(QStringLiteral("старая отметка возобновления — пропускаю")), 1);
        }
    }

    // A second engine on the same data directory: no lock, so it kills no core, takes no
    // resume mark, and neither its start nor its shutdown touches the running copy's proxy.
    void secondCopyLeavesTheFirstAlone() {
        EngineHarness h;
        connectedHarness(h);
        const qint64 pid = mainPid(*h.engine);
        Storage storage(h.dir.path());
        QVERIFY(storage.writeJson(
            kResume, Json{{"connect", true}, {"at", isoUtc(QDateTime::currentDateTimeUtc()).toStdString()}}));

        keptEngines().push_back(createEngine(h.setup));
        VpnEngine& second = *keptEngines().back();
        h.run(second.init());
        QCOMPARE(h.logCount(QStringLiteral("работает другая копия приложения — её ядро и прокси не трогаю")),
                 1);
        QVERIFY(processRuns(pid));
        QVERIFY(h.proxyIsOurs());
        QVERIFY(storage.exists(kResume));
        QVERIFY(second.state().phase != VpnPhase::connecting);

        h.run(second.shutdown());
        QVERIFY(processRuns(pid));
        QVERIFY(h.proxyIsOurs());
        QCOMPARE(mainPid(*h.engine), pid);

        // The lock goes with the first copy's shutdown: a later copy is the only one again.
        h.run(h.engine->shutdown());
        QVERIFY(h.proxyRestored());
        keptEngines().push_back(createEngine(h.setup));
        h.run(keptEngines().back()->init());
        QCOMPARE(h.logCount(QStringLiteral("работает другая копия приложения")), 1);
        QVERIFY(!storage.exists(kResume)); // this one took it
        h.run(keptEngines().back()->shutdown());
    }

    // Diagnostics lines, in order, with their details, for the situations a user meets.
    void diagnostics_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected"); // one anchored pattern per line

        const QString internet = QStringLiteral("✓ Интернет: \\d+,\\d с");
        const QString server = QStringLiteral("✓ Сервер: \\d+ мс");
        const QString tunnel = QStringLiteral("✓ Через VPN: работает · \\d+ мс");
        const QString speed = QStringLiteral("✓ Скорость: ↓\\S+ Мбит/с");
        const QString hidden = QStringLiteral("✓ IP скрыт: да · виден 127\\.0\\.x\\.x");
        const QString core = QStringLiteral("✓ Ядро: Xray 0\\.0\\.0");
        const QString normal = QStringLiteral("✓ Ограничение связи: не обнаружено — идём в Европу");
        QTest::newRow("connected") << "connected"
                                   << QStringList{internet, normal, server, tunnel, speed, hidden, core};
        QTest::newRow("disconnected, through a temporary core")
            << "disconnected" << QStringList{internet, normal, server, tunnel, speed, hidden, core};
        QTest::newRow("captive") << "captive"
                                 << QStringList{
                                        QStringLiteral("✗ Интернет: закрыт страницей входа Wi-Fi"),
                                        QStringLiteral("✗ Вход в Wi-Fi: сеть просит войти — откройте "
                                                       "страницу входа и пройдите её"),
                                        QStringLiteral("✗ Ограничение связи: не проверить до входа в Wi-Fi"),
                                        server,
                                        QStringLiteral("✗ Через VPN: нет ответа"),
                                        QStringLiteral("✗ Скорость: не измерить"),
                                        hidden,
                                        core,
                                    };
        QTest::newRow("offline") << "offline"
                                 << QStringList{
                                        QStringLiteral("✗ Интернет: нет сети"),
                                        QStringLiteral("✗ Ограничение связи: не проверить без интернета"),
                                        server,
                                        QStringLiteral("✗ Через VPN: нет ответа"),
                                        QStringLiteral("✗ Скорость: не измерить"),
                                        QStringLiteral("✗ IP скрыт: не проверить"),
                                        core,
                                    };
    }

    void diagnostics() {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        EngineHarness h;
        h.serve("k1", {h.route(kDe)});
        h.storeAccount("k1");
        h.start();
        qint64 pid = 0;
        if (situation == QLatin1String("connected")) {
            h.engine->setOnScreen(false); // no re-measure of its own beside the diagnostics
            h.run(h.engine->connect());
            QVERIFY(h.connected());
            pid = mainPid(*h.engine);
        } else if (situation == QLatin1String("captive")) {
            h.setNetwork(NetStatus::captive);
        } else if (situation == QLatin1String("offline")) {
            h.setNetwork(NetStatus::offline);
            h.probes.publicIp.route(QStringLiteral("/"), TestServer::reply(503));
        }

        const QStringList lines = test::diagLines(runFor(h, h.engine->diagnose()));
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpression pattern(QStringLiteral("^") + expected.at(i) + QStringLiteral("$"));
            QVERIFY2(pattern.match(lines.at(i)).hasMatch(),
                     qPrintable(lines.at(i) + " !~ " + expected.at(i)));
        }
        // Every line is in the log too, and so are both addresses, masked.
        for (const QString& l : lines) {
            QCOMPARE(h.logCount(l), 1);
        }
        QCOMPARE(h.logCount(QStringLiteral("IP: напрямую ")), 1);

        if (pid) {
            // The live core was tested, not replaced.
            QCOMPARE(mainPid(*h.engine), pid);
            QVERIFY(h.proxyIsOurs());
            QCOMPARE(h.engine->parts().xray.names(), QStringList{QStringLiteral("main")});
        } else {
            // The temporary core is gone; nothing was switched on.
            QVERIFY(h.engine->parts().xray.names().isEmpty());
            QVERIFY(h.proxyRestored());
            QCOMPARE(h.engine->state().phase, VpnPhase::ready);
        }
    }

    // A sign-in whose link cannot be reached: on a network that asks to log in first, the
    // message says so; elsewhere the network message stands.
    void loginOnACaptiveNetwork_data() {
        QTest::addColumn<bool>("captive");
        QTest::newRow("captive") << true;
        QTest::newRow("open network") << false;
    }

    void loginOnACaptiveNetwork() {
        QFETCH(bool, captive);
        EngineHarness h;
        h.start();
        if (captive) {
            h.setNetwork(NetStatus::captive);
        }
        const QString unreachable = QStringLiteral("https://127.0.0.1:") +
                                    QString::number(TestServer::refusedPort()) + QStringLiteral("/sub/k1");
        const auto message = runFor(h, h.engine->login(unreachable));
        QVERIFY(message);
        const QString portal =
            QStringLiteral("Wi-Fi просит войти. Откройте страницу входа сети (метро, кафе, "
                           "отель), пройдите её и попробуйте ещё раз.");
        QCOMPARE(*message == portal, captive);
        QVERIFY(!message->isEmpty());
        QVERIFY(!h.engine->hasAccount());
    }
};

TORRELIN_TEST_MAIN(EngineMaintenanceTest)
#include "engine_maintenance.moc"
