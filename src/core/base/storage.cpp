/*
 * Reads and writes the application's small files below one base directory. The typed loaders go
 * through readJson(), mostly by way of readMap(), and the savers through writeJson() and
 * writeText(), which hands the bytes to an atomic write using the current renamer. File errors are
 * logged here and become an absent value, defaults or false, so callers handle results and not
 * exceptions. ensure() prepares the folders, including the one that holds cache/sub.json.
 */
#include "core/base/storage.h"

#include "core/base/atomicfile.h"
#include "core/base/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>

namespace torrelin {

namespace {

constexpr auto kStorageTag = "storage";

} // namespace

// The conversion to UTC has to come first, because the "Z" in the pattern is literal text:
// 15:04:05.007 at UTC+3 becomes 12:04:05.007Z.
QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
}

Storage::Storage(QString baseDir) : _base(std::move(baseDir)) {}

QString Storage::path(const QString& name) const {
    return QDir(_base).filePath(name);
}

void Storage::ensure() const {
    for (const QString& dir : {_base, logsDir(), runDir(), cacheDir()}) {
        std::error_code ec;
        // The error_code overload reports failure without throwing, so one folder that cannot be
        // made is logged and the rest are still tried.
        std::filesystem::create_directories(fsPath(dir), ec);
        if (ec) {
            log.w(kStorageTag, QStringLiteral("не создать каталог ") + dir + QStringLiteral(": ") +
                                   QString::fromStdString(ec.message()));
            continue;
        }
        // Also a folder an earlier version left open to everyone.
        restrictFolderToOwner(dir);
    }
}

bool Storage::exists(const QString& name) const {
    return QFileInfo::exists(path(name));
}

// A missing or blank file is absent without a log line; a failed open or a parse error is logged
// first. The throw for a failed open only serves to reach the same handler as the parser's errors.
// A file holding just `null` is valid JSON and gives a present null value.
std::optional<Json> Storage::readJson(const QString& name) const {
    const QString p = path(name);
    QFile f(p);
    if (!f.exists()) {
        return std::nullopt;
    }
    try {
        if (!f.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(f.errorString().toStdString());
        }
        const QByteArray bytes = f.readAll();
        if (bytes.trimmed().isEmpty()) {
            return std::nullopt;
        }
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const std::exception& e) {
        log.w(kStorageTag,
              QStringLiteral("повреждён ") + name + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

std::optional<Json> Storage::readMap(const QString& name) const {
    auto value = readJson(name);
    if (value && value->is_object()) {
        return value;
    }
    return std::nullopt;
}

// The namespace qualifier matters: without it the name would resolve to this member, which would
// call itself forever.
bool Storage::renameReplacing(const QString& from, const QString& to, QString& error) {
    return torrelin::renameReplacing(from, to, error);
}

bool Storage::writeText(const QString& name, const QString& text) const {
    QString error;
    if (writeFileAtomically(path(name), text.toUtf8(), error, _rename)) {
        return true;
    }
    log.w(kStorageTag, QStringLiteral("не записать ") + name + QStringLiteral(": ") + error);
    return false;
}

bool Storage::writeJson(const QString& name, const Json& value) const {
    return writeText(name, QString::fromStdString(value.dump(1)));
}

// A file that is already gone counts as removed and logs nothing.
void Storage::remove(const QString& name) const {
    QFile f(path(name));
    if (f.exists() && !f.remove()) {
        log.w(kStorageTag, QStringLiteral("не удалить ") + name + QStringLiteral(": ") + f.errorString());
    }
}

AppSettings Storage::loadSettings() const {
    const auto json = readMap(QStringLiteral("settings.json"));
    if (!json) {
        return {};
    }
    // One wrongly typed country or list discards the whole file in favour of defaults, not just
    // that field.
    try {
        return AppSettings::fromJson(*json);
    } catch (const std::exception& e) {
        log.w(kStorageTag,
              QStringLiteral("настройки не читаются, беру по умолчанию: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

bool Storage::saveSettings(const AppSettings& settings) const {
    return writeJson(QStringLiteral("settings.json"), settings.toJson());
}

std::optional<QString> Storage::loadSubUrl() const {
    const auto json = readMap(QStringLiteral("account.json"));
    auto url = json ? jsonString(*json, "subUrl") : std::nullopt;
    // An empty stored link is treated like none, so a returned value is never empty text.
    if (!url || url->isEmpty()) {
        return std::nullopt;
    }
    return url;
}

bool Storage::saveSubUrl(const QString& link) const {
    Json out = Json::object();
    out["subUrl"] = link.toStdString();
    out["addedAt"] = isoUtc(QDateTime::currentDateTimeUtc()).toStdString();
    return writeJson(QStringLiteral("account.json"), out);
}

// Only "raw" is required. Missing headers leave the list empty, and header names are lower-cased
// on the way in.
std::optional<CachedSub> Storage::loadSubCache() const {
    const auto json = readMap(QStringLiteral("cache/sub.json"));
    const auto raw = json ? jsonString(*json, "raw") : std::nullopt;
    if (!raw) {
        return std::nullopt;
    }
    CachedSub cache;
    cache.raw = *raw;
    if (json->contains("headers") && (*json)["headers"].is_object()) {
        for (const auto& [key, value] : (*json)["headers"].items()) {
            cache.headers.append({QString::fromStdString(key).toLower(), jsonText(value)});
        }
    }
    QDateTime at;
    if (const auto stamp = jsonString(*json, "fetchedAt")) {
        at = QDateTime::fromString(*stamp, Qt::ISODateWithMs);
    }
    // A missing or unparsable stamp leaves `at` invalid; the 1970 date replaces it so that
    // fetchedAt is still a valid time, just a very old one.
    cache.fetchedAt = at.isValid() ? at : QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    return cache;
}

bool Storage::saveSubCache(const CachedSub& cache) const {
    Json headers = Json::object();
    // Headers become the keys of one JSON object, so when a name repeats exactly, the last value
    // is the one stored.
    for (const auto& [key, value] : cache.headers) {
        headers[key.toStdString()] = value.toStdString();
    }
    Json out = Json::object();
    out["raw"] = cache.raw.toStdString();
    out["headers"] = std::move(headers);
    out["fetchedAt"] = isoUtc(cache.fetchedAt).toStdString();
    return writeJson(QStringLiteral("cache/sub.json"), out);
}

// Accepts both the name-to-id object that savePids() writes and a bare array; iterating either
// yields the values, so names are dropped. Entries that are not numbers are skipped, and a float
// such as 412.0 is cut to 412.
QList<qint64> Storage::loadPids() const {
    QList<qint64> out;
    const auto json = readJson(QStringLiteral("pids.json"));
    if (!json || !(json->is_object() || json->is_array())) {
        return out;
    }
    for (const auto& value : *json) {
        if (value.is_number()) {
            out.append(value.is_number_float() ? static_cast<qint64>(value.get<double>())
                                               : value.get<qint64>());
        }
    }
    return out;
}

void Storage::savePids(const QList<std::pair<QString, qint64>>& pids) const {
    // Removing the file for an empty list keeps ids from an earlier save from being loaded again.
    if (pids.isEmpty()) {
        remove(QStringLiteral("pids.json"));
        return;
    }
    Json out = Json::object();
    for (const auto& [name, pid] : pids) {
        out[name.toStdString()] = pid;
    }
    writeJson(QStringLiteral("pids.json"), out);
}

} // namespace torrelin
