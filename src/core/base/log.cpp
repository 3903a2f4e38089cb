/*
 * Builds timestamped log lines, masks secrets in their messages, and keeps them in a bounded
 * in-memory tail and, once `attach` has opened a file, on disk too. Lines logged before that stay
 * in memory only. A file that outgrows its limit becomes the single ".1" predecessor and a new one
 * starts. Failing to open a file costs the disk copy, not the logging. Two helpers word durations
 * and speeds with a decimal comma.
 */
#include "core/base/log.h"

#include "core/base/atomicfile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace torrelin {

AppLog log;

namespace {

QString timestamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

const QRegularExpression& subTokenPattern() {
    static const QRegularExpression re(QStringLiteral("/sub/[A-Za-z0-9_\\-]{6,}"));
    return re;
}

} // namespace

AppLog::AppLog() = default;
AppLog::~AppLog() = default;

void AppLog::attach(const QString& directory) {
    try {
        QDir().mkpath(directory);
        auto file = std::make_unique<QFile>(QDir(directory).filePath(QStringLiteral("app.log")));
        // Unbuffered: each line reaches the OS at once, so a crash loses nothing already logged.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            _keep(timestamp() + QStringLiteral(" W log: не удалось открыть файл журнала: ") +
                  file->errorString());
            return;
        }
        restrictFileToOwner(file->fileName());
        // Appending continues an earlier run's file, so the count starts from its present size and
        // an oversized file rotates right away.
        _written = file->size();
        _file = std::move(file);
        if (_written > kMaxFileBytes) {
            _rotate();
        }
    } catch (...) {
        _file.reset();
    }
}

QStringList AppLog::tail() const {
    // Capped by what is held, so the step back from the end can't pass the beginning.
    const auto n = std::min<std::size_t>(_tail.size(), kTailShown);
    QStringList out;
    out.reserve(static_cast<qsizetype>(n));
    for (auto it = _tail.end() - static_cast<std::ptrdiff_t>(n); it != _tail.end(); ++it) {
        out.append(*it);
    }
    return out;
}

void AppLog::addSecret(const std::optional<QString>& text) {
    if (!text) {
        return;
    }
    const QString t = text->trimmed();
    // Measured after trimming: " abcde " is ignored, "abcdef" is masked. Very short texts would
    // blank out ordinary words.
    if (t.size() > 5) {
        _secrets.insert(t);
    }
}

void AppLog::clearSecrets() {
    _secrets.clear();
}

QString AppLog::redact(const QString& text) const {
    QString out = text;
    // Longer secrets first, so a secret that contains a shorter one is masked whole.
    QStringList secrets(_secrets.begin(), _secrets.end());
    std::sort(secrets.begin(), secrets.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const auto& s : secrets) {
        if (out.contains(s)) {
            out.replace(s, QStringLiteral("***"));
        }
    }
    // Catches tokens nobody registered: "/sub/abc123" is masked, "/sub/abc12" is too short to
    // match.
    out.replace(subTokenPattern(), QStringLiteral("/sub/***"));
    return out;
}

QString AppLog::filePath() const {
    return _file ? _file->fileName() : QString();
}

void AppLog::_write(char level, const QString& tag, const QString& message) {
    try {
        const QString line =
            timestamp() + u' ' + QLatin1Char(level) + u' ' + tag + QStringLiteral(": ") + redact(message);
        _keep(line);
        if (!_file) {
            return;
        }
        const QByteArray bytes = (line + u'\n').toUtf8();
        _file->write(bytes);
        // An estimate that spares a size query per line: 99 characters add 200, though plain ASCII
        // writes 100 bytes.
        _written += 2 * (line.size() + 1);
        if (_written > kMaxFileBytes) {
            // The real size replaces the estimate before any rotation, so an overcount alone
            // doesn't move the file.
            _written = QFileInfo(_file->fileName()).size();
            if (_written > kMaxFileBytes) {
                _rotate();
            }
        }
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

void AppLog::_keep(const QString& line) {
    _tail.push_back(line);
    while (_tail.size() > static_cast<std::size_t>(kTailCapacity)) {
        _tail.pop_front();
    }
}

void AppLog::_rotate() {
    const QString path = _file->fileName();
    const QString previous = path + QStringLiteral(".1");
    // Closed first because Windows won't rename a file held open this way; the old ".1" goes
    // because QFile::rename doesn't overwrite.
    _file->close();
    QFile::remove(previous);
    if (!QFile::rename(path, previous)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.close();
        }
    }
    _written = 0;
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        _file.reset();
        return;
    }
    restrictFileToOwner(path);
}

QString fmtSeconds(std::chrono::milliseconds duration) {
    // Anything under 100 ms shows as "0,1 с"; 1540 ms gives "1,5 с".
    const auto ms = std::max<long long>(duration.count(), 100);
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1).replace(u'.', u',') +
           QStringLiteral(" с");
}

QString fmtMbps(double mbps) {
    // 12.6 gives "13"; 9.96 still takes the one-decimal branch and gives "10,0".
    const QString number =
        mbps >= 10 ? QString::number(std::llround(mbps)) : QString::number(mbps, 'f', 1).replace(u'.', u',');
    return number + QStringLiteral(" Мбит/с");
}

} // namespace torrelin
