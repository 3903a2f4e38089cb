#include "core/proxy/xrayrunner.h"

#include "core/base/atomicfile.h"
#include "core/base/log.h"
#include "core/proxy/configpatch.h"
#include "platform/processes.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace torrelin {

namespace {

QString endpointText(const Profile& profile) {
    const auto primary = profile.primary();
    return primary ? primary->toString() : QStringLiteral("?");
}

using namespace std::chrono_literals;

constexpr qint64 kErrorLogLimit = qint64{2} * 1024 * 1024;
constexpr qint64 kStartFailureTail = 1500;
constexpr auto kProcessStartBound = 10s;
// After a kill, a short wait lets the process go so its ports are free for the next start.
constexpr auto kAfterKill = 1s;

QString tagOf(const QString& name) {
    return QStringLiteral("xray-") + name;
}

// Start-up lines of the core that are kept out of the application log; they still enter the output
// tail.
bool isBanner(const QString& line) {
    return line.contains(QLatin1String("Penetrates Everything")) ||
           line.contains(QLatin1String("unified platform")) || line.contains(QLatin1String("Reading config"));
}

QString chopTrailingBlanks(QString text) {
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1).isSpace()) {
        --n;
    }
    text.truncate(n);
    return text;
}

// Written the way every owned file is (on disk before the rename); throws with the reason.
void writeConfig(const QString& path, const Json& config) {
    QString error;
    if (!writeFileAtomically(path, QByteArray::fromStdString(config.dump(1)), error)) {
        throw std::runtime_error(error.toStdString());
    }
}

QString normalisedPath(const QString& path) {
    const QFileInfo info(path);
    // The canonical path is empty when the file does not exist, hence the fallback to the cleaned
    // absolute path. Lower case makes the comparison ignore case on every platform.
    const QString canonical = info.canonicalFilePath(); // resolves links, as the process table does
    return (canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical).toLower();
}

} // namespace

// ---- XrayException ----

QString name(XrayErrorKind value) {
    switch (value) {
    case XrayErrorKind::coreMissing:
        return QStringLiteral("coreMissing");
    case XrayErrorKind::portBusy:
        return QStringLiteral("portBusy");
    case XrayErrorKind::configNotWritten:
        return QStringLiteral("configNotWritten");
    case XrayErrorKind::couldNotStart:
        return QStringLiteral("couldNotStart");
    case XrayErrorKind::notListening:
        return QStringLiteral("notListening");
    case XrayErrorKind::exitedAtStart:
        return QStringLiteral("exitedAtStart");
    case XrayErrorKind::closing:
        return QStringLiteral("closing");
    }
    return {};
}

// The base class is initialised first, so both strings are still whole when it joins them; the
// moves into the members come after.
XrayException::XrayException(XrayErrorKind kind, QString message, QString details)
    : std::runtime_error((details.isEmpty() ? message : message + QLatin1Char('\n') + details).toStdString()),
      _kind(kind), _message(std::move(message)), _details(std::move(details)) {}

QString XrayException::text() const {
    return _details.isEmpty() ? _message : _message + QLatin1Char('\n') + _details;
}

// ---- XrayInstance ----

XrayInstance::XrayInstance(QString name, QString configPath, QString errorLogPath)
    : _name(std::move(name)), _configPath(std::move(configPath)), _errorLogPath(std::move(errorLogPath)) {}

XrayInstance::~XrayInstance() {
    if (_process) {
        // Nobody listens any more; QProcess ends a child that still runs when it goes.
        _process->disconnect(this);
    }
}

QString XrayInstance::outputTail() const {
    QStringList lines(_tail.begin(), _tail.end());
    return lines.join(QLatin1Char('\n'));
}

// Remembers how long the log is now, so that errorLogTail leaves out what was there before. A
// missing file counts as length zero.
void XrayInstance::markErrorLog() {
    const QFileInfo info(_errorLogPath);
    _errorMark = info.exists() ? info.size() : 0;
}

QString XrayInstance::errorLogTail(qint64 maxBytes) const {
    QFile f(_errorLogPath);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 len = f.size();
    // Reading starts at the mark, or later when too much has been added: with the mark at 10,000,
    // a length of 12,000 and a limit of 1500, it starts at 10,500. A log now shorter than the mark
    // was replaced or cut, so it is read from its beginning.
    qint64 from = _errorMark;
    if (len - from > maxBytes) {
        from = len - maxBytes;
    }
    if (from < 0 || from > len) {
        from = 0;
    }
    if (!f.seek(from)) {
        return {};
    }
    return QString::fromUtf8(f.read(len - from)).trimmed();
}

