/*
 * Runs the D-Bus notification client against a test server, with both ends connected to a private
 * bus. A test first starts the bus, then the server, then the client, because the client's init
 * needs a server that is already there. Calls to show travel to the server, which records what it
 * received and emits notified; invoke sends an action back, and the client hands the matching
 * payload to the init callback. Delivery is asynchronous, so tests wait for a count before reading
 * a record. The last test has no bus at all.
 */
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
    // Keys 7, 9 and 7 again cover a new notification, a second independent one and a replacement.
    // Clicks are then sent to both to see which payload comes back.
    void showReplaceAndClick() {
        PrivateBus bus;
        // An empty address means the private bus did not start, so the test is skipped with the
        // reason instead of failing.
        if (bus.address().isEmpty()) {
            QSKIP(qPrintable(bus.error()));
        }
        NotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.ok());
        platform::DbusNotifications notifications(bus.connect(QStringLiteral("client")));
        QStringList clicked;
        QVERIFY(bool(notifications.init(
            [&](const std::string& payload) { clicked << QString::fromStdString(payload); })));

        // The spy must exist before the first show, or an early signal would be missed. Its count
        // is cumulative: 1, 2, then 3.
        QSignalSpy notified(&server, &NotificationServer::notified);
        notifications.show(7, "Подписка заканчивается", "Осталось 2 дня", "torrelin://open?to=renew&msg=a");
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 10000);
        const auto first = server.received().at(0);
        QCOMPARE(first.appName, QStringLiteral("Torrelin"));
        QCOMPARE(first.summary, QStringLiteral("Подписка заканчивается"));
        QCOMPARE(first.body, QStringLiteral("Осталось 2 дня"));
        // In the desktop notification protocol 0 asks for a new notification, and "default" is the
        // action sent when the notification itself is clicked.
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
        // The id is still that of the first notification, but the payload must be a2 from the
        // replacement, not a.
        QCOMPARE(clicked.last(), QStringLiteral("torrelin://open?to=renew&msg=a2"));
    }

    // The body reaches the server as text, never as markup; the summary is plain by definition.
    void bodyIsNotMarkup_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        // Only the angle brackets change here; the quotes stay as they are.
        QTest::newRow("link") << R"(<a href="https://evil.test">Продлите</a>)"
                              << R"(&lt;a href="https://evil.test"&gt;Продлите&lt;/a&gt;)";
        // An ampersand is escaped even when it already begins an entity, so &amp; becomes
        // &amp;amp; and the reader sees the original characters.
        QTest::newRow("entity and bold") << "Скидка &amp; <b>50%</b>"
                                         << "Скидка &amp;amp; &lt;b&gt;50%&lt;/b&gt;";
        QTest::newRow("plain") << "Осталось 2 дня"
                               << "Осталось 2 дня";
    }
    void bodyIsNotMarkup() {
        QFETCH(QString, body);
        QFETCH(QString, sent);
        PrivateBus bus;
        if (bus.address().isEmpty()) {
            QSKIP(qPrintable(bus.error()));
        }
        NotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.ok());
        platform::DbusNotifications notifications(bus.connect(QStringLiteral("client")));
        QVERIFY(bool(notifications.init([](const std::string&) {})));
        QSignalSpy notified(&server, &NotificationServer::notified);
        notifications.show(1, "<b>Новости</b>", body.toStdString(), "torrelin://open?to=renew");
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 10000);
        QCOMPARE(server.received().at(0).body, sent);
        QCOMPARE(server.received().at(0).summary, QStringLiteral("<b>Новости</b>"));
    }

    // The socket path does not exist, so the connection is never made. init must report that as an
    // error attributed to "dbus".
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
