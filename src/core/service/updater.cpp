/*
 * Finds a newer version through a JSON manifest, downloads its installer and hands it to the
 * platform layer to run. check() walks the routes (direct, then the tunnel) and on each the
 * manifest addresses, until one manifest passes parseUpdateManifest, whose version is then
 * compared with ours. download() puts its argument through the same parser, prepares a private
 * folder and lets _fetchTo stream into a ".part" name that becomes the final one only after size
 * and SHA-256 agree. Both exchanges go through _get, which holds the first address and each
 * redirect to the allow-list. Failures come back as texts for the user, while the exact reason
 * goes to the log.
 */
#include "core/service/updater.h"

#include "core/base/http.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/network/probe.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace torrelin {

namespace {

const QString kUpdaterTag = QStringLiteral("update");

const QString kCheckFailed =
    QStringLiteral("Не удалось проверить обновления. Проверьте интернет и попробуйте ещё раз.");
// Also a signal: download() compares the returned text with this one to decide whether another
// route is worth trying, so it must stay different from kCorrupt and kDiskFailed.
const QString kNetworkFailed =
    QStringLiteral("Не удалось скачать обновление. Проверьте интернет и попробуйте ещё раз.");
const QString kCorrupt = QStringLiteral("Файл обновления повреждён — попробуйте ещё раз.");
const QString kDiskFailed =
    QStringLiteral("Не удалось сохранить обновление. Освободите место на диске и попробуйте ещё раз.");

// Counted in UTF-16 units, as QString does, not in characters or bytes.
constexpr int kMaxNotes = 2000;

// An absent port stands for the direct route throughout, a present one for the tunnel's local
// proxy.
QString routeName(std::optional<quint16> port) {
    return port ? QStringLiteral("через VPN") : QStringLiteral("напрямую");
}

// The host as the log names it; a port only when the URL carries one.
QString hostText(const QUrl& url) {
    // QUrl::port() is -1 when the address names no port, so a default port is not spelled out.
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

// Failures of our own making are HTTP protocol errors, so the log words them like the
// helper's own: the probes' wording is the one place errors become text.
HttpError protocolError(const QString& message) {
    return HttpError(HttpErrorKind::protocol, message);
}

// Serves the first address as well as redirects. Only scheme and host reach the message, so a path
// or query never gets into the log; with no target at all it ends in "(?://?)".
HttpError refusedRedirect(const std::optional<QUrl>& target) {
    auto part = [](const QString& value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    const QString scheme = target ? target->scheme() : QString();
    const QString host = target ? target->host() : QString();
    return protocolError(QStringLiteral("перенаправление на неразрешённый адрес (") + part(scheme) +
                         QStringLiteral("://") + part(host) + QLatin1Char(')'));
}

QString describe(const std::exception& error) {
    return Probe::describeError(error);
}

// Twelve digits are enough to tell two digests apart in a log line; the comparison itself uses the
// whole value.
QString firstDigits(const QString& digest) {
    return digest.isEmpty() ? QStringLiteral("—") : digest.left(12);
}

// "host" or "host:port" of the allow-list, lower-cased; a port there pins it.
struct AllowedHost {
    QString host;
    int port = -1;
};

// The scheme is put in front only so that QUrl splits host from port: "example.org:8443" gives the
// host and 8443, "example.org" gives the host and -1, which leaves the port open.
AllowedHost allowedHost(const QString& entry) {
    const QUrl parsed(QStringLiteral("https://") + entry.trimmed().toLower());
    return {parsed.host(), parsed.port()};
}

} // namespace

// Fields not set here, such as the timings and CA certificates, keep the defaults of the settings
// type.
UpdaterSettings UpdaterSettings::fromBuild(const BuildSettings& build, QString downloadDir) {
    UpdaterSettings s;
    s.siteHost = build.siteHost;
    s.subHost = QStringLiteral("sub.") + build.siteHost;
    s.appVersion = build.appVersion;
    s.userAgent = build.userAgent;
    s.downloadDir = std::move(downloadDir);
    return s;
}

// Built once and shared: launch() passes this list to the installer and also writes it to the log,
// so the two cannot drift apart.
const QStringList& Updater::installerArguments() {
    static const QStringList arguments{
        QStringLiteral("/SILENT"),    QStringLiteral("/SUPPRESSMSGBOXES"),
        QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"),
        QStringLiteral("/NOCANCEL"),
    };
    return arguments;
}

Updater::Updater(platform::Installers& installers, UpdaterSettings settings)
    : _installers(installers), _settings(std::move(settings)) {}

// The order counts: check() stops at the first usable manifest, so the second host is asked only
// when the first gave none on that route.
QStringList Updater::manifestUrls() const {
    const QString path = QStringLiteral("/app/") + manifestName;
    return {QStringLiteral("https://") + _settings.siteHost + path,
            QStringLiteral("https://") + _settings.subHost + path};
}

bool Updater::updateUrlAllowed(const QUrl& url) const {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString host = url.host().toLower();
    if (host.isEmpty()) {
        return false;
    }
    for (const QString& entry : {_settings.siteHost, _settings.subHost}) {
        const AllowedHost allowed = allowedHost(entry);
        if (host == allowed.host && (allowed.port < 0 || url.port(443) == allowed.port)) {
            return true;
        }
    }
    return false;
}

// Gives -1, 0 or 1 by comparing the dotted numbers from left to right as numbers, not text:
// "v1.10.0" becomes 1, 10, 0 and beats "1.9", since 10 is greater than 9. Suffixes do not take
// part, so "1.2.0-rc1" and "1.2.0" are equal.
int Updater::compareVersions(const QString& version, const QString& current) {
    auto numbers = [](const QString& text) {
        QString v = trimBlanks(text);
        if (v.startsWith(QLatin1Char('v')) || v.startsWith(QLatin1Char('V'))) {
            v.remove(0, 1);
        }
        // The suffix has to go before the split: "1.2.0-rc.5" would otherwise yield a fourth
        // piece, 5, and rank above "1.2.0".
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (v[i] == QLatin1Char('-') || v[i] == QLatin1Char('+') || v[i].isSpace()) {
                v.truncate(i);
                break;
            }
        }
        QList<qint64> out;
        for (const QString& piece : v.split(QLatin1Char('.'))) {
            bool ok = false;
            // A piece that is empty, not a number or too large for 64 bits counts as 0, so odd
            // text never stops the comparison.
            const qint64 n = piece.trimmed().toLongLong(&ok);
            out.append(ok ? n : 0);
        }
        return out;
    };
    const QList<qint64> a = numbers(version);
    const QList<qint64> b = numbers(current);
    // The shorter list is padded with zeros, which makes "1.2" and "1.2.0" equal.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

// Returns the filled info with an empty reason, or no info and a reason meant for the log. It
// stops at the first bad field. Version, address and digest are required; size, notes and the
// mandatory flag may be missing. Both check() and download() rely on it, so a rule loosened here
// is loosened for the download too.
std::pair<std::optional<UpdateInfo>, QString> Updater::parseUpdateManifest(const Json& json) const {
    // The version becomes part of a file name in download(), so the pattern leaves no room for
    // slashes or blanks and bounds each part's length. \A and \z tie it to the whole text; a "$"
    // would let a trailing line break through.
    static const QRegularExpression versionPattern(
        QStringLiteral("\\Av?\\d{1,5}(\\.\\d{1,5}){0,3}([-+][0-9A-Za-z.\\-]{1,32})?\\z"));
    static const QRegularExpression sha256Pattern(QStringLiteral("\\A[0-9a-fA-F]{64}\\z"));
    // A missing key and a value that is not a string look the same to the callers: absent.
    auto text = [&json](const char* key) -> std::optional<QString> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return std::nullopt;
        }
        return trimBlanks(QString::fromStdString(it->get<std::string>()));
    };
    if (!json.is_object()) {
        return {std::nullopt, QStringLiteral("не JSON-объект")};
    }
    UpdateInfo info;

