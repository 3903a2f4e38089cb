#pragma once

// Debian's v2ray as the program's proxy core and as the far end of a route: the adapter that
// speaks the core's command line ("run -c FILE", "version", "XRAY_LOCATION_ASSET") in v2ray's
// words, and v2ray server instances on loopback. Shared by the real-core suites and the sandbox.

#include "core/base/json.h"

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

namespace torrelin::test {

// The v2ray executable on PATH, or nothing.
std::optional<QString> findV2ray();

// The adapter script that runs `v2ray` as the core.
QString v2rayAdapterScript(const QString& v2ray);

// Installs the adapter as `coreDir`/`name` (executable) with the minimal "geoip.dat" beside
// it; an empty text on success, else what failed.
QString installV2rayCore(const QString& coreDir, const QString& v2ray,
                         const QString& name = QStringLiteral("xray"));

// One v2ray server process with the given configuration, stopped (killed) with the object.
class V2rayServer {
public:
    V2rayServer(const QString& v2ray, const QString& configPath, const Json& config);
    ~V2rayServer();
    V2rayServer(const V2rayServer&) = delete;
    V2rayServer& operator=(const V2rayServer&) = delete;

    // Waits (blocking, bounded) until `host`:`port` accepts connections; false when the
    // process ended or the bound passed.
    bool waitListening(const QString& host, quint16 port, int boundMs = 10000);
    QString output();
    qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
};

} // namespace torrelin::test
