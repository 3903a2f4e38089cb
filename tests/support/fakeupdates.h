#pragma once

#include "core/base/json.h"
#include "core/service/updater.h"
#include "support/testserver.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace torrelin::test {

// The service's update side: the site and its "sub." host as two HTTPS servers on loopback,
// each serving the manifest at "/app/windows.json" and installers at any path, honest or
// hostile, scripted per test. An `Updater` built with `settings()` knows these two hosts and
// nothing else.
class FakeUpdates {
public:
    enum class Host { site, sub };

    // Installer contents are a fixed byte pattern, streamed, so a file of any size costs no memory.
    struct Installer {
        QString url;
        qint64 size = 0;
        QString sha256;
    };

    FakeUpdates() = default;

    TestServer& server(Host host) { return host == Host::site ? _site : _sub; }
    // "127.0.0.1:<port>"
    QString hostOf(Host host) const;
    QString url(Host host, const QString& path) const;
    static QString manifestPath() { return QStringLiteral("/app/") + Updater::manifestName; }

    // Settings for an Updater that talks to these two hosts, trusts the test CA and keeps its
    // downloads in `downloadDir`.
    UpdaterSettings settings(const QString& downloadDir, UpdaterTiming timing = {}) const;

    // The first `length` bytes of the pattern from `offset`, and the SHA-256 of its first `size`.
    static QByteArray patternBytes(qint64 offset, qint64 length);
    static QString patternSha256(qint64 size);

    // A manifest naming `installer` (its size left out when `withSize` is false).
    static Json manifest(const QString& version, const Installer& installer, bool withSize = true);

    void serveManifest(Host host, const Json& manifest);
    void serveManifestBody(Host host, int status, QByteArray body);
    void serveRedirect(Host host, const QString& path, QString location, int status = 302);
    // Holds the request without ever answering.
    void serveStall(Host host, const QString& path);

    // `size` bytes of the pattern, with a matching content length (none when `chunked`). With
    // `bytesPerSecond` the body trickles in 16 KiB pieces.
    Installer serveInstaller(Host host, const QString& path, qint64 size,
                             std::optional<qint64> bytesPerSecond = std::nullopt, bool chunked = false);
    // Headers declaring `declared` bytes, then `sent` bytes of the pattern, then silence.
    Installer serveThenStall(Host host, const QString& path, qint64 sent, qint64 declared);

private:
    TestServer _site{TestServer::Scheme::https};
    TestServer _sub{TestServer::Scheme::https};
};

} // namespace torrelin::test
