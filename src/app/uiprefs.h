#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace torrelin {

// One-time UI facts that survive a restart: "ui.json" beside the engine's data, read once and
// rewritten whole on every change. Without a path nothing is read or written.
class UiPrefs {
public:
    std::optional<QString> path;
    bool trayHintShown = false;
    bool autostartMigrated = false;
    QString supportSeen;
    bool connectedReported = false;
    std::optional<QDateTime> quietUpdateAt;
    bool quietUpdateVisible = true;
    QString pushCursor;
    QStringList pushOff;
    bool notifAsked = false;
    bool vpnDisclosed = false;

    // "ui.json" in the data directory the operating-system layer names.
    static QString defaultPath(const QString& dataDirectory);
    static UiPrefs load(const std::optional<QString>& path);
    bool save() const;

    QByteArray toJsonBytes() const;
};

} // namespace torrelin