    const auto version = text("version");
    if (!version || !versionPattern.match(*version).hasMatch()) {
        return {std::nullopt, QStringLiteral("плохая версия")};
    }
    info.version = *version;

    const auto url = text("url");
    // QUrl parses tolerantly by default too, so the address checked here is the same one _fetchTo
    // later builds from info.url.
    if (!url || !updateUrlAllowed(QUrl(*url, QUrl::TolerantMode))) {
        return {std::nullopt, QStringLiteral("адрес не https или не наш домен")};
    }
    info.url = *url;

    const auto sha256 = text("sha256");
    if (!sha256 || !sha256Pattern.match(*sha256).hasMatch()) {
        return {std::nullopt, QStringLiteral("плохой sha256")};
    }
    // verify() compares this with the output of toHex(), which is lower-case, so an upper-case
    // digest must be folded here to match.
    info.sha256 = sha256->toLower();

    const QString badSize = QStringLiteral("плохой размер");
    // A missing or null size is accepted and not written to info. Later code takes a size that is
    // not above zero as unknown and falls back to the general limit.
    if (const auto size = json.find("size"); size != json.end() && !size->is_null()) {
        if (size->is_number_integer()) {
            // The sign is tested first because a negative number read as unsigned would turn into
            // a huge one. The upper limit is then compared unsigned, so a value past the signed
            // range, such as 9223372036854775808, is refused instead of wrapping to a negative
            // size.
            const bool negative = !size->is_number_unsigned() && size->get<std::int64_t>() < 0;
            if (negative || size->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxInstallerSize)) {
                return {std::nullopt, badSize};
            }
            info.size = size->get<qint64>();
        } else if (size->is_number_float()) {
            // A byte count has no fraction.
            const double n = size->get<double>();
            // The range test comes first because converting a double outside the range of qint64
            // is undefined; written as a negation, it also refuses NaN. Then 1e3 passes as 1000,
            // while 1.5 fails because qint64(1.5) is 1.
            if (!(n >= 0 && n <= static_cast<double>(kMaxInstallerSize)) ||
                n != static_cast<double>(qint64(n))) {
                return {std::nullopt, badSize};
            }
            info.size = static_cast<qint64>(n);
        } else {
            return {std::nullopt, badSize};
        }
    }

    // Long notes are cut, not refused: 2001 units become 2000, or 1999 when the last unit kept
    // would be the first half of a pair.
    if (auto notes = text("notes")) {
        if (notes->size() > kMaxNotes) {
            // Never leave half of a surrogate pair at the cut.
            notes->truncate(notes->at(kMaxNotes - 1).isHighSurrogate() ? kMaxNotes - 1 : kMaxNotes);
        }
        info.notes = *notes;
    }
    // Only a JSON true counts; 1 or "true" leaves the update optional and is not an error.
    const auto mandatory = json.find("mandatory");
    info.mandatory = mandatory != json.end() && mandatory->is_boolean() && mandatory->get<bool>();
    return {info, QString()};
}

