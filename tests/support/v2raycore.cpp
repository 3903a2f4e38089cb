/*
 * Finds a v2ray executable, wraps it in a shell script that answers to the core's command line,
 * and runs v2ray servers as child processes. installV2rayCore writes the script and the geoip data
 * into one folder. V2rayServer writes its configuration and starts the process on construction,
 * and waitListening then tells whether it came up.
 */
#include "support/v2raycore.h"

#include "support/geoip.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <csignal>

#include <sys/prctl.h>

namespace torrelin::test {

std::optional<QString> findV2ray() {
    const QString path = QStandardPaths::findExecutable(QStringLiteral("v2ray"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// The caller's "run -c FILE" makes FILE the third argument. exec replaces the shell, so a signal
// or kill sent to the started process reaches v2ray itself. The path goes between single quotes
// and so must not contain one.
QString v2rayAdapterScript(const QString& v2ray) {
    return QStringLiteral("#!/bin/sh\n"
                          "export V2RAY_LOCATION_ASSET=\"$XRAY_LOCATION_ASSET\"\n"
                          "case \"$1\" in\n"
                          "  run) exec '%1' -config \"$3\" ;;\n"
                          "  version|-version) exec '%1' -version ;;\n"
                          "  *) echo \"adapter: unknown command $1\" >&2; exit 2 ;;\n"
                          "esac\n")
        .arg(v2ray);
}

QString installV2rayCore(const QString& coreDir, const QString& v2ray, const QString& name) {
    if (!QDir().mkpath(coreDir)) {
        return QStringLiteral("cannot create ") + coreDir;
    }
    const QString core = QDir(coreDir).filePath(name);
    // Replaced whole and executable from the start: sandboxes run side by side over one
    // program folder, and another's program may be starting this very file.
    QSaveFile f(core);
    const QByteArray script = v2rayAdapterScript(v2ray).toUtf8();
    // A return before commit() discards the temporary file and leaves an earlier script untouched.
    if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size()) {
        return QStringLiteral("cannot write ") + core;
    }
    if (!f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return QStringLiteral("cannot make executable: ") + core;
    }
    if (!f.commit()) {
        return QStringLiteral("cannot write ") + core;
    }
    if (!writeMinimalGeoip(coreDir)) {
        return QStringLiteral("cannot write geoip.dat into ") + coreDir;
    }
    return {};
}

V2rayServer::V2rayServer(const QString& v2ray, const QString& configPath, const Json& config) {
    QFile f(configPath);
    const QByteArray bytes = QByteArray::fromStdString(config.dump(1));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
        f.close();
    }
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // A server never outlives whoever started it, even one killed outright.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The channel mode and the child modifier take effect at the start, so both are set before it.
    _process.start(v2ray, {QStringLiteral("-config"), configPath});
}

V2rayServer::~V2rayServer() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

// The bound applies twice, once to the start and once to the port: 10000 ms can mean about 20
// seconds.
bool V2rayServer::waitListening(const QString& host, quint16 port, int boundMs) {
    if (!_process.waitForStarted(boundMs)) {
        return false;
    }
    const QDeadlineTimer deadline(boundMs);
    while (!deadline.hasExpired()) {
        // A process that exits early ends the wait at once instead of at the deadline.
        if (_process.state() != QProcess::Running) {
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(host, port);
        if (probe.waitForConnected(200)) {
            return true;
        }
        // Paces the probes and lets QProcess notice an exit, which state() reports in the next
        // round.
        _process.waitForReadyRead(100);
    }
    return false;
}

// Takes the text out of the buffer, so a second call returns only what came since.
QString V2rayServer::output() {
    return QString::fromUtf8(_process.readAll());
}

} // namespace torrelin::test
