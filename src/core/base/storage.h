#pragma once

#include "core/base/cachedsub.h"
#include "core/base/models.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace torrelin {

// The application's data directory and its small files. Writes are atomic (temporary file,
// then rename); reads of damaged files give absent. Never throws.
class Storage {
public:
    // The folder comes from the operating-system layer's rule, chosen by the start-up wiring.
    explicit Storage(QString baseDir);

    const QString& baseDir() const { return _base; }
    QString path(const QString& name) const;
    QString runDir() const { return path(QStringLiteral("run")); }
    QString logsDir() const { return path(QStringLiteral("logs")); }
    QString cacheDir() const { return path(QStringLiteral("cache")); }

    void ensure() const;
    bool exists(const QString& name) const;
    std::optional<Json> readJson(const QString& name) const;
    std::optional<Json> readMap(const QString& name) const;
    bool writeText(const QString& name, const QString& text) const;
    bool writeJson(const QString& name, const Json& value) const;
    void remove(const QString& name) const; // "delete" is a keyword

    AppSettings loadSettings() const;
    bool saveSettings(const AppSettings& settings) const;
    std::optional<QString> loadSubUrl() const;
    bool saveSubUrl(const QString& link) const;
    std::optional<CachedSub> loadSubCache() const;
    bool saveSubCache(const CachedSub& cache) const;
    QList<qint64> loadPids() const;
    // Instance name and process id, in the order the instances started.
    void savePids(const QList<std::pair<QString, qint64>>& pids) const;

    // Renames `from` over `to`, replacing it; false with an error text on failure.
    // Replaceable so that tests can make renames fail the way a locked file does on Windows.
    using Renamer = std::function<bool(const QString& from, const QString& to, QString& error)>;
    void setRenamer(Renamer renamer) { _rename = std::move(renamer); }
    static bool renameReplacing(const QString& from, const QString& to, QString& error);

private:
    QString _base;
    Renamer _rename = &Storage::renameReplacing;
};

// ISO-8601 in UTC with milliseconds and "Z".
QString isoUtc(const QDateTime& time);

} // namespace torrelin