// True for a mark that asks to connect and is recent enough. Anything missing, of the wrong type
// or with an unreadable time means no, without an error.
bool Updater::resumeWanted(const Json& mark, const QDateTime& now) const {
    if (!mark.is_object()) {
        return false;
    }
    const auto connect = mark.find("connect");
    const auto at = mark.find("at");
    if (connect == mark.end() || !connect->is_boolean() || !connect->get<bool>() || at == mark.end() ||
        !at->is_string()) {
        return false;
    }
    const QDateTime when =
        QDateTime::fromString(QString::fromStdString(at->get<std::string>()), Qt::ISODateWithMs);
    if (!when.isValid()) {
        return false;
    }
    // Positive for a mark in the past, negative for one ahead of the clock, which is tolerated up
    // to resumeSkew. Both bounds are exclusive: with a window of 600000 ms, an age of 599999
    // passes and 600000 does not.
    const qint64 age = when.msecsTo(now);
    return age < _settings.timing.resumeWindow.count() && age > -_settings.timing.resumeSkew.count();
}

HttpOptions Updater::_options(std::optional<quint16> port, std::chrono::milliseconds connect,
                              std::chrono::milliseconds total) const {
    HttpOptions options(total);
    options.proxyPort = port;
    options.connectTimeout = connect;
    // _get follows redirects itself and checks each target; if the client followed them, the
    // allow-list would see only the first address.
    options.followRedirects = false;
    options.userAgent = _settings.userAgent;
    options.caCertificates = _settings.caCertificates;
    return options;
}

