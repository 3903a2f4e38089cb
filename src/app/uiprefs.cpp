/*
 * Keeps a handful of UI flags and texts in a JSON file. Loading starts from the member defaults
 * and overlays what the file yields, so a missing or unreadable file still gives a usable object.
 * Saving turns the whole object back into JSON and hands it to the atomic writer. The key names in
 * the reader and the writer must stay in step, or a value is lost at the next start.
 */
#include "app/uiprefs.h"

#include "core/base/atomicfile.h"
#include "core/base/models.h"
#include "core/base/storage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace torrelin {

QString UiPrefs::defaultPath(const QString& dataDirectory) {
    return QDir(dataDirectory).filePath(QStringLiteral("ui.json"));
}

UiPrefs UiPrefs::load(const std::optional<QString>& path) {
    UiPrefs p;
    p.path = path;
    // The path is already stored, so a first run returns defaults that a later save can write to
    // disk.
    if (!path || !QFileInfo::exists(*path)) {
        return p;
    }
    try {
        QFile f(*path);
        if (!f.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(f.errorString().toStdString());
        }
        const QByteArray bytes = f.readAll();
        // Throws on malformed or empty text before any field is assigned, leaving the defaults
        // intact.
        const Json json = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (!json.is_object()) {
            return p;
        }
        auto isTrue = [&](const char* key) { return jsonBool(json, key).value_or(false); };
        // A null is absent, never the text "null" (a push cursor would carry it to the service).
        auto text = [&](const char* key) { return jsonTextOf(json, key).value_or(QString()); };
        p.trayHintShown = isTrue("trayHintShown");
        p.autostartMigrated = isTrue("autostartMigrated");
        p.supportSeen = text("supportSeen");
        p.connectedReported = isTrue("connectedReported");
        if (const auto stamp = jsonString(json, "quietUpdateAt")) {
            // A stamp that does not parse, such as one with month 13, leaves the field unset.
            const auto at = QDateTime::fromString(*stamp, Qt::ISODateWithMs);
            if (at.isValid()) {
                p.quietUpdateAt = at;
            }
        }
        // Falls back to true, unlike the other flags, to match the member's default when the key
        // is absent.
        p.quietUpdateVisible = jsonBool(json, "quietUpdateVisible").value_or(true);
        p.pushCursor = text("pushCursor");
        // The contains check must come first: operator[] on a const Json requires the key to
        // exist.
        if (json.contains("pushOff") && json["pushOff"].is_array()) {
            for (const auto& v : json["pushOff"]) {
                p.pushOff.append(jsonText(v));
            }
        }
        p.notifAsked = isTrue("notifAsked");
        p.vpnDisclosed = isTrue("vpnDisclosed");
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("ui.json: не прочитать (") + QString::fromUtf8(e.what()) + u')';
    }
    return p;
}

QByteArray UiPrefs::toJsonBytes() const {
    Json out = Json::object();
    out["trayHintShown"] = trayHintShown;
    out["autostartMigrated"] = autostartMigrated;
    out["supportSeen"] = supportSeen.toStdString();
    out["connectedReported"] = connectedReported;
    // An unset stamp writes no key, which loading reads back as unset.
    if (quietUpdateAt) {
        // Local time, as the file has always held it.
        out["quietUpdateAt"] = quietUpdateAt->toLocalTime().toString(Qt::ISODateWithMs).toStdString();
    }
    out["quietUpdateVisible"] = quietUpdateVisible;
    out["pushCursor"] = pushCursor.toStdString();
    // An explicit array makes an empty list come out as [] rather than null.
    Json off = Json::array();
    for (const auto& s : pushOff) {
        off.push_back(s.toStdString());
    }
    out["pushOff"] = std::move(off);
    out["notifAsked"] = notifAsked;
    out["vpnDisclosed"] = vpnDisclosed;
    return QByteArray::fromStdString(out.dump());
}

bool UiPrefs::save() const {
    // Having nowhere to write counts as success, so false always means a failed write.
    if (!path) {
        return true;
    }
    QString error;
    if (writeFileAtomically(*path, toJsonBytes(), error)) {
        return true;
    }
    qDebug().noquote() << QStringLiteral("ui.json: не сохранить (") + error + u')';
    return false;
}

} // namespace torrelin
