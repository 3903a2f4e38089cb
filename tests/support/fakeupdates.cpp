/*
 * Scripts two loopback HTTPS servers to hand out update manifests and installer downloads,
 * including redirects, stalls and slow or cut-off bodies. Installer bytes are computed from their
 * position, so the serving code and the digest code agree without a stored file. A test usually
 * serves an installer first, builds a manifest from the returned description, serves that, and
 * gives settings() to the updater. The route handlers keep pointers to the servers, so the
 * FakeUpdates object must outlive the requests.
 */
#include "support/fakeupdates.h"

#include "support/testca.h"

#include <httplib.h>

#include <QCryptographicHash>

#include <algorithm>
#include <memory>

namespace torrelin::test {

namespace {

// Upper limit for one computed, hashed or written block, which bounds memory use and sets how
// often a throttled body pauses.
constexpr qint64 kPiece = 16 * 1024;

} // namespace

QString FakeUpdates::hostOf(Host host) const {
    const TestServer& server = host == Host::site ? _site : _sub;
    return server.host() + QLatin1Char(':') + QString::number(server.port());
}

QString FakeUpdates::url(Host host, const QString& path) const {
    return QStringLiteral("https://") + hostOf(host) + path;
}

// Starts from the build's defaults and replaces the hosts, so requests go to the loopback ports.
// The test CA has to be passed along, or the TLS handshake with these servers would be rejected.
UpdaterSettings FakeUpdates::settings(const QString& downloadDir, UpdaterTiming timing) const {
    UpdaterSettings s = UpdaterSettings::fromBuild(BuildSettings::defaults(), QString());
    s.siteHost = hostOf(Host::site);
    s.subHost = hostOf(Host::sub);
    s.downloadDir = downloadDir;
    s.timing = timing;
    s.caCertificates = TestCa::instance().trusted();
    return s;
}

QByteArray FakeUpdates::patternBytes(qint64 offset, qint64 length) {
    QByteArray out(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        // Depends only on the absolute position, so any split into pieces yields the same bytes.
        // Byte 0 is 0 and byte 1 is 131; byte 256 is 7, where the first term alone would give 0
        // again.
        const qint64 at = offset + i;
        // Not periodic over short spans, so a shifted or repeated piece changes the digest.
        out[i] = static_cast<char>((at * 131 + (at >> 8) * 7 + (at >> 16)) & 0xFF);
    }
    return out;
}

QString FakeUpdates::patternSha256(qint64 size) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The last piece is cut to what remains: 40000 bytes are hashed as 16384, 16384 and 7232. Size
    // 0 skips the loop and gives the digest of empty input.
    for (qint64 offset = 0; offset < size; offset += kPiece) {
        hash.addData(patternBytes(offset, std::min(kPiece, size - offset)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Copies the installer's fields unchecked, so a test can alter the digest or size first to get a
// manifest that does not match the download.
Json FakeUpdates::manifest(const QString& version, const Installer& installer, bool withSize) {
    Json json = {{"version", version.toStdString()},
                 {"url", installer.url.toStdString()},
                 {"sha256", installer.sha256.toStdString()}};
    if (withSize) {
        json["size"] = installer.size;
    }
    json["notes"] = "Исправления";
    json["mandatory"] = false;
    return json;
}

void FakeUpdates::serveManifest(Host host, const Json& manifest) {
    serveManifestBody(host, 200, QByteArray::fromStdString(manifest.dump()));
}

// The body goes out as given under a JSON content type, so it may be malformed or go with an error
// status.
void FakeUpdates::serveManifestBody(Host host, int status, QByteArray body) {
    server(host).route(manifestPath(),
                       TestServer::reply(status, std::move(body), {}, QStringLiteral("application/json")));
}

void FakeUpdates::serveRedirect(Host host, const QString& path, QString location, int status) {
    server(host).route(path, TestServer::redirect(status, std::move(location)));
}

void FakeUpdates::serveStall(Host host, const QString& path) {
    server(host).route(path, server(host).stall());
}

FakeUpdates::Installer FakeUpdates::serveInstaller(Host host, const QString& path, qint64 size,
                                                   std::optional<qint64> bytesPerSecond, bool chunked) {
    TestServer* target = &server(host);
    target->route(path, [target, size, bytesPerSecond, chunked](const httplib::Request&,
                                                                httplib::Response& response) {
        response.status = 200;
        // Created per request, so a repeated download starts at byte 0 again. It is shared because
        // copies of the provider must advance one common position.
        auto sent = std::make_shared<qint64>(0);
        auto piece = [target, size, bytesPerSecond, sent](size_t, httplib::DataSink& sink) {
            const qint64 length = std::min(kPiece, size - *sent);
            // Ends a chunked body, which has no declared length to stop at. For 40000 bytes the
            // fourth call arrives here.
            if (length <= 0) {
                sink.done();
                return true;
            }
            const QByteArray bytes = patternBytes(*sent, length);
            if (!sink.write(bytes.constData(), static_cast<size_t>(bytes.size()))) {
                return false;
            }
            *sent += length;
            // The pause follows the write and matches the piece: 16384 bytes at 65536 per second
            // wait 250 ms. The rate must not be zero, as it is the divisor. A false result from
            // pause ends the transfer.
            if (bytesPerSecond) {
                return target->pause(std::chrono::milliseconds(length * 1000 / *bytesPerSecond));
            }
            return true;
        };
        if (chunked) {
            response.set_chunked_content_provider("application/octet-stream", std::move(piece));
        } else {
            // A provider with a declared length takes an extra length argument, which this wrapper
            // drops to reuse the same piece function.
            response.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                          [piece](size_t offset, size_t, httplib::DataSink& sink) mutable {
                                              return piece(offset, sink);
                                          });
        }
    });
    // The digest is computed here, before any request, so a large size costs time in this call
    // though little memory.
    return {url(host, path), size, patternSha256(size)};
}

// The returned size and digest describe only the bytes sent, not the declared length. The stall is
// reached only if sent is below declared: with 20000 of 50000, pieces of 16384 and 3616 go out,
// then nothing.
FakeUpdates::Installer FakeUpdates::serveThenStall(Host host, const QString& path, qint64 sent,
                                                   qint64 declared) {
    TestServer* target = &server(host);
    target->route(path, [target, sent, declared](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(
            static_cast<size_t>(declared), "application/octet-stream",
            [target, sent](size_t offset, size_t, httplib::DataSink& sink) {
                if (static_cast<qint64>(offset) < sent) {
                    const qint64 length = std::min(kPiece, sent - static_cast<qint64>(offset));
                    const QByteArray piece = patternBytes(static_cast<qint64>(offset), length);
                    return sink.write(piece.constData(), static_cast<size_t>(length));
                }
                // Waiting in short steps keeps the connection open and silent until pause returns
                // false. Returning false then aborts the response, leaving the body shorter than
                // declared.
                while (target->pause(std::chrono::seconds(1))) {
                }
                return false;
            });
    });
    return {url(host, path), sent, patternSha256(sent)};
}

} // namespace torrelin::test