// Direct always comes first. The tunnel's port is asked for once per call, so a tunnel that comes
// up during a check or download is not used until the next one.
QList<std::optional<quint16>> Updater::_routes() const {
    QList<std::optional<quint16>> routes{std::nullopt};
    if (tunnelPort) {
        if (const auto port = tunnelPort()) {
            routes.append(port);
        }
    }
    return routes;
}

void Updater::_progress(double value) const {
    if (onProgress) {
        onProgress(std::clamp(value, 0.0, 1.0));
    }
}

// Returns the first answer that is not a redirect, whatever its status, so callers must test for
// 200 themselves. The client belongs to the caller and must outlive the wait; errors of the
// exchange pass through.
QCoro::Task<HttpResponse> Updater::_get(HttpClient* client, QUrl url, HttpClient::BodyReader reader) const {
    // The first address is held to the same list as every hop after it.
    if (!updateUrlAllowed(url)) {
        throw refusedRedirect(url);
    }
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await client->get(url, reader);
        if (!isRedirect(response.status)) {
            co_return response;
        }
        // The redirect's body was never read: the client cut the exchange at its head, and the
        // connection is closed with the client, so there is nothing to drain.
        const std::optional<QUrl> target = response.location();
        // At most kMaxRedirects hops are followed, which makes one request more than that; the
        // next redirect answer is refused even if its target is allowed. The test for a missing
        // target must stay first, as the last one dereferences it.
        if (!target || redirects == kMaxRedirects || !updateUrlAllowed(*target)) {
            throw refusedRedirect(target);
        }
        url = *target;
    }
}

// Every unusable outcome (another status, a body over the cap, no JSON, a timeout) is thrown as
// HttpError, which check() logs before it turns to the next address.
QCoro::Task<Json> Updater::_getJson(QUrl url, std::optional<quint16> port) const {
    HttpOptions options = _options(port, _settings.timing.manifestConnect, _settings.timing.manifestLimit);
    options.headers = {{QStringLiteral("accept"), QStringLiteral("application/json")},
                       {QStringLiteral("cache-control"), QStringLiteral("no-cache")}};
    // Only a 200 has a body worth reading.
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    options.onHead = [](int status, const HeaderList&) { return status == 200; };
    HttpClient client(std::move(options));

    // The whole call, redirects included, shares one bound.
    bool expired = false;
    // Declared after the client and the flag, so it is destroyed before them and its handler
    // cannot touch either once they are gone.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&client, &expired] {
        expired = true;
        client.close();
    });
    limit.start(_settings.timing.manifestLimit);

    QByteArray body;
    bool tooBig = false;
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    auto reader = [&body, &tooBig](const QByteArray& chunk) {
        body.append(chunk);
        // Tested after the append, so the buffer may pass the cap by part of one chunk, but a body
        // of exactly kManifestCap bytes is still accepted.
        tooBig = body.size() > kManifestCap;
        return !tooBig;
    };
    HttpResponse response;
    try {
        response = co_await _get(&client, url, reader);
    } catch (const HttpError&) {
        // Closing the client from the timer ends the wait with an error of its own; the flag lets
        // it be reported as the timeout it really was.
        if (expired) {
            throw HttpError(HttpErrorKind::timeout, QStringLiteral("таймаут"));
        }
        throw;
    }
    limit.stop();
    client.close();
    if (response.status != 200) {
        throw protocolError(QStringLiteral("HTTP ") + QString::number(response.status));
    }
    if (tooBig) {
        throw protocolError(QStringLiteral("манифест слишком большой"));
    }
    // Malformed UTF-8 is replaced, as a lenient decoder would.
    const QByteArray text = QString::fromUtf8(body).toUtf8();
    // The last argument turns parse exceptions off: bad text comes back as a discarded value,
    // tested next.
    Json json = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (json.is_discarded()) {
        throw protocolError(QStringLiteral("манифест не JSON"));
    }
    co_return json;
}

