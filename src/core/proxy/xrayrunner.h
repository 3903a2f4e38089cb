#pragma once

#include "core/base/async.h"
#include "core/base/models.h"
#include "core/base/storage.h"
#include "core/proxy/hiddenrun.h"
#include "core/proxy/localports.h"
#include "core/subscription/profile.h"
#include "platform/processes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QProcess;

namespace torrelin {

// Why a start failed; callers branch on this, never on the message's words.
enum class XrayErrorKind {
    coreMissing,
    portBusy,
    configNotWritten,
    couldNotStart,
    notListening,
    exitedAtStart,
    closing, // the program is shutting down: no new core
};
QString name(XrayErrorKind value);

// A failed start of a core instance: its kind, the text for the log and the core's output.
class XrayException : public std::runtime_error {
public:
    XrayException(XrayErrorKind kind, QString message, QString details);

    XrayErrorKind kind() const { return _kind; }
    const QString& message() const { return _message; }
    const QString& details() const { return _details; }
    // The message, plus a line break and the details when there are any.
    QString text() const;

private:
    XrayErrorKind _kind;
    QString _message;
    QString _details;
};

// One running core process with its configuration file and error log. Made only by
// `XrayRunner::start`; shared with callers, who may keep it past its end.
class XrayInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int kTailLines = 40;

    ~XrayInstance() override;

    const QString& name() const { return _name; }
    bool alive() const { return !_exited.isOpen(); }
    qint64 pid() const { return _pid; }
    // The last output lines, oldest first, joined with line breaks.
    QString outputTail() const;
    const QString& configPath() const { return _configPath; }
    const QString& errorLogPath() const { return _errorLogPath; }

    // Errors written to the error log before this call are not this run's concern.
    void markErrorLog();
    // The error log written since the mark, at most its last `maxBytes` bytes, trimmed.
    QString errorLogTail(qint64 maxBytes) const;

    // True when the process has ended, at once or within `bound`.
    QCoro::Task<bool> waitExited(std::chrono::milliseconds bound);

private:
    friend class XrayRunner;
    XrayInstance(QString name, QString configPath, QString errorLogPath);

    void _readStream(QByteArray& pending, const QByteArray& bytes);
    void _takeLine(const QByteArray& raw);
    void _flushStreams();

    QString _name;
    QString _configPath;
    QString _errorLogPath;
    QProcess* _process = nullptr; // child of this object
    qint64 _pid = 0;
    std::deque<QString> _tail;
    QByteArray _pendingOut;
    QByteArray _pendingErr;
    Latch _exited;
    qint64 _errorMark = 0;
};

// Starts, watches and stops named instances of the proxy core, and ends the ones a previous
// run of the application left behind.
class XrayRunner {
public:
    // The waits of start and stop; replaceable so tests need not sit through them.
    struct Timing {
        std::chrono::milliseconds readyBound{8000};
        std::chrono::milliseconds readyPoll{100};
        std::chrono::milliseconds portWait{2000};
        std::chrono::milliseconds portPoll{150};
        std::chrono::milliseconds stopGrace{2000};
    };
    using ExitCallback = std::function<void(const QString& name)>;
    // Turns a profile's configuration into the one written for an instance (`patchConfig`).
    using Patcher =
        std::function<Json(const Json& config, const QStringList& directDomains, const QString& errorLogPath,
                           int httpPort, bool metrics, int socksPort)>;

    // `processes` tells which program a process id runs (leftover clean-up); `metricsHost` is
    // the name the main instance's metrics service answers to.
    XrayRunner(QString corePath, Storage storage, platform::Processes& processes, QString metricsHost);
    ~XrayRunner();
    XrayRunner(const XrayRunner&) = delete;
    XrayRunner& operator=(const XrayRunner&) = delete;

    // "core/<executableName>" beside the running program (the OS layer names the file).
    static QString defaultXrayPath(const QString& executableName);

    const QString& corePath() const { return _corePath; }
    bool exists() const;
    // The live instance registered under `name`, or null.
    std::shared_ptr<XrayInstance> operator[](const QString& name) const;
    QStringList names() const;

    void setOnExit(ExitCallback callback) { _onExit = std::move(callback); }
    // Told of every instance as its process comes up and the runner takes it on (before it is
    // ready): whoever watches the runner sees each start at the same point of its progress.
    void setOnStart(std::function<void(const QString& name)> callback) { _onStart = std::move(callback); }
    // From now on every start is refused, also one already on its way: after shutdown no core
    // may outlive the program.
    void beginShutdown() { _shuttingDown = true; }
    bool shuttingDown() const { return _shuttingDown; }
    // Whether this runner records its processes in "pids.json". Only the copy of the program
    // that holds the instance lock may: another copy would overwrite the first one's record.
    void setKeepsPidFile(bool keeps) { _keepsPidFile = keeps; }
    void setTiming(Timing timing) { _timing = timing; }

    // Throws XrayException.
    QCoro::Task<std::shared_ptr<XrayInstance>> start(Profile profile, QStringList directDomains,
                                                     quint16 httpPort, quint16 socksPort, QString name,
                                                     bool metrics = false);
    QCoro::Task<void> stop(QString name);
    QCoro::Task<void> stopAll();
    void killLeftovers();
    // The core's version line, or absent.
    QCoro::Task<std::optional<QString>> version() const;

private:
    // The files of one run: its configuration and the core's error log.
    struct RunFiles {
        QString config;
        QString errorLog;
    };
    // Throws configNotWritten.
    RunFiles _writeRunFiles(const QString& name, const Profile& profile, const QStringList& directDomains,
                            quint16 httpPort, quint16 socksPort, bool metrics) const;
    // The core's process on those files, started; whether it started is for the caller to wait for.
    std::shared_ptr<XrayInstance> _spawn(const QString& name, const RunFiles& files);
    std::shared_ptr<XrayInstance> _take(const QString& name);
    void _savePids() const;
    void _onEnded(const std::shared_ptr<XrayInstance>& instance);
    bool _samePath(const QString& a, const QString& b) const;

    QString _corePath;
    Storage _storage;
    platform::Processes* _processes;
    std::vector<std::pair<QString, std::shared_ptr<XrayInstance>>> _instances;
    ExitCallback _onExit;
    std::function<void(const QString& name)> _onStart;
    Timing _timing;
    Patcher _patch;
    bool _shuttingDown = false;
    bool _keepsPidFile = true;
};

// The core's output tells of a port it could not open.
bool isBindError(const QString& text);

} // namespace torrelin
