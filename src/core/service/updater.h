#pragma once

#include "core/base/buildsettings.h"
#include "core/base/http.h"
#include "core/base/json.h"
#include "core/base/updateinfo.h"
#include "platform/installers.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace torrelin {

// Every wait of the updater. The shipped program uses these defaults; tests shorten them.
struct UpdaterTiming {
    std::chrono::milliseconds manifestConnect{8000};
    std::chrono::milliseconds manifestLimit{15000}; // one manifest fetch, redirects included
    std::chrono::milliseconds installerConnect{10000};
    std::chrono::milliseconds installerHeaders{35000}; // until the installer's response headers
    std::chrono::milliseconds installerIdle{30000};    // longest silence inside its body
    // The whole installer download; a generous backstop, since silence is cut by the idle limit.
    std::chrono::milliseconds installerLimit{60 * 60'000};
    std::chrono::milliseconds progressInterval{200};
    std::chrono::milliseconds resumeWindow{15 * 60 * 1000};
    std::chrono::milliseconds resumeSkew{60 * 1000}; // a resume mark this far in the future still counts
};

// Where updates come from and go to. `fromBuild` gives the program's values; tests point the
// two hosts at loopback servers ("127.0.0.1:<port>") and trust their CA.
struct UpdaterSettings {
    QString siteHost; // the service site; also named in the launch error text
    QString subHost;  // "sub." + siteHost
    QString appVersion;
    QString userAgent;
    QString downloadDir; // the operating-system layer's update folder, the user's alone
    UpdaterTiming timing;
    QList<QSslCertificate> caCertificates;

    static UpdaterSettings fromBuild(const BuildSettings& build, QString downloadDir);
};

// Finds, downloads, verifies and starts Windows updates. Manifests and installers come only
// over HTTPS from the service's two hosts; redirects are followed by hand and checked against
// the same list; nothing whose size or SHA-256 differs from the manifest is kept.
class Updater {
public:
    static inline const QString manifestName = QStringLiteral("windows.json");
    static inline const QString filePrefix = QStringLiteral("Torrelin-Setup-");
    static inline const QString fileSuffix = QStringLiteral(".exe");
    // Unattended switches of the installer.
    static const QStringList& installerArguments();

    static constexpr qint64 kManifestCap = 65536;
    static constexpr qint64 kMaxInstallerSize = 314572800;
    static constexpr int kMaxRedirects = 3;

    Updater(platform::Installers& installers, UpdaterSettings settings);

    // The tunnel's local HTTP proxy port, when one is up; every request is tried directly first
    // and then once through it.
    std::function<std::optional<quint16>()> tunnelPort;
    // Download progress, 0..1.
    std::function<void(double)> onProgress;

    const UpdaterSettings& settings() const { return _settings; }
    // The user message of the last check that could read no manifest at all.
    const std::optional<QString>& lastError() const { return _lastError; }
    QString downloadDir() const { return _settings.downloadDir; }
    // "https://<host>/app/windows.json" for the site, then for the "sub." host.
    QStringList manifestUrls() const;

    // A newer valid update, else absent.
    QCoro::Task<std::optional<UpdateInfo>> check();
    // (installer path, absent) or (absent, user message).
    QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> download(UpdateInfo info);
    // Absent when the installer started, else a user message.
    std::optional<QString> launch(const QString& path);
    // Whether an installer can start on this system at all; where none can, no update is offered.
    bool canInstall() const { return _installers.canStartInstallers(); }
    // Absent when `launch(path)` can be tried (this system starts installers and the file is a
    // plain file), else the launch failure message. Asked before anything is switched off.
    std::optional<QString> launchable(const QString& path) const;
    // The user message of an installer that did not start.
    QString launchFailure() const;
    // Deletes earlier installers and partial downloads; never fails.
    void cleanupDownloads();

    // Negative, 0 or positive: `version` against `current`.
    static int compareVersions(const QString& version, const QString& current);
    int compareVersions(const QString& version) const {
        return compareVersions(version, _settings.appVersion);
    }
    // (update, "") for a valid manifest, else (absent, the reason).
    std::pair<std::optional<UpdateInfo>, QString> parseUpdateManifest(const Json& json) const;
    bool updateUrlAllowed(const QUrl& url) const;
    // Whether a resume mark ("resume.json") asks to connect at `now` (UTC).
    bool resumeWanted(const Json& mark, const QDateTime& now) const;

private:
    // GET with redirects followed by hand, each target checked against the allow-list.
    QCoro::Task<HttpResponse> _get(HttpClient* client, QUrl url, HttpClient::BodyReader reader) const;
    QCoro::Task<Json> _getJson(QUrl url, std::optional<quint16> port) const;
    // One download attempt into `partPath`: absent on success, else a user message.
    QCoro::Task<std::optional<QString>> _fetchTo(UpdateInfo info, QString partPath,
                                                 std::optional<quint16> port);
    // Makes the download folder and keeps it the user's alone (owner-only, no link); the
    // reason when it cannot be.
    std::optional<QString> _privateFolder() const;
    HttpOptions _options(std::optional<quint16> port, std::chrono::milliseconds connect,
                         std::chrono::milliseconds total) const;
    QList<std::optional<quint16>> _routes() const;
    void _progress(double value) const;

    platform::Installers& _installers;
    UpdaterSettings _settings;
    std::optional<QString> _lastError;
};

} // namespace torrelin
