/*
 * Drives an Updater against local servers through a whole update: finding a manifest, downloading
 * and verifying the installer, starting it and clearing old downloads. init() provides two listed
 * hosts, a third host off the list, a tunnel proxy and an empty temporary folder; a test stages
 * answers on them and runs the tasks of an Updater made by _updater(). The updater's callbacks
 * write into the fixture, so results can be compared with progress reports, new log lines, files
 * on disk and requests counted at the servers. cleanup() adds the checks common to the tests.
 */
#include "core/service/updater.h"
#include "core/base/log.h"
#include "platform/platform.h"
#include "support/fakeplatform.h"

#include "support/async.h"
#include "support/fakeupdates.h"
#include "support/testmain.h"
#include "support/tinyproxy.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

using Host = FakeUpdates::Host;

// Which of these texts comes back tells what failed: kNetwork the transfer, kCorrupt the file or
// the record describing it, kDisk the folder or a file in it, and kCheckFailed the search for a
// manifest on both hosts.
const QString kNetwork =
    QStringLiteral("Не удалось скачать обновление. Проверьте интернет и попробуйте ещё раз.");
const QString kCorrupt = QStringLiteral("Файл обновления повреждён — попробуйте ещё раз.");
const QString kDisk =
    QStringLiteral("Не удалось сохранить обновление. Освободите место на диске и попробуйте ещё раз.");
const QString kCheckFailed =
    QStringLiteral("Не удалось проверить обновления. Проверьте интернет и попробуйте ещё раз.");

// Some expected log texts below spell numbers derived from this: 65536 itself, 65436 for 100 bytes
// fewer and 16384 for a quarter. Changing the size means changing those texts.
constexpr qint64 kSize = 64 * 1024;