// An absent result has three meanings: nothing newer, an update that cannot be installed here, or
// no usable manifest anywhere. Only the last sets _lastError, so callers need it to tell them
// apart. With a tunnel there are up to four attempts: both hosts directly, then both through the
// tunnel.
QCoro::Task<std::optional<UpdateInfo>> Updater::check() {
    _lastError.reset();
    for (const auto& port : _routes()) {
        for (const QString& location : manifestUrls()) {
            const QUrl url(location);
            const QString host = hostText(url);
            try {
                const Json json = co_await _getJson(url, port);
                const auto [info, reason] = parseUpdateManifest(json);
                if (!info) {
                    log.w(kUpdaterTag, host + QStringLiteral(": манифест не годится — ") + reason);
                    // One host's bad manifest does not end the check; the next address may hold a
                    // good one.
                    continue;
                }
                // The first valid manifest settles the matter, even when it offers nothing newer;
                // an equal or older version on the server is not an update.
                const bool newer = compareVersions(info->version) > 0;
                QString line = host + QStringLiteral(" (") + routeName(port) +
                               QStringLiteral("): на сервере ") + info->version + QStringLiteral(", у нас ") +
                               _settings.appVersion;
                if (newer) {
                    line += QStringLiteral(" — есть обновление");
                    if (info->mandatory) {
                        line += QStringLiteral(" (обязательное)");
                    }
                } else {
                    line += QStringLiteral(" — обновлений нет");
                }
                log.i(kUpdaterTag, line);
                if (newer && !canInstall()) {
                    log.i(kUpdaterTag,
                          QStringLiteral("установщик здесь не запускается — обновление не предлагаем"));
                    co_return std::nullopt;
                }
                co_return newer ? info : std::nullopt;
            } catch (const std::exception& error) {
                log.w(kUpdaterTag, host + QStringLiteral(" (") + routeName(port) + QStringLiteral("): ") +
                                       describe(error));
            }
        }
    }
    _lastError = kCheckFailed;
    co_return std::nullopt;
}

// Gives either the path of the verified installer or a text for the user, never both.
QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> Updater::download(UpdateInfo info) {
    using Result = std::pair<std::optional<QString>, std::optional<QString>>;
    // Only what a manifest could have given is fetched: the version names a file here and the
    // address must be one of ours, whoever built `info`.
    Json asManifest = {{"version", info.version.toStdString()},
                       {"url", info.url.toStdString()},
                       {"sha256", info.sha256.toStdString()},
                       {"size", info.size}};
    if (const auto [valid, reason] = parseUpdateManifest(asManifest); !valid) {
        log.w(kUpdaterTag, QStringLiteral("обновление не годится — ") + reason);
        co_return Result{std::nullopt, kCorrupt};
    }

    if (const std::optional<QString> refused = _privateFolder()) {
        log.w(kUpdaterTag, QStringLiteral("не создать папку для обновления: ") + *refused);
        co_return Result{std::nullopt, kDiskFailed};
    }
    const QDir dir(downloadDir());
    // Must follow _privateFolder, so that nothing is deleted through a link in the folder's place.
    // It also removes the result of an earlier download, whose returned path is then no longer
    // valid.
    cleanupDownloads();

    const QString finalPath = dir.filePath(filePrefix + info.version + fileSuffix);
    const QString partPath = finalPath + QStringLiteral(".part");
    std::optional<QString> failure;
    for (const auto& port : _routes()) {
        failure = co_await _fetchTo(info, partPath, port);
        // A damaged file or a full disk would not be different through the tunnel.
        if (!failure || *failure != kNetworkFailed) {
            break;
        }
    }
    if (failure) {
        QFile::remove(partPath);
        co_return Result{std::nullopt, failure};
    }

    // QFile::rename does not overwrite, so a file left under the final name would make it fail.
    QFile::remove(finalPath);
    QFile part(partPath);
    if (!part.rename(finalPath)) {
        log.w(kUpdaterTag, QStringLiteral("не переименовать скачанный файл: ") + part.errorString());
        QFile::remove(partPath);
        co_return Result{std::nullopt, kDiskFailed};
    }
    co_return Result{finalPath, std::nullopt};
}