QCoro::Task<bool> XrayInstance::waitExited(std::chrono::milliseconds bound) {
    co_return co_await _exited.wait(bound);
}

// Cuts the stream into lines and keeps an unfinished one for the next call: "ab\ncd" hands on "ab"
// and leaves "cd" pending. Bytes are decoded only as whole lines, so a UTF-8 character split
// between two reads stays intact. Each stream has its own buffer, or halves of lines from both
// would mix.
void XrayInstance::_readStream(QByteArray& pending, const QByteArray& bytes) {
    pending += bytes;
    qsizetype at = 0;
    for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n', at)) {
        _takeLine(pending.mid(at, nl - at));
        at = nl + 1;
    }
    pending.remove(0, at);
}

void XrayInstance::_takeLine(const QByteArray& raw) {
    const QString line = chopTrailingBlanks(QString::fromUtf8(raw));
    if (!line.isEmpty()) {
        // The tail serves failure reports and holds the latest kTailLines lines, with the oldest
        // dropped first.
        _tail.push_back(line);
        while (_tail.size() > kTailLines) {
            _tail.pop_front();
        }
    }
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || isBanner(trimmed)) {
        return;
    }
    log.i(tagOf(_name), trimmed);
}

// Takes what is still unread when the process ends, then treats a last line without a newline as
// complete. Without this the final message, often the reason for the exit, could be lost.
void XrayInstance::_flushStreams() {
    if (_process) {
        _readStream(_pendingOut, _process->readAllStandardOutput());
        _readStream(_pendingErr, _process->readAllStandardError());
    }
    for (QByteArray* pending : {&_pendingOut, &_pendingErr}) {
        if (!pending->isEmpty()) {
            _takeLine(*pending);
            pending->clear();
        }
    }
}

// ---- XrayRunner ----

XrayRunner::XrayRunner(QString corePath, Storage storage, platform::Processes& processes, QString metricsHost)
    : _corePath(std::move(corePath)), _storage(std::move(storage)), _processes(&processes),
      _patch([metricsHost = std::move(metricsHost)](const Json& config, const QStringList& direct,
                                                    const QString& errorLog, int http, bool metrics,
                                                    int socks) {
          PatchParams params;
          params.directDomains = direct;
          params.errorLogPath = errorLog;
          params.httpPort = http;
          params.metrics = metrics;
          params.socksPort = socks;
          params.metricsHost = metricsHost;
          return patchConfig(config, params);
      }) {}

XrayRunner::~XrayRunner() {
    // Instances may outlive the runner in callers' hands; they must not call back into it.
    for (auto& entry : _instances) {
        if (entry.second->_process) {
            entry.second->_process->disconnect(entry.second.get());
        }
    }
}

QString XrayRunner::defaultXrayPath(const QString& executableName) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("core/") + executableName);
}

bool XrayRunner::exists() const {
    return QFileInfo(_corePath).isFile();
}

std::shared_ptr<XrayInstance> XrayRunner::operator[](const QString& name) const {
    for (const auto& entry : _instances) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    return nullptr;
}

QStringList XrayRunner::names() const {
    QStringList out;
    for (const auto& entry : _instances) {
        out << entry.first;
    }
    return out;
}

// Unregisters the instance and hands it to the caller, whose pointer keeps it alive while its
// process ends. Null when the name is unknown.
std::shared_ptr<XrayInstance> XrayRunner::_take(const QString& name) {
    auto it =
        std::find_if(_instances.begin(), _instances.end(), [&](const auto& e) { return e.first == name; });
    if (it == _instances.end()) {
        return nullptr;
    }
    auto instance = it->second;
    _instances.erase(it);
    return instance;
}

// Replaces the stored list with the instances registered now, so it has to follow every change of
// the registry.
void XrayRunner::_savePids() const {
    if (!_keepsPidFile) {
        return;
    }
    QList<std::pair<QString, qint64>> pids;
    for (const auto& entry : _instances) {
        pids.append({entry.first, entry.second->pid()});
    }
    _storage.savePids(pids);
}

