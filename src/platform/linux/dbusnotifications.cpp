/*
 * Shows desktop notifications through the session bus and hands clicks back to one callback.
 * show() sends Notify without waiting, and the reply brings the server's id, under which the
 * payload is stored and to which the caller's id is mapped. The ActionInvoked and
 * NotificationClosed signals carry server ids only, so both slots look things up in those two
 * tables. Clicks reach the caller only after init(), which stores the callback and subscribes to
 * the signals.
 */
#include "platform/linux/dbusnotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QStringList>
#include <QVariantMap>

namespace torrelin::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Servers read the body as markup (tags and links); the service's text is shown as written.
QString plainBody(const std::string& body) {
    QString text = QString::fromStdString(body);
    // The ampersand goes first: replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;", and the user would see the entity.
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}
} // namespace

DbusNotifications::DbusNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), _bus(std::move(bus)) {}

OsStatus DbusNotifications::init(Clicked onClicked) {
    if (!_bus.isConnected()) {
        return OsError{OsStep::open, "dbus", 0, _bus.lastError().message().toStdString()};
    }
    _clicked = std::move(onClicked);
    // A repeated init() swaps the callback but must not connect again, or one click would run it
    // twice.
    if (!_connected) {
        const bool action = _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                         SLOT(_actionInvoked(uint, QString)));
        const bool closed = _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                                         this, SLOT(_closed(uint, uint)));
        if (!action || !closed) {
            return OsError{OsStep::call, "dbus connect", 0, _bus.lastError().message().toStdString()};
        }
        _connected = true;
    }
    return success();
}

void DbusNotifications::show(std::uint32_t id, const std::string& title, const std::string& body,
                             const std::string& payload) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // 0 asks for a new notification; a mapped id makes the server replace that one.
    const uint replaces = _serverIds.value(id, 0);
    // Actions go as key and label pairs; the key must match the one _actionInvoked() accepts. The
    // -1 leaves the display time to the server.
    call << QStringLiteral("Torrelin") << replaces << QString() << QString::fromStdString(title)
         << plainBody(body) << QStringList{QStringLiteral("default"), QStringLiteral("Открыть")}
         << QVariantMap{} << -1;
    // As a child of this object the watcher dies with it, so a late reply cannot run the lambda on
    // a destroyed object.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    const QString text = QString::fromStdString(payload);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id, text](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    qDebug() << "notifications: Notify failed:" << reply.error().message();
                    return;
                }
                const uint serverId = reply.value();
                const uint previous = _serverIds.value(id, 0);
                // If id 7 was mapped to 12 and the server answers 15, the payload of 12 is dropped
                // before 7 is mapped to 15.
                if (previous != 0 && previous != serverId) {
                    _payloads.remove(previous);
                }
                _serverIds.insert(id, serverId);
                _payloads.insert(serverId, text);
            });
}

void DbusNotifications::_actionInvoked(uint serverId, const QString& action) {
    if (action != QLatin1String("default")) {
        return;
    }
    const auto it = _payloads.constFind(serverId);
    // Ids without a stored payload, such as those of other programs' notifications, are ignored.
    if (it != _payloads.constEnd() && _clicked) {
        _clicked(it->toStdString());
    }
}

// A closed notification may still be clicked from the desktop's history, so its payload stays;
// only the next one with the same id starts afresh.
void DbusNotifications::_closed(uint serverId, uint) {
    for (auto it = _serverIds.begin(); it != _serverIds.end();) {
        it = it.value() == serverId ? _serverIds.erase(it) : std::next(it);
    }
}

std::unique_ptr<Notifications> createNotifications() {
    return std::make_unique<DbusNotifications>(QDBusConnection::sessionBus());
}

} // namespace torrelin::platform