// Returns nothing when the folder is ready, otherwise the reason for the log. An existing folder
// is fine for the first step, but so is a link to one, hence the separate type check. That check
// has to precede the change of modes, which would act on the link's target.
std::optional<QString> Updater::_privateFolder() const {
    namespace fs = std::filesystem;
    // Passed as UTF-16 so that names outside the system code page survive on Windows.
    const fs::path dir(downloadDir().toStdU16String());
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        return QString::fromStdString(error.message());
    }
    // A link could lead the download anywhere the program may write.
    const fs::file_status status = fs::symlink_status(dir, error);
    if (error || status.type() != fs::file_type::directory) {
        return QStringLiteral("не папка");
    }
    // Only the folder's owner may change its modes: a folder of another user fails here.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
        return QStringLiteral("чужая папка (") + QString::fromStdString(error.message()) + QLatin1Char(')');
    }
    return std::nullopt;
}

namespace {

// One download's running state, and what each part of the answer does to it.
struct FetchAttempt {
    QFile file;
    // Fed with each chunk as it is written, so the digest is ready at the end without reading the
    // file again.
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 total = 0;
    // Serves the progress share only; whether the size is right is decided in verify() from the
    // manifest. While it is absent, no share between 0 and 1 is reported.
    std::optional<qint64> expected;
    // The callbacks can only answer false to stop the exchange, so they leave the reason here for
    // settle() to turn into a text.
    std::optional<QString> openError;
    std::optional<QString> writeError;
    bool oversize = false;
    QElapsedTimer sinceProgress;

    // The answer's head: only a 200 opens the part file; false stops the download.
    bool begin(int status, const HeaderList& headers, qint64 promisedSize) {
        if (status != 200) {
            // Redirects and refusals: their bodies are of no use.
            return false;
        }
        // The manifest's size wins over the server's header; a header that is zero, negative or
        // unreadable is ignored.
        if (promisedSize > 0) {
            expected = promisedSize;
        } else if (const auto length = headerValue(headers, QStringLiteral("content-length"))) {
            bool ok = false;
            const qint64 n = length->trimmed().toLongLong(&ok);
            if (ok && n > 0) {
                expected = n;
            }
        }
        // From the start every time: there is no resuming. The name is made afresh and only by
        // us (a link in its place is removed, never followed), readable by the user alone.
        QFile::remove(file.fileName());
        // NewOnly makes the open fail if something has appeared under the name since the removal.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            openError = file.errorString();
            return false;
        }
        // The file is ours by making; a folder owned by someone else is not our private one.
        if (QFileInfo(file.fileName()).ownerId() != QFileInfo(QFileInfo(file.fileName()).path()).ownerId()) {
            file.close();
            file.remove();
            openError = QStringLiteral("папка обновления принадлежит другому пользователю");
            return false;
        }
        sinceProgress.start();
        return true;
    }

    // A piece of the body; false stops the download.
    bool take(const QByteArray& chunk, qint64 cap) {
        // Counted before the test, so total includes a chunk that is then refused and neither
        // hashed nor written. With a cap of 1000, 900 bytes and a chunk of 200 make 1100 and stop;
        // exactly 1000 is allowed.
        total += chunk.size();
        if (total > cap) {
            // Stop while it streams: a body longer than promised is never taken whole.
            oversize = true;
            return false;
        }
        hash.addData(chunk);
        // A short write counts as a failure just like -1, since the file would no longer match the
        // hash.
        if (file.write(chunk) != chunk.size()) {
            writeError = file.errorString();
            return false;
        }
        return true;
    }

