/*
 * Runs a separate dbus-daemon process and offers a recording notification service for it.
 * PrivateBus starts the daemon, reads the bus address from its output and opens connections to
 * that address. NotificationServer claims the service name on the connection it is given and
 * exports its slots there; incoming calls are stored and signalled to the test, and action signals
 * leave over the same connection.
 */
#include "support/notificationserver.h"

#include <QDBusMessage>

namespace torrelin::test {

PrivateBus::PrivateBus() {
    _daemon.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the daemon stays our direct child, so killing the process ends the bus.
    _daemon.setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    _daemon.start();
    // Test fixture only: the tests wait for the bus before they start.
    if (!_daemon.waitForStarted(10000)) {
        _error = QStringLiteral("dbus-daemon did not start: ") + _daemon.errorString();
        return;
    }
    // Waits for a whole line, since output may arrive in pieces. The loop also ends when ten
    // seconds pass without new output or the daemon exits.
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(10000)) {
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    if (_address.isEmpty()) {
        _error = QStringLiteral("dbus-daemon printed no address");
    }
}

PrivateBus::~PrivateBus() {
    // Qt keeps named connections in a process-wide table, so they have to be released by name.
    for (const auto& name : _names) {
        QDBusConnection::disconnectFromBus(name);
    }
    _daemon.kill();
    _daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& name) {
    // Qt hands back the existing connection when a name is already taken; adding the object's
    // address keeps two live buses apart.
    const QString unique = name + QStringLiteral("-") + QString::number(reinterpret_cast<quintptr>(this));
    _names << unique;
    return QDBusConnection::connectToBus(_address, unique);
}

NotificationServer::NotificationServer(QDBusConnection bus) : _bus(std::move(bus)) {
    // The chain stops at the first failure, so the object is exported only once the service name
    // is registered.
    _ok = _bus.isConnected() && _bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
          _bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots);
}

uint NotificationServer::Notify(const QString& appName, uint replacesId, const QString&,
                                const QString& summary, const QString& body, const QStringList& actions,
                                const QVariantMap&, int) {
    // A nonzero replacesId is answered with itself, otherwise the next number is used: calls with
    // 0, 0, 1 and 0 return 1, 2, 1 and 3. Replacements are appended too, so the list is a log of
    // calls.
    Received received{appName, replacesId, summary, body, actions, replacesId != 0 ? replacesId : _next++};
    _received.append(received);
    emit notified();
    return received.id;
}

QStringList NotificationServer::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationServer::CloseNotification(uint) {}

// Qt sends the return value first and the reference parameters after it, which makes up the
// four-part D-Bus reply.
QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("torrelin-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fixture");
}

// The id is sent as given, without a check against the recorded notifications.
void NotificationServer::invoke(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << action;
    _bus.send(signal);
}

} // namespace torrelin::test