void XrayRunner::_onEnded(const std::shared_ptr<XrayInstance>& instance) {
    // The output is completed before the latch opens, so whoever waits for the exit finds the
    // whole tail.
    instance->_flushStreams();
    instance->_exited.open();
    const QString name = instance->name();
    // Compares the instance and not just the name, because a newer one may already be registered
    // under the same name.
    if ((*this)[name] != instance) {
        return; // stopped on purpose
    }
    log.w(tagOf(name), QStringLiteral("процесс неожиданно завершился (pid ") +
                           QString::number(instance->pid()) + QLatin1Char(')'));
    // Unregistered before the callback runs, so the callback already sees the name as gone and may
    // start it again.
    _take(name);
    _savePids();
    if (_onExit) {
        try {
            _onExit(name);
        } catch (...) {
            // The callback's trouble is not the runner's.
        }
    }
}

namespace {

// What the core said before it failed to come up: its own output, then its error log's end.
QString startOutput(const XrayInstance& instance) {
    QStringList parts;
    parts << instance.outputTail() << instance.errorLogTail(kStartFailureTail);
    parts.removeAll(QString());
    return parts.join(QLatin1Char('\n'));
}

// The first lines of that output, on one line for the log.
QString outputSummary(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QStringLiteral("без вывода") : lines.mid(0, 8).join(QStringLiteral(" | "));
}

// Why a core did not come up: a port it could not open, no port within the bound while it runs,
// or an exit of its own.
XrayException startFailure(const QString& output, bool running, const QString& busy,
                           std::chrono::milliseconds readyBound) {
    if (isBindError(output)) {
        return XrayException(XrayErrorKind::portBusy, busy + QStringLiteral(" (ядро не смогло его открыть)"),
                             output);
    }
    if (running) {
        // The text names the bound in force.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(readyBound).count();
        return XrayException(XrayErrorKind::notListening,
                             QStringLiteral("ядро не открыло порт за ") + QString::number(seconds) +
                                 QStringLiteral(" с"),
                             output);
    }
    return XrayException(XrayErrorKind::exitedAtStart, QStringLiteral("ядро завершилось при запуске"),
                         output);
}

} // namespace

XrayRunner::RunFiles XrayRunner::_writeRunFiles(const QString& name, const Profile& profile,
                                                const QStringList& directDomains, quint16 httpPort,
                                                quint16 socksPort, bool metrics) const {
    const QString errorLog =
        QDir(_storage.logsDir()).filePath(QStringLiteral("xray-") + name + QStringLiteral(".log"));
    {
        const QFileInfo info(errorLog);
        if (info.exists() && info.size() > kErrorLogLimit) {
            QFile::remove(errorLog);
        }
    }

    const QString configPath =
        QDir(_storage.runDir()).filePath(QStringLiteral("xray-") + name + QStringLiteral(".json"));
    try {
        const Json config =
            _patch ? _patch(profile.config(), directDomains, errorLog, httpPort, metrics, socksPort)
                   : profile.config();
        writeConfig(configPath, config);
        QDir().mkpath(_storage.logsDir()); // the core appends there and cannot make the folder itself
        // Made here, owner-only: the core would create its log readable by everyone.
        if (QFile made(errorLog); made.open(QIODevice::WriteOnly | QIODevice::Append)) {
            made.close();
            restrictFileToOwner(errorLog);
        }
    } catch (const std::exception& e) {
        throw XrayException(XrayErrorKind::configNotWritten,
                            QStringLiteral("не записать конфиг: ") + QString::fromUtf8(e.what()), {});
    }

    return RunFiles{configPath, errorLog};
}

