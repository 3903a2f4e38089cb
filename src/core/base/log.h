#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace torrelin {

// The application's diagnostic log: "app.log" in the logs directory plus an in-memory tail
// for support reports. Secrets and subscription tokens are masked before anything is kept.
// Never throws to its callers.
class AppLog {
public:
    static constexpr int kTailCapacity = 600;
    static constexpr int kTailShown = 100;
    static constexpr qint64 kMaxFileBytes = qint64{2} * 1024 * 1024;

    AppLog();
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    void i(const QString& tag, const QString& message) { _write('I', tag, message); }
    void w(const QString& tag, const QString& message) { _write('W', tag, message); }
    void e(const QString& tag, const QString& message) { _write('E', tag, message); }

    void attach(const QString& directory);
    QStringList tail() const;
    void addSecret(const std::optional<QString>& text);
    void clearSecrets();
    QString redact(const QString& text) const;

    // Path of the attached file, empty when none.
    QString filePath() const;

private:
    void _write(char level, const QString& tag, const QString& message);
    void _keep(const QString& line);
    void _rotate();

    std::deque<QString> _tail;
    QSet<QString> _secrets;
    std::unique_ptr<QFile> _file;
    qint64 _written = 0;
};

// The process-wide log, usable from the first line of the program.
extern AppLog log;

// "0,1 с", "2,4 с": at least 100 ms, one decimal, comma.
QString fmtSeconds(std::chrono::milliseconds duration);
// "48 Мбит/с", "7,5 Мбит/с": whole numbers from 10 up, one decimal below.
QString fmtMbps(double mbps);

} // namespace torrelin