// Generous bounds for answers that come; the tests that wait one out shorten it.
UpdaterTiming roomyTiming() {
    UpdaterTiming t;
    t.manifestLimit = 10s;
    t.installerHeaders = 10s;
    t.installerIdle = 10s;
    return t;
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns lower-case hex, the form the expected digests use. A file that cannot be opened gives an
// empty string, which equals no digest, so a missing installer fails the comparison.
QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Qt Test uses one object for the whole run, so state carries over from test to test unless init()
// renews it. The servers and the folder are made anew; _os is kept and has its recorded starts and
// planned failures cleared by hand. A field added here needs the same care.
class UpdaterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeUpdates> _hosts;
    std::unique_ptr<TestServer> _elsewhere; // a third host, never on the list
    std::unique_ptr<TinyProxy> _tunnel;
    std::unique_ptr<QTemporaryDir> _temp;
    platform::FakePlatform _os;
    // Read each time the updater asks for the port, so a test can take the tunnel away before or
    // after creating the updater.
    bool _tunnelUp = true;
    // Entry i of this list belongs to entry i of _progressAt, which holds the milliseconds since
    // init(); the progress callback appends to both.
    QList<double> _progress;
    QList<qint64> _progressAt;
    QElapsedTimer _clock;
    qsizetype _logMark = 0;

    // Names the download folder without making it. Tests depend on that: one expects the updater
    // to cope with no folder, others put a file or a link at this path first.
    QString _dir() const { return _temp->filePath(QStringLiteral("Torrelin-update")); }

    // The version comparisons below are written against this release, not the build's.
    UpdaterSettings _settings(UpdaterTiming timing = {}) const {
        UpdaterSettings settings = _hosts->settings(_dir(), timing);
        settings.appVersion = QStringLiteral("0.3.15");
        return settings;
    }

    // The callbacks capture this fixture and use its tunnel, so the updater must be gone before
    // cleanup() frees the servers. Tests keep it in a local variable, which is destroyed when the
    // test function returns.
    std::unique_ptr<Updater> _updater(UpdaterTiming timing = roomyTiming()) {
        auto updater = std::make_unique<Updater>(_os, _settings(timing));
        updater->tunnelPort = [this]() -> std::optional<quint16> {
            return _tunnelUp ? std::optional<quint16>(_tunnel->port()) : std::nullopt;
        };
        updater->onProgress = [this](double value) {
            _progress.append(value);
            _progressAt.append(_clock.elapsed());
        };
        return updater;
    }

    QStringList _files() const {
        // Folders are left out and hidden files included. That lets renameFailure() expect an
        // empty list while a folder occupies the installer's name.
        QStringList names = QDir(_dir()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    // Log lines written since the test began.
    QStringList _log() const { return torrelin::log.tail().mid(_logMark); }
    bool _logged(const QString& fragment) const {
        for (const QString& line : _log()) {
            if (line.contains(fragment)) {
                return true;
            }
        }
        return false;
    }

    // An HTTPS request through a proxy opens with a CONNECT line, so one such line proves that the
    // tunnel was tried, even if the request then failed.
    bool _tunnelUsed() const {
        for (const QString& line : _tunnel->requestLines()) {
            if (line.startsWith(QLatin1String("CONNECT "))) {
                return true;
            }
        }
        return false;
    }

    // Passes a manifest through the updater's own parser, so tests download from a record that the
    // parser accepts. A refusal throws, since QVERIFY returns without a value and cannot be used
    // in a function that returns one.
    UpdateInfo _info(const FakeUpdates::Installer& installer,
                     const QString& version = QStringLiteral("0.3.16")) {
        const auto [info, reason] =
            _updater()->parseUpdateManifest(FakeUpdates::manifest(version, installer));
        if (!info) {
            throw std::runtime_error(("fixture manifest refused: " + reason).toStdString());
        }
        return *info;
    }

    // One hostile or honest installer host per scenario; gives what the manifest would say.
    UpdateInfo _stage(const QString& scenario) {
        TestServer& site = _hosts->server(Host::site);
        const QString setup = QStringLiteral("/files/setup.exe");
        if (scenario == QLatin1String("wrong digest")) {
            UpdateInfo info = _info(_hosts->serveInstaller(Host::site, setup, kSize));
            // The declared size still matches the 65536 bytes served, so the digest is the one
            // thing wrong.
            info.sha256 = FakeUpdates::patternSha256(kSize - 1);
            return info;
        }
        if (scenario == QLatin1String("wrong size")) {
            // Serves 65436 bytes while the record promises 65536. The digest is left as served, so
            // the size check must catch this.
            auto installer = _hosts->serveInstaller(Host::site, setup, kSize - 100);
            installer.size = kSize;
            return _info(installer);
        }
        if (scenario == QLatin1String("longer than declared")) {
            // Far more than promised, then silence: only a check made while streaming ends this
            // before the idle bound.
            auto installer = _hosts->serveThenStall(Host::site, setup, kSize * 3 / 2, kSize * 16);
            installer.size = kSize;
            installer.sha256 = FakeUpdates::patternSha256(kSize);
            return _info(installer);
        }
        if (scenario == QLatin1String("HTTP 404")) {
            site.route(setup, TestServer::reply(404, "gone"));
            return _info({_hosts->url(Host::site, setup), kSize, FakeUpdates::patternSha256(kSize)});
        }
        if (scenario == QLatin1String("redirect to another host")) {
            // The off-list host would deliver exactly the right bytes, so size and digest could
            // not tell the difference. The refusal has to come from the address, and cleanup()
            // checks that this host got no request.
            _elsewhere->route(setup, TestServer::reply(200, FakeUpdates::patternBytes(0, kSize)));
            _hosts->serveRedirect(Host::site, setup, _elsewhere->url(setup));
            return _info({_hosts->url(Host::site, setup), kSize, FakeUpdates::patternSha256(kSize)});
        }
        if (scenario == QLatin1String("redirect to plain http")) {
            // The host is a listed one, which leaves the http scheme as the reason to refuse.
            _hosts->serveRedirect(Host::site, setup,
                                  QStringLiteral("http://") + _hosts->hostOf(Host::sub) + setup);
            return _info({_hosts->url(Host::site, setup), kSize, FakeUpdates::patternSha256(kSize)});
        }
        if (scenario == QLatin1String("redirect without location")) {
            site.route(setup, TestServer::reply(302));
            return _info({_hosts->url(Host::site, setup), kSize, FakeUpdates::patternSha256(kSize)});
        }
        if (scenario == QLatin1String("four redirects") || scenario == QLatin1String("three redirects")) {
            // Three redirects are followed and a fourth is refused, so the two scenarios sit on
            // both sides of the limit.
            const int hops = scenario.startsWith(QLatin1String("four")) ? 4 : 3;
            const auto installer = _hosts->serveInstaller(Host::sub, setup, kSize);
            // site /r1 -> sub /r2 -> site /r3 (-> sub /r4) -> sub setup, relative and absolute.
            for (int i = 1; i <= hops; ++i) {
                // Odd steps live on the site and even ones on the sub host. With three hops the
                // last is /r3 on the site, pointing to the installer by its full address; with
                // four it is /r4 on the sub host, pointing to a bare path there.
                const Host here = i % 2 ? Host::site : Host::sub;
                QString next = _hosts->url(i % 2 ? Host::sub : Host::site, QStringLiteral("/r%1").arg(i + 1));
                if (i == hops) {
                    // A relative location resolves against the host that sent it.
                    next = here == Host::sub ? setup : installer.url;
                }
                _hosts->serveRedirect(here, QStringLiteral("/r%1").arg(i), next, i == 2 ? 307 : 302);
            }
            return _info({_hosts->url(Host::site, QStringLiteral("/r1")), kSize, installer.sha256});
        }
        if (scenario == QLatin1String("stall after headers")) {
            // A quarter of the file, 16384 bytes, arrives and then nothing, which leaves
            // installerIdle to end the wait.
            auto installer = _hosts->serveThenStall(Host::site, setup, kSize / 4, kSize);
            installer.size = kSize;
            installer.sha256 = FakeUpdates::patternSha256(kSize);
            return _info(installer);
        }
        if (scenario == QLatin1String("stall before headers")) {
            // Not even headers come, so installerHeaders is the bound that ends this one.
            _hosts->serveStall(Host::site, setup);
            return _info({_hosts->url(Host::site, setup), kSize, FakeUpdates::patternSha256(kSize)});
        }
        throw std::runtime_error("unknown scenario");
    }

private slots:
    // Runs before each test function and each data row. New servers mean no routes and hit counts
    // from zero, which the exact counts in the tests rely on.
    void init() {
        _hosts = std::make_unique<FakeUpdates>();
        _elsewhere = std::make_unique<TestServer>();
        _tunnel = std::make_unique<TinyProxy>();
        _temp = std::make_unique<QTemporaryDir>();
        QVERIFY(_temp->isValid());
        _os.installerStarts.clear();
        _os.clearFailures();
        _tunnelUp = true;
        _progress.clear();
        _progressAt.clear();
        _clock.start();
        _logMark = torrelin::log.tail().size();
    }
    // Runs after each test and row, failed ones included. A request for an unrouted path on either
    // listed host fails the test here, so a test must route whatever it expects the updater to
    // fetch. A failed comparison returns at once; the servers are then replaced by the next
    // init().
    void cleanup() {
        QCOMPARE(_hosts->server(Host::site).unrouted(), QStringList());
        QCOMPARE(_hosts->server(Host::sub).unrouted(), QStringList());
        QCOMPARE(_elsewhere->hits(QStringLiteral("/files/setup.exe")), 0);
        _tunnel.reset();
        _elsewhere.reset();
        _hosts.reset();
    }

    // --- check ---

    void checkFindsNewerOnSite() {
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        // The manifest's version carries a leading v and the current one does not: the comparison
        // accepts this, and the version is passed on as written.
        Json manifest = FakeUpdates::manifest(QStringLiteral("v0.3.16"), installer);
        manifest["mandatory"] = true;
        _hosts->serveManifest(Host::site, manifest);
        auto updater = _updater();
        const auto info = runTask(updater->check(), 20s);
        QVERIFY(info);
        QCOMPARE(info->version, QStringLiteral("v0.3.16"));
        QCOMPARE(info->sha256, installer.sha256);
        QVERIFY(info->mandatory);
        QVERIFY(!updater->lastError());
        QVERIFY(_logged(_hosts->hostOf(Host::site) +
                        " (напрямую): на сервере v0.3.16, у нас 0.3.15 — есть обновление (обязательное)"));
        QCOMPARE(_hosts->server(Host::sub).hits(FakeUpdates::manifestPath()), 0);
        const auto seen = _hosts->server(Host::site).requests().first();
        QCOMPARE(seen.header(QStringLiteral("accept")), QStringLiteral("application/json"));
        QCOMPARE(seen.header(QStringLiteral("cache-control")), QStringLiteral("no-cache"));
        QCOMPARE(seen.header(QStringLiteral("user-agent")), BuildSettings::defaults().userAgent);
        QVERIFY(!_tunnelUsed());
    }

    // The logged column is the end of the log line expected for the site. An empty one marks the
    // row where the check must stop at the site instead of falling through.
    void checkFallsToSubHost_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::newRow("server error") << 500 << QByteArray("{}") << " (напрямую): HTTP: HTTP 500";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << " (напрямую): HTTP: манифест не JSON";
        QTest::newRow("not ours") << 200
                                  << QByteArray(
                                         R"({"version":"0.4","url":"https://evil.example/x.exe","sha256":")" +
                                         QByteArray(64, 'a') + R"("})")
                                  << ": манифест не годится — адрес не https или не наш домен";
        // The body is valid JSON of 70012 bytes, above the 65536 allowed, so the size and not the
        // syntax decides.
        QTest::newRow("over 64 KiB") << 200 << QByteArray(R"({"notes":")" + QByteArray(70000, 'x') + R"("})")
                                     << " (напрямую): HTTP: манифест слишком большой";
        // The empty body tells the test to serve a valid manifest instead; the status in this row
        // is not used.
        QTest::newRow("not newer") << 200 << QByteArray() << QString();
    }
    void checkFallsToSubHost() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        const auto installer = _hosts->serveInstaller(Host::sub, QStringLiteral("/s.exe"), kSize);
        if (body.isEmpty()) {
            // A valid manifest ends the check even when it offers nothing.
            _hosts->serveManifest(Host::site,
                                  FakeUpdates::manifest(QStringLiteral("0.3.15-beta"), installer));
        } else {
            _hosts->serveManifestBody(Host::site, status, body);
        }
        // The sub host offers 0.4 in each row. Were it asked in the "not newer" row, the check
        // would return an update and the test would fail.
        _hosts->serveManifest(Host::sub, FakeUpdates::manifest(QStringLiteral("0.4"), installer));
        auto updater = _updater();
        const auto info = runTask(updater->check(), 20s);
        // One failed host is not a failed check: lastError() stays empty when another host gives a
        // usable answer.
        QVERIFY(!updater->lastError());
        if (logged.isEmpty()) {
            QVERIFY(!info);
            QVERIFY(_logged(" (напрямую): на сервере 0.3.15-beta, у нас 0.3.15 — обновлений нет"));
            QCOMPARE(_hosts->server(Host::sub).hits(FakeUpdates::manifestPath()), 0);
            return;
        }
        QVERIFY(info);
        QCOMPARE(info->version, QStringLiteral("0.4"));
        QVERIFY2(_logged(_hosts->hostOf(Host::site) + logged), qPrintable(_log().join('\n')));
        QVERIFY(_logged(_hosts->hostOf(Host::sub) +
                        " (напрямую): на сервере 0.4, у нас 0.3.15 — есть обновление"));
    }

    void checkTriesTheTunnelLast() {
        // The direct round fails at both hosts; the tunnel round reaches the site.
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        const QByteArray good = QByteArray::fromStdString(FakeUpdates::manifest("0.3.16", installer).dump());
        // The handler runs on a server thread and outlives this function's locals, so the count is
        // atomic and owned jointly. Requests to the site see 0, then 1: the first gets 503 and the
        // second, through the tunnel, gets the manifest.
        auto served = std::make_shared<std::atomic<int>>(0);
        _hosts->server(Host::site)
            .route(FakeUpdates::manifestPath(),
                   [served, good](const httplib::Request&, httplib::Response& response) {
                       const bool first = (*served)++ == 0;
                       response.status = first ? 503 : 200;
                       response.set_content(first ? "" : good.toStdString(), "application/json");
                   });
        // With the sub host failing too, the direct round is site, then sub; the third request is
        // the site again, through the tunnel.
        _hosts->serveManifestBody(Host::sub, 503, {});
        auto updater = _updater();
        const auto info = runTask(updater->check(), 20s);
        QVERIFY(info);
        QVERIFY(_tunnelUsed());
        QVERIFY(_logged(_hosts->hostOf(Host::sub) + " (напрямую): HTTP: HTTP 503"));
        QVERIFY(_logged(_hosts->hostOf(Host::site) + " (через VPN): на сервере 0.3.16"));
    }

    void checkFailsEverywhere() {
        // Oversized manifests on both hosts, direct and through the tunnel.
        const QByteArray huge = QByteArray(R"({"notes":")") + QByteArray(200000, 'x') + "\"}";
        _hosts->serveManifestBody(Host::site, 200, huge);
        _hosts->serveManifestBody(Host::sub, 200, huge);
        auto updater = _updater();
        QVERIFY(!runTask(updater->check(), 20s));
        QCOMPARE(updater->lastError(), std::optional<QString>(kCheckFailed));
        // Two rounds, direct and through the tunnel, ask each host once, which makes two requests
        // apiece.
        QCOMPARE(_hosts->server(Host::site).hits(FakeUpdates::manifestPath()), 2);
        QCOMPARE(_hosts->server(Host::sub).hits(FakeUpdates::manifestPath()), 2);
        QVERIFY(_logged(_hosts->hostOf(Host::sub) + " (через VPN): HTTP: манифест слишком большой"));

        // The next check starts clean.
        _hosts->serveManifest(
            Host::site, FakeUpdates::manifest("0.3.1", {_hosts->url(Host::site, "/x"), 1, QString(64, 'a')}));
        // 0.3.1 is older than 0.3.15, so there is again no update. Both outcomes return nothing;
        // lastError() is what separates "nothing newer" from "could not find out".
        QVERIFY(!runTask(updater->check(), 20s));
        QVERIFY(!updater->lastError());
    }

    void checkManifestRedirects() {
        // Within the two hosts a redirect is followed; off them it counts as an error.
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        _hosts->serveRedirect(Host::site, FakeUpdates::manifestPath(), _hosts->url(Host::sub, "/moved.json"),
                              301);
        _hosts->server(Host::sub).route(
            "/moved.json", TestServer::reply(200, QByteArray::fromStdString(
                                                      FakeUpdates::manifest("0.3.16", installer).dump())));
        // The first check does not reach this redirect, since the site's own leads to a valid
        // manifest; the second check runs into it.
        _hosts->serveRedirect(Host::sub, FakeUpdates::manifestPath(), _elsewhere->url("/files/setup.exe"));
        // Without a tunnel there is just the direct round, so one refused redirect per host ends
        // the second check.
        _tunnelUp = false;
        auto updater = _updater();
        QVERIFY(runTask(updater->check(), 20s));

        _hosts->serveRedirect(Host::site, FakeUpdates::manifestPath(), _elsewhere->url("/files/setup.exe"));
        QVERIFY(!runTask(updater->check(), 20s));
        QVERIFY(_logged(_hosts->hostOf(Host::sub) +
                        " (напрямую): HTTP: перенаправление на неразрешённый адрес (https://127.0.0.1)"));
    }

    // --- download ---

    void hostileDownload_data() {
        // The tunnelTried column follows the message: a file that arrived wrong (kCorrupt) is not
        // fetched again, while a failed transfer (kNetwork) is repeated through the tunnel.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("tunnelTried");

        QTest::newRow("wrong digest") << "wrong digest" << kCorrupt << "sha256 не совпал (" << false;
        QTest::newRow("wrong size") << "wrong size" << kCorrupt
                                    << "размер 65436 вместо 65536 — файл повреждён" << false;
        QTest::newRow("longer than declared")
            << "longer than declared" << kCorrupt << "установщик больше заявленного (65536 байт) — прерываю"
            << false;
        QTest::newRow("HTTP 404") << "HTTP 404" << kNetwork << "установщик (напрямую): HTTP 404" << true;
        QTest::newRow("redirect to another host")
            << "redirect to another host" << kNetwork
            << "скачивание напрямую (получено 0 байт): HTTP: перенаправление на неразрешённый адрес "
               "(https://127.0.0.1)"
            << true;
        QTest::newRow("redirect to plain http")
            << "redirect to plain http" << kNetwork
            << "HTTP: перенаправление на неразрешённый адрес (http://127.0.0.1)" << true;
        // With no Location header there is no scheme or host to show, and the log puts question
        // marks in their place.
        QTest::newRow("redirect without location")
            << "redirect without location" << kNetwork
            << "HTTP: перенаправление на неразрешённый адрес (?://?)" << true;
        QTest::newRow("four redirects")
            << "four redirects" << kNetwork
            << "HTTP: перенаправление на неразрешённый адрес (https://127.0.0.1)" << true;
        QTest::newRow("stall after headers") << "stall after headers" << kNetwork
                                             << "скачивание напрямую (получено 16384 байт): таймаут" << true;
        QTest::newRow("stall before headers")
            << "stall before headers" << kNetwork << "скачивание напрямую (получено 0 байт): таймаут" << true;
    }
    void hostileDownload() {
        QFETCH(QString, scenario);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QFETCH(bool, tunnelTried);
        const UpdateInfo info = _stage(scenario);
        UpdaterTiming timing = roomyTiming();
        // Only the bound being tested is short, so a busy machine cannot trip the others.
        if (scenario == QLatin1String("stall after headers")) {
            timing.installerIdle = 700ms;
        } else if (scenario == QLatin1String("stall before headers")) {
            timing.installerHeaders = 700ms;
        }
        auto updater = _updater(timing);
        const auto [path, error] = runTask(updater->download(info), 60s);
        QCOMPARE(path, std::optional<QString>());
        QCOMPARE(error, std::optional<QString>(message));
        QVERIFY2(_logged(logged), qPrintable(_log().join('\n')));
        QCOMPARE(_files(), QStringList()); // no installer, no ".part"
        QCOMPARE(_tunnelUsed(), tunnelTried);
        QVERIFY(_os.installerStarts.empty());
        // Nothing past a refused hop is ever asked for.
        QCOMPARE(_hosts->server(Host::sub).hits(QStringLiteral("/files/setup.exe")), 0);
    }

    void goodPath() {
        // 256 KiB over about a second, so several progress reports fall in between.
        const auto installer =
            _hosts->serveInstaller(Host::sub, QStringLiteral("/files/Setup.exe"), 4 * kSize, 4 * kSize);
        QDir().mkpath(_dir());
        // The leftovers cover three cases: an older installer, a partial file with the very name
        // this download will use, and an unrelated file. The first two must not survive the
        // download, and keep.txt must stay.
        for (const QString& old :
             {QStringLiteral("Torrelin-Setup-0.3.10.exe"), QStringLiteral("Torrelin-Setup-0.3.16.exe.part"),
              QStringLiteral("keep.txt")}) {
            QFile file(QDir(_dir()).filePath(old));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        auto updater = _updater();
        const auto [path, error] = runTask(updater->download(_info(installer)), 30s);
        QCOMPARE(error, std::optional<QString>());
        const QString expected = QDir(_dir()).filePath(QStringLiteral("Torrelin-Setup-0.3.16.exe"));
        QCOMPARE(path, std::optional<QString>(expected));
        QCOMPARE(_files(),
                 QStringList({QStringLiteral("Torrelin-Setup-0.3.16.exe"), QStringLiteral("keep.txt")}));
        QCOMPARE(QFileInfo(expected).size(), installer.size);
        QCOMPARE(sha256Of(expected), installer.sha256);
        QVERIFY(!_tunnelUsed());

        // Progress: 0 first, 1 last, rising in between, reports at least the interval apart.
        QVERIFY(_progress.size() >= 3);
        QCOMPARE(_progress.first(), 0.0);
        QCOMPARE(_progress.last(), 1.0);
        for (qsizetype i = 1; i < _progress.size(); ++i) {
            QVERIFY(_progress[i] >= _progress[i - 1]);
            // The closing 1 is left out of both checks: it may follow the previous report at once,
            // while those before it must lie strictly between 0 and 1 and at least 200 ms apart.
            if (i < _progress.size() - 1) {
                QVERIFY(_progress[i] > 0 && _progress[i] < 1);
                QVERIFY2(_progressAt[i] - _progressAt[i - 1] >= 200, qPrintable(QString::number(i)));
            }
        }

        QCOMPARE(updater->launch(*path), std::optional<QString>());
        QCOMPARE(_os.installerStarts.size(), std::size_t(1));
        const auto& start = _os.installerStarts.front();
        QCOMPARE(QString::fromStdU16String(start.program.u16string()), expected);
        QCOMPARE(QString::fromStdU16String(start.workingDir.u16string()), QDir(_dir()).absolutePath());
        QCOMPARE(QString::fromStdString(start.commandLine),
                 expected + " /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /NOCANCEL");
        QVERIFY(_logged("установщик запущен: Torrelin-Setup-0.3.16.exe /SILENT /SUPPRESSMSGBOXES /NORESTART "
                        "/CLOSEAPPLICATIONS /NOCANCEL"));
    }

    void goodPathThroughRedirects() {
        const UpdateInfo info = _stage(QStringLiteral("three redirects"));
        auto updater = _updater();
        const auto [path, error] = runTask(updater->download(info), 30s);
        QCOMPARE(error, std::optional<QString>());
        QVERIFY(path);
        QCOMPARE(sha256Of(*path), info.sha256);
    }

    void progressFollowsContentLength() {
        // Without a size in the manifest the response's length gives the scale, and the size
        // cap falls back to 300 MiB.
        const auto installer =
            _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), 4 * kSize, 4 * kSize);
        auto updater = _updater();
        UpdateInfo info = _info(installer);
        // Cleared after parsing, so the record is otherwise what the parser gave. A size of 0
        // counts as not stated, and the 262144 bytes received are not held against it.
        info.size = 0;
        const auto [path, error] = runTask(updater->download(info), 30s);
        QCOMPARE(error, std::optional<QString>());
        QVERIFY(_progress.size() >= 3);
        // Entry 0 is the opening 0.0, so a fraction at entry 1 shows that the updater found a
        // length to divide by.
        QVERIFY(_progress[1] > 0 && _progress[1] < 1);
    }

    void noProgressWithoutAnyLength() {
        // Neither a size in the manifest nor a content length: nothing to scale by, so only the
        // start and the end are reported.
        const auto installer =
            _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), 4 * kSize, 4 * kSize, true);
        auto updater = _updater();
        UpdateInfo info = _info(installer);
        info.size = 0;
        const auto [path, error] = runTask(updater->download(info), 30s);
        QCOMPARE(error, std::optional<QString>());
        QCOMPARE(sha256Of(*path), installer.sha256);
        QCOMPARE(_progress, QList<double>({0.0, 1.0}));
    }

    void networkFailureMovesToTheTunnel() {
        // The first request fails; the tunnel's attempt gets the file.
        const QByteArray body = FakeUpdates::patternBytes(0, kSize);
        // Counts as in checkTriesTheTunnelLast(): 502 for the direct request, the file for the
        // next one.
        auto served = std::make_shared<std::atomic<int>>(0);
        _hosts->server(Host::site)
            .route("/s.exe", [served, body](const httplib::Request&, httplib::Response& r) {
                const bool first = (*served)++ == 0;
                r.status = first ? 502 : 200;
                r.set_content(first ? std::string() : body.toStdString(), "application/octet-stream");
            });
        auto updater = _updater();
        const auto [path, error] = runTask(updater->download(_info({_hosts->url(Host::site, "/s.exe"), kSize,
                                                                    FakeUpdates::patternSha256(kSize)})),
                                           30s);
        QCOMPARE(error, std::optional<QString>());
        QVERIFY(path);
        QVERIFY(_tunnelUsed());
        QVERIFY(_logged("установщик (напрямую): HTTP 502"));
        QVERIFY(_logged("скачано через VPN: 65536 байт за "));
    }

    void refusesWhatNoManifestCouldSay() {
        // Whoever built the record, only our hosts are asked and the version names a plain file.
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        auto updater = _updater();
        // Both records are changed after parsing, which bypasses the parser's refusal; download()
        // has to check address and version itself.
        UpdateInfo offList = _info(installer);
        offList.url = _elsewhere->url("/files/setup.exe");
        UpdateInfo climbing = _info(installer);
        // The version becomes part of the file name, as in Torrelin-Setup-0.3.16.exe, so slashes
        // and dots like these would lead out of the download folder.
        climbing.version = QStringLiteral("../../evil");
        for (const UpdateInfo& info : {offList, climbing}) {
            const auto [path, error] = runTask(updater->download(info), 30s);
            QVERIFY(!path);
            QCOMPARE(error, std::optional<QString>(kCorrupt));
        }
        // The climbing record still carries a good address, so no hit here means that the version
        // was refused before the request.
        QCOMPARE(_hosts->server(Host::site).hits("/s.exe"), 0);
        QVERIFY(_logged("обновление не годится — адрес не https или не наш домен"));
        QVERIFY(_logged("обновление не годится — плохая версия"));
    }

    void diskFailure() {
        // The download folder's place is taken by a file.
        QFile blocker(_dir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        auto updater = _updater();
        const auto [path, error] = runTask(updater->download(_info(installer)), 30s);
        QVERIFY(!path);
        QCOMPARE(error, std::optional<QString>(kDisk));
        QVERIFY(_logged("не создать папку для обновления: "));
        // The folder is prepared before the installer is requested, so nothing is fetched that
        // could not be stored.
        QCOMPARE(_hosts->server(Host::site).hits("/s.exe"), 0);
    }

    void renameFailure() {
        // A folder holds the installer's final name: the verified file cannot take it, and the
        // partial file does not stay behind.
        QVERIFY(QDir().mkpath(QDir(_dir()).filePath(QStringLiteral("Torrelin-Setup-0.3.16.exe/inside"))));
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        auto updater = _updater();
        const auto [path, error] = runTask(updater->download(_info(installer)), 30s);
        QVERIFY(!path);
        QCOMPARE(error, std::optional<QString>(kDisk));
        QVERIFY(_logged("не переименовать скачанный файл: "));
        // The folder with the installer's name is still there, but _files() skips folders; an
        // empty list means that the partial file is gone.
        QCOMPARE(_files(), QStringList());
    }

    // The download folder is the user's alone, and the partial file is made afresh: a link put
    // in its place (here while the request is on its way) is never written through.
    void downloadFolderIsPrivate_data() {
        // The downloads column tells whether the updater can put things right: it tightens an open
        // folder and replaces a planted partial file, but refuses with kDisk a folder that is a
        // link or another user's.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("downloads");
        QTest::newRow("folder open to everyone") << "open" << true;
        QTest::newRow("folder is a link") << "link" << false;
        QTest::newRow("folder of another user") << "foreign" << false;
        QTest::newRow("partial file becomes a link") << "part link" << true;
    }
    void downloadFolderIsPrivate() {
        namespace fs = std::filesystem;
        QFETCH(QString, setup);
        QFETCH(bool, downloads);
        const QString elsewhere = _temp->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // Stands for a file of the user's that lies outside the download folder; whatever the row,
        // its content and its folder must come out unchanged.
        const QString victim = QDir(elsewhere).filePath(QStringLiteral("victim.txt"));
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        }
        const QString part = QDir(_dir()).filePath(QStringLiteral("Torrelin-Setup-0.3.16.exe.part"));
        const auto installer = _hosts->serveInstaller(Host::site, QStringLiteral("/s.exe"), kSize);
        QString url = installer.url;
        if (setup == QLatin1String("link")) {
            fs::create_directory_symlink(elsewhere.toStdString(), _dir().toStdString());
        } else {
            QVERIFY(QDir().mkpath(_dir()));
            // Starts from 0777, so the 0700 expected at the end must be set by the updater even on
            // a folder that already exists.
            fs::permissions(_dir().toStdString(), fs::perms::all);
        }
        if (setup == QLatin1String("foreign")) {
            if (::geteuid() != 0) {
                QSKIP("making a folder another user's needs root");
            }
            // The test runs as root at this point, so an id other than 0 makes the folder someone
            // else's.
            QVERIFY(::chown(_dir().toLocal8Bit().constData(), 65534, 65534) == 0);
        }
        if (setup == QLatin1String("part link")) {
            // After the folder was cleaned, before the installer's answer.
            const QString hop = QStringLiteral("/via.exe");
            // The link is planted while the updater waits for this hop, before the installer
            // itself is requested. The error code overload keeps a taken name from throwing on the
            // server thread; the redirect is sent either way.
            _hosts->server(Host::site)
                .route(hop, [part, victim, target = installer.url](const httplib::Request&,
                                                                   httplib::Response& res) {
                    std::error_code ignored;
                    fs::create_symlink(victim.toStdString(), part.toStdString(), ignored);
                    res.status = 302;
                    res.set_header("Location", target.toStdString());
                });
            url = _hosts->url(Host::site, hop);
        }
        FakeUpdates::Installer served = installer;
        served.url = url;
        auto updater = _updater();
        const auto [path, error] = runTask(updater->download(_info(served)), 30s);
        QCOMPARE(bool(path), downloads);
        QCOMPARE(error, downloads ? std::optional<QString>() : std::optional<QString>(kDisk));
        // QDir::System also lists broken links and special files, so a stray link left here would
        // be seen as well.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::System),
                 QStringList{QStringLiteral("victim.txt")});
        QCOMPARE(readWhole(victim), QByteArray("mine"));
        if (downloads) {
            // The mask keeps the permission bits alone, giving plain octal: 0700 for the folder
            // and 0600 for the installer, so group and others get nothing.
            QCOMPARE(int(fs::status(_dir().toStdString()).permissions() & fs::perms::mask), 0700);
            QCOMPARE(int(fs::status(path->toStdString()).permissions() & fs::perms::mask), 0600);
            QCOMPARE(sha256Of(*path), installer.sha256);
        } else if (setup == QLatin1String("link")) {
            QCOMPARE(_hosts->server(Host::site).hits("/s.exe"), 0);
        }
    }

    // --- launch and clean-up ---

    void launchFailure() {
        const QString message =
            QStringLiteral("Не удалось запустить установщик. Скачайте Torrelin заново с сайта ") +
            _hosts->hostOf(Host::site) + '.';
        // The planned failure plays the part of the system refusing to start a program. The user
        // gets advice naming the site, and the code goes to the log alone.
        _os.failOn(platform::FakePlatform::Call::startInstaller);
        auto updater = _updater();
        QCOMPARE(updater->launch(_temp->filePath("Torrelin-Setup-0.3.16.exe")),
                 std::optional<QString>(message));
        QVERIFY(_logged("установщик не запустился: startInstaller: код 5"));

        // Linux has no installer of ours: the real layer says so and the same message comes back.
        const auto layer = platform::systemPlatform();
        // Built directly because _updater() ties its updaters to the fake. The layer is declared
        // first, so it is destroyed after the updater that uses it.
        Updater onLinux(*layer, _settings());
        QCOMPARE(onLinux.launch(_temp->filePath("Torrelin-Setup-0.3.16.exe")),
                 std::optional<QString>(message));
    }

    void cleanupDownloads() {
        auto updater = _updater();
        updater->cleanupDownloads(); // no folder yet: nothing to do, nothing thrown
        QDir().mkpath(_dir());
        // The first two carry the installer's name pattern, finished and partial, and go although
        // neither is the version on offer elsewhere in these tests; other.exe shows that the
        // ending alone is not enough.
        for (const QString& name :
             {QStringLiteral("Torrelin-Setup-0.3.9.exe"), QStringLiteral("Torrelin-Setup-1.exe.part"),
              QStringLiteral("other.exe")}) {
            QFile file(QDir(_dir()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        updater->cleanupDownloads();
        QCOMPARE(_files(), QStringList({QStringLiteral("other.exe")}));
    }
};

TORRELIN_TEST_MAIN(UpdaterTest)
#include "updater.moc"
