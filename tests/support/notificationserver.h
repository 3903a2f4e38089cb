#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace torrelin::test {

// A private D-Bus session bus: its own dbus-daemon, gone with this object. Nothing of the
// desktop's own session is touched.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started (the reason is in `error`).
    const QString& address() const { return _address; }
    const QString& error() const { return _error; }
    // A new connection to the bus under a name unique to this object.
    QDBusConnection connect(const QString& name);

private:
    QProcess _daemon;
    QString _address;
    QString _error;
    QStringList _names;
};

// A minimal org.freedesktop.Notifications server: records every Notify and can invoke a
// notification's action, as a desktop does when the user clicks it.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint id = 0; // the id the server answered with
    };

    // Registers on `bus`; `ok()` tells whether the name and object were taken.
    explicit NotificationServer(QDBusConnection bus);
    bool ok() const { return _ok; }

    const QList<Received>& received() const { return _received; }
    // Emits ActionInvoked(id, action) on the bus.
    void invoke(uint id, const QString& action = QStringLiteral("default"));

signals:
    void notified();

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection _bus;
    bool _ok = false;
    uint _next = 1;
    QList<Received> _received;
};

} // namespace torrelin::test