    // The share done, when it is known and `interval` has passed since the last one.
    std::optional<double> progressDue(std::chrono::milliseconds interval) {
        // Silent once everything has arrived: the final 1 is reported by _fetchTo. Otherwise 250
        // of 1000 bytes gives 0.25, and the clock starts over.
        if (!expected || total >= *expected || sinceProgress.elapsed() < interval.count()) {
            return std::nullopt;
        }
        sinceProgress.start();
        return double(total) / double(*expected);
    }

    // The file on disk once the body ended: the failure text to show, logged, or none.
    std::optional<QString> settle(const HttpResponse& response, const QString& route, qint64 cap) {
        // The status goes first because another answer than 200 never opened the file. The text
        // chosen here also steers download(): this one lets the next route try, while the disk and
        // size failures below end the attempts.
        if (response.status != 200) {
            file.close();
            log.w(kUpdaterTag, QStringLiteral("установщик (") + route + QStringLiteral("): HTTP ") +
                                   QString::number(response.status));
            return kNetworkFailed;
        }
        if (openError) {
            log.w(kUpdaterTag, QStringLiteral("не открыть файл для записи: ") + *openError);
            return kDiskFailed;
        }
        if (oversize) {
            file.close();
            log.w(kUpdaterTag, QStringLiteral("установщик больше заявленного (") + QString::number(cap) +
                                   QStringLiteral(" байт) — прерываю"));
            return kCorrupt;
        }
        // QFile buffers its writes, so a full disk may show only now; without this flush the error
        // would be lost in close().
        if (!writeError && !file.flush()) {
            writeError = file.errorString();
        }
        file.close();
        if (writeError) {
            log.w(kUpdaterTag, QStringLiteral("запись на диск: ") + *writeError);
            return kDiskFailed;
        }
        return std::nullopt;
    }

    // Whether the whole file is the one the manifest names; logged when not.
    std::optional<QString> verify(const UpdateInfo& info) const {
        const QString digest = QString::fromLatin1(hash.result().toHex());
        // With an unknown size the digest alone decides. Both count the bytes received, not a
        // second reading of the disk.
        if (info.size > 0 && total != info.size) {
            log.w(kUpdaterTag, QStringLiteral("размер ") + QString::number(total) +
                                   QStringLiteral(" вместо ") + QString::number(info.size) +
                                   QStringLiteral(" — файл повреждён"));
            return kCorrupt;
        }
        if (digest != info.sha256) {
            log.w(kUpdaterTag, QStringLiteral("sha256 не совпал (") + firstDigits(digest) +
                                   QStringLiteral("… вместо ") + firstDigits(info.sha256) +
                                   QStringLiteral("…)"));
            return kCorrupt;
        }
        return std::nullopt;
    }
};

} // namespace

