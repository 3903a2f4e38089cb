#pragma once

#include "platform/notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

namespace torrelin::platform {

// org.freedesktop.Notifications over D-Bus. The server numbers notifications itself, so our
// ids are mapped to its ids: a notification shown again with the same id replaces the
// server's one, and a click ("default" action) hands back that notification's own payload.
// Every call is asynchronous.
class DbusNotifications : public QObject, public Notifications {
    Q_OBJECT
public:
    explicit DbusNotifications(QDBusConnection bus, QObject* parent = nullptr);

    OsStatus init(Clicked onClicked) override;
    void show(std::uint32_t id, const std::string& title, const std::string& body,
              const std::string& payload) override;

private slots:
    void _actionInvoked(uint serverId, const QString& action);
    void _closed(uint serverId, uint reason);

private:
    QDBusConnection _bus;
    Clicked _clicked;
    bool _connected = false;
    QHash<std::uint32_t, uint> _serverIds; // our id -> server id
    QHash<uint, QString> _payloads;        // server id -> payload
};

} // namespace torrelin::platform