std::shared_ptr<XrayInstance> XrayRunner::_spawn(const QString& name, const RunFiles& files) {
    const QString& configPath = files.config;
    const QString& errorLog = files.errorLog;
    std::shared_ptr<XrayInstance> instance(new XrayInstance(name, configPath, errorLog),
                                           [](XrayInstance* i) { i->deleteLater(); });
    auto* process = new QProcess(instance.get());
    instance->_process = process;
    const QString coreDir = QFileInfo(_corePath).absolutePath();
    process->setProgram(_corePath);
    QStringList arguments;
    arguments << QStringLiteral("run") << QStringLiteral("-c") << configPath;
    process->setArguments(arguments);
    process->setWorkingDirectory(coreDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XRAY_LOCATION_ASSET"), QDir::toNativeSeparators(coreDir));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    XrayInstance* raw = instance.get();
    QObject::connect(process, &QProcess::readyReadStandardOutput, raw,
                     [raw] { raw->_readStream(raw->_pendingOut, raw->_process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, raw,
                     [raw] { raw->_readStream(raw->_pendingErr, raw->_process->readAllStandardError()); });
    std::weak_ptr<XrayInstance> weak = instance;
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    QObject::connect(process, &QProcess::finished, raw, [this, weak] {
        if (auto i = weak.lock()) {
            _onEnded(i);
        }
    });
    process->start(QIODevice::ReadWrite);
    return instance;
}

QCoro::Task<std::shared_ptr<XrayInstance>> XrayRunner::start(Profile profile, QStringList directDomains,
                                                             quint16 httpPort, quint16 socksPort,
                                                             QString name, bool metrics) {
    const auto refuseWhenClosing = [this] {
        if (_shuttingDown) {
            throw XrayException(XrayErrorKind::closing,
                                QStringLiteral("ядро не запускаю: приложение закрывается"), {});
        }
    };
    refuseWhenClosing();
    co_await stop(name);
    refuseWhenClosing();
    if (!exists()) {
        throw XrayException(XrayErrorKind::coreMissing, QStringLiteral("не найдено ядро: ") + _corePath, {});
    }
    const QString busy = QStringLiteral("порт занят: ") + QString::number(socksPort) + QLatin1Char('/') +
                         QString::number(httpPort);
    QList<quint16> ports; // no braced lists in coroutines: g++ 12 cannot place them in the frame
    ports << socksPort << httpPort;
    if (!co_await waitPortsFree(ports, _timing.portWait, _timing.portPoll)) {
        throw XrayException(XrayErrorKind::portBusy, busy, {});
    }
    refuseWhenClosing();

    const RunFiles files = _writeRunFiles(name, profile, directDomains, httpPort, socksPort, metrics);
    const QString& configPath = files.config;

    QElapsedTimer watch;
    watch.start();
    const std::shared_ptr<XrayInstance> instance = _spawn(name, files);
    QProcess* process = instance->_process;
    XrayInstance* raw = instance.get();
    const bool started = co_await processStarted(process, kProcessStartBound);
    if (started && _shuttingDown) {
        // A shutdown that began while the process started has already stopped every
        // registered instance; this one is not registered yet, so it ends here.
        process->kill();
        co_await instance->waitExited(kAfterKill);
        QFile::remove(configPath);
        refuseWhenClosing();
    }
    if (!started) {
        const QString error = process->errorString();
        process->disconnect(raw);
        process->kill();
        QFile::remove(configPath);
        throw XrayException(XrayErrorKind::couldNotStart, QStringLiteral("не запустить ядро: ") + error, {});
    }

    instance->_pid = process->processId();
    instance->markErrorLog();
    _instances.emplace_back(name, instance);
    _savePids();
    if (_onStart) {
        _onStart(name);
    }
    process->closeWriteChannel();

    const qint64 boundUs = std::chrono::duration_cast<std::chrono::microseconds>(_timing.readyBound).count();
    while (watch.nsecsElapsed() / 1000 < boundUs && instance->alive()) {
        if (co_await isListening(httpPort) && co_await isListening(socksPort) && instance->alive()) {
            instance->markErrorLog();
            // Joined piece by piece: a server name may hold "%1" and must stay as it is.
            log.i(tagOf(name), QStringLiteral("запущен за ") + QString::number(watch.elapsed()) +
                                   QStringLiteral(" мс: ") + profile.remarks + QStringLiteral(" → ") +
                                   endpointText(profile) + QStringLiteral(" (socks ") +
                                   QString::number(socksPort) + QStringLiteral(", http ") +
                                   QString::number(httpPort) + QStringLiteral(", pid ") +
                                   QString::number(instance->pid()) + QLatin1Char(')'));
            co_return instance;
        }
        co_await QCoro::sleepFor(_timing.readyPoll);
    }

    const QString output = startOutput(*instance);
    log.e(tagOf(name), QStringLiteral("не стартовал за ") + QString::number(watch.elapsed()) +
                           QStringLiteral(" мс (") + profile.remarks + QStringLiteral("): ") +
                           outputSummary(output));
    const bool running = instance->alive();
    if ((*this)[name] == instance) {
        co_await stop(name);
    }
    // A core that died on its own is no longer registered; its configuration goes all the same.
    QFile::remove(configPath);
    throw startFailure(output, running, busy, _timing.readyBound);
}

QCoro::Task<void> XrayRunner::stop(QString name) {
    // Taking the instance out first marks the end as intended: _onEnded then neither warns nor
    // calls the exit callback. An unknown name is no error.
    auto instance = _take(name);
    if (!instance) {
        co_return;
    }
    _savePids();
    QProcess* process = instance->_process;
    const bool running = process && process->state() != QProcess::NotRunning;
    // The process gets stopGrace to finish by itself, then is killed and given one more second.
    // Both waits are bounded, so a stuck process cannot hold up the caller for good.
    if (running && _processes->canAskToEnd()) {
        process->terminate();
        if (!co_await instance->waitExited(_timing.stopGrace)) {
            process->kill();
            co_await instance->waitExited(kAfterKill);
        }
    } else if (running) {
        // Where the polite request would only be ignored, the process ends at once.
        if (!_processes->endProcess(instance->pid(), true)) {
            process->kill();
        }
        co_await instance->waitExited(kAfterKill);
    }
    // Removed last, once the process has ended or its waits have run out.
    QFile::remove(instance->configPath());
}

QCoro::Task<void> XrayRunner::stopAll() {
    std::vector<QCoro::Task<void>> stops;
    // names() returns a copy, which matters because each stop erases its entry from the registry
    // at once.
    for (const QString& name : names()) {
        stops.push_back(stop(name)); // tasks start at once, so the stops run side by side
    }
    // The stops are already running, so the total is about that of the slowest: 1 s, 2 s and 3 s
    // take about 3 s together.
    for (auto& s : stops) {
        co_await std::move(s);
    }
}

bool XrayRunner::_samePath(const QString& a, const QString& b) const {
    return normalisedPath(a) == normalisedPath(b);
}

// Ends cores that an earlier run left behind, using the stored pids.
void XrayRunner::killLeftovers() {
    const QList<qint64> pids = _storage.loadPids();
    if (pids.isEmpty()) {
        return;
    }
    for (const qint64 pid : pids) {
        try {
            const auto image = processImagePath(pid, *_processes);
            // The system may have given the pid to another program since, so a process is ended
            // only when its executable is this runner's core.
            if (image && _samePath(*image, _corePath)) {
                const bool ended = _processes->endProcess(pid, false);
                log.w(QStringLiteral("xray"),
                      QStringLiteral("остался процесс прошлого запуска pid ") + QString::number(pid) +
                          QStringLiteral(" — ") +
                          (ended ? QStringLiteral("остановлен") : QStringLiteral("не удалось остановить")));
            }
        } catch (const std::exception& e) {
            log.w(QStringLiteral("xray"), QStringLiteral("проверка pid ") + QString::number(pid) +
                                              QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    // Writes the current registry over the old list, so the same pids are not examined again next
    // time.
    _savePids();
}

QCoro::Task<std::optional<QString>> XrayRunner::version() const {
    if (!exists()) {
        co_return std::nullopt;
    }
    const QString core = _corePath;
    QList<QStringList> attempts;
    // The second spelling is tried when the first could not be started or printed only blank
    // lines.
    attempts << QStringList(QStringLiteral("version")) << QStringList(QStringLiteral("-version"));
    for (const QStringList& args : attempts) {
        const auto output = co_await runHidden(core, args);
        if (!output) {
            continue;
        }
        for (const QString& line : output->split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                // Only the first non-blank line is the answer; whatever the core prints below it
                // is ignored.
                co_return line.trimmed();
            }
        }
    }
    co_return std::nullopt;
}

// Recognises a port conflict by the system's or the core's wording, in any letter case: "bind:
// Address already in use" matches the first phrase. The next two are Windows texts, the latter
// also given for ports the system has reserved.
bool isBindError(const QString& text) {
    const QString t = text.toLower();
    return t.contains(QLatin1String("address already in use")) ||
           t.contains(QLatin1String("only one usage of each socket address")) ||
           t.contains(QLatin1String("forbidden by its access permissions")) ||
           t.contains(QLatin1String("failed to listen"));
}

} // namespace torrelin