// Absent means the part file is complete and verified. On failure that file may be left behind for
// download() to remove. The arguments are taken by value because the coroutine and its callbacks
// use them after the first wait.
QCoro::Task<std::optional<QString>> Updater::_fetchTo(UpdateInfo info, QString partPath,
                                                      std::optional<quint16> port) {
    const QString route = routeName(port);
    const qint64 cap = info.size > 0 ? info.size : kMaxInstallerSize;

    // Everything the head and body callbacks touch; it outlives the client below.
    FetchAttempt a;
    a.file.setFileName(partPath);

    HttpOptions options = _options(port, _settings.timing.installerConnect, _settings.timing.installerLimit);
    options.stageTimeout = _settings.timing.installerHeaders;
    options.idleTimeout = _settings.timing.installerIdle;
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    options.onHead = [this, &a, &info](int status, const HeaderList& headers) {
        if (!a.begin(status, headers, info.size)) {
            return false;
        }
        // Reported on each route that gets a 200, so a second attempt takes the progress back to
        // 0.
        _progress(0);
        return true;
    };
    HttpClient client(std::move(options));

    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    auto reader = [this, &a, cap](const QByteArray& chunk) {
        if (!a.take(chunk, cap)) {
            return false;
        }
        if (const auto share = a.progressDue(_settings.timing.progressInterval)) {
            _progress(*share);
        }
        return true;
    };

    QElapsedTimer watch;
    watch.start();
    HttpResponse response;
    try {
        response = co_await _get(&client, QUrl(info.url), reader);
    } catch (const std::exception& error) {
        // Closed before the file its callbacks write to. Whatever went wrong in the exchange, a
        // refused redirect included, counts as a network failure and so lets the next route try.
        client.close();
        a.file.close();
        log.w(kUpdaterTag, QStringLiteral("скачивание ") + route + QStringLiteral(" (получено ") +
                               QString::number(a.total) + QStringLiteral(" байт): ") + describe(error));
        co_return kNetworkFailed;
    }
    client.close();
    if (const auto failed = a.settle(response, route, cap)) {
        co_return failed;
    }
    // Means that everything was received and written, not that it was accepted: verify() runs
    // afterwards and may still refuse the file.
    _progress(1);
    log.i(kUpdaterTag, QStringLiteral("скачано ") + route + QStringLiteral(": ") + QString::number(a.total) +
                           QStringLiteral(" байт за ") + QString::number(watch.elapsed()) +
                           QStringLiteral(" мс"));
    co_return a.verify(info);
}

// Absent when the platform layer reported no error. Otherwise its text goes to the log and the
// user gets the general advice. The path is made absolute so that the start does not depend on the
// current directory.
std::optional<QString> Updater::launch(const QString& path) {
    const QFileInfo file(path);
    std::vector<std::string> arguments;
    for (const QString& argument : installerArguments()) {
        arguments.push_back(argument.toStdString());
    }
    const auto started =
        _installers.startInstaller(std::filesystem::path(file.absoluteFilePath().toStdU16String()), arguments,
                                   std::filesystem::path(file.absolutePath().toStdU16String()));
    if (!started) {
        log.e(kUpdaterTag,
              QStringLiteral("установщик не запустился: ") + QString::fromStdString(started.error().text()));
        return launchFailure();
    }
    log.i(kUpdaterTag, QStringLiteral("установщик запущен: ") + file.fileName() + QLatin1Char(' ') +
                           installerArguments().join(QLatin1Char(' ')));
    return std::nullopt;
}

// Shared by launch() and launchable(), so both failures give the user the same way out: fetching
// the installer by hand.
QString Updater::launchFailure() const {
    return QStringLiteral("Не удалось запустить установщик. Скачайте Torrelin заново с сайта ") +
           _settings.siteHost + QLatin1Char('.');
}

// Absent when the installer can be started, otherwise the text for the user. symlink_status does
// not follow links, so a link is refused like a missing file, even when it points to a regular
// one.
std::optional<QString> Updater::launchable(const QString& path) const {
    QString why;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(std::filesystem::path(path.toStdU16String()), error);
    if (!canInstall()) {
        why = QStringLiteral("на этой системе установщик не запускается");
    } else if (error || status.type() != std::filesystem::file_type::regular) {
        why = QStringLiteral("нет файла ") + QFileInfo(path).fileName();
    } else {
        return std::nullopt;
    }
    log.e(kUpdaterTag, QStringLiteral("установщик не запустить: ") + why);
    return launchFailure();
}

void Updater::cleanupDownloads() {
    QDir dir(downloadDir());
    if (!dir.exists()) {
        return;
    }
    // The pattern covers ".part" leftovers as well as finished installers. The extra flags list
    // hidden files too, and links whose target is gone, which QDir otherwise skips; subfolders are
    // left alone.
    const QStringList names =
        dir.entryList({filePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // A failed removal is ignored; the file is simply tried again at the next clean-up.
        QFile::remove(dir.filePath(name));
    }
}

} // namespace torrelin
