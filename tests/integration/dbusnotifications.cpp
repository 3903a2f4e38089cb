#include "platform/linux/dbusnotifications.h"

#include "support/notificationserver.h"
#include "support/testmain.h"

#include <QSignalSpy>

#include <memory>

using namespace torrelin;
using namespace torrelin::test;

// The Linux notifications against a notification server on a private session bus.
class DbusNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void showReplaceAndClick() {
        PrivateBus bus;
        if (bus.address().isEmpty()) {
            QSKIP(qPrintable(bus.error()));
        }
        NotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.ok());
        platform::DbusNotifications notifications(bus.connect(QStringLiteral("client")));
        QStringList clicked;
        QVERIFY(bool(notifications.init(
            [&](const std::string& payload) { clicked << QString::fromStdString(payload); })));

        QSignalSpy notified(&server, &NotificationServer::notified);
        notifications.show(7, "Подписка заканчивается", "Осталось 2 дня", "torrelin://open?to=renew&msg=a");
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 10000);
        const auto first = server.received().at(0);
        QCOMPARE(first.appName, QStringLiteral("Torrelin"));
        QCOMPARE(first.summary, QStringLiteral("Подписка заканчивается"));
        QCOMPARE(first.body, QStringLiteral("Осталось 2 дня"));
        QCOMPARE(first.replacesId, 0u);
        QVERIFY(first.actions.contains(QStringLiteral("default")));

        notifications.show(9, "Новости", "", "torrelin://open?to=&msg=b");
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 2, 10000);
        QCOMPARE(server.received().at(1).replacesId, 0u);

        // The same item again replaces its own notification and carries its new payload.
        notifications.show(7, "Подписка заканчивается", "Остался 1 день", "torrelin://open?to=renew&msg=a2");
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 3, 10000);
        QCOMPARE(server.received().at(2).replacesId, first.id);

        // The server answered every Notify before it signals, and one sender's messages arrive
        // in order, so the client knows the ids by the time a click comes.
        server.invoke(server.received().at(1).id);
        QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 1, 10000);
        QCOMPARE(clicked.first(), QStringLiteral("torrelin://open?to=&msg=b"));
        server.invoke(server.received().at(1).id, QStringLiteral("close")); // not a click
        server.invoke(first.id);
        QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 2, 10000);
        QCOMPARE(clicked.last(), QStringLiteral("torrelin://open?to=renew&msg=a2"));
    }

    void noBus() {
        platform::DbusNotifications notifications(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/torrelin-test-bus"), QStringLiteral("missing")));
        const auto status = notifications.init([](const std::string&) {});
        QVERIFY(!status);
        QCOMPARE(status.error().function, std::string("dbus"));
    }
};

TORRELIN_TEST_MAIN(DbusNotificationsTest)
#include "dbusnotifications.moc"
