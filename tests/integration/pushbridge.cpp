/*
 * Runs the real push bridge against a local fake service and checks what each sync poll leaves
 * behind: the request as the service saw it, the cursor in memory and on disk, and the toasts a
 * fake notifier recorded. A test first sets the answer for the sync path and attaches a spy to
 * pollFinished, then calls configure, which starts a poll by itself. Setting either one up after
 * configure could miss that first poll. The fixture is rebuilt around each test, so cursors and
 * toasts start empty.
 */
#include "app/pushbridge.h"

#include "core/base/log.h"
#include "support/fakenotifications.h"

#include "support/async.h"
#include "support/fakeapi.h"
#include "support/fakeservice.h"
#include "support/testca.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

const QString kSync = QStringLiteral("/api/app/sync");

// The second item has an empty body and action to cover the link built without an action. "c2" is
// the cursor a successful poll must store.
const QByteArray kTwoItems = R"({"items":[
    {"id":"n1","title":"Подписка заканчивается","body":"Осталось 2 дня","action":"renew"},
    {"id":"n2","title":"Новости","body":"","action":""}],"cursor":"c2"})";

// Parsing runs with exceptions off, so a malformed body gives a marker string. A missing key gets
// its own marker, which keeps "no cursor field" distinct from an empty cursor.
QString cursorSent(const SeenRequest& request) {
    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object()) {
        return QStringLiteral("<no JSON object>");
    }
    return QString::fromStdString(body.value("cursor", std::string("<missing>")));
}

} // namespace

class PushBridgeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<FakeApi> _api;
    // The bridge works on this very object: tests change the cursor here after construction and
    // read the new one back from it, so it must outlive _push.
    UiPrefs _prefs;
    // Points into the notifier owned by _push, so it is valid only while _push exists.
    platform::FakeNotifications* _toasts = nullptr;
    QStringList _opened;
    std::unique_ptr<WindowsPush> _push;

    // Passing std::nullopt as the token gives an anonymous configuration, whose requests must
    // carry no authorization header.
    PushConfig _config(std::optional<QString> token = QStringLiteral("KEY1")) const {
        return PushConfig{_service->origin(),
                          token,
                          QStringLiteral("hw"),
                          QStringLiteral("Windows 10"),
                          QStringLiteral("PC"),
                          QStringLiteral("0.3.15"),
                          {}};
    }
    // Reads the file again, so a cursor changed only in memory does not pass for a saved one.
    UiPrefs _saved() const { return UiPrefs::load(_prefs.path); }

    // Waits until `count` polls have ended.
    void _waitPolls(QSignalSpy& spy, int count) { QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= count, 20000); }

private slots:
    // Qt Test calls this before each test function and each data row.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<FakeService>();
        _api = std::make_unique<FakeApi>(*_service);
        _prefs = UiPrefs::load(_dir->filePath(QStringLiteral("ui.json")));
        _opened.clear();
        auto toasts = std::make_unique<platform::FakeNotifications>();
        // The raw pointer has to be taken before std::move hands the notifier to the bridge.
        _toasts = toasts.get();
        AppApiSettings api = AppApiSettings::fromBuild(BuildSettings::defaults());
        api.siteBase = _service->origin();
        api.caCertificates = TestCa::instance().trusted();
        _push = std::make_unique<WindowsPush>(
            _prefs, [this](const QString& link) { _opened << link; }, std::move(toasts), api);
    }
    // Tears down in reverse order of init: the bridge goes first because it may still be talking
    // to the service, and _api before the _service it was built on.
    void cleanup() {
        _push.reset();
        _api.reset();
        _service.reset();
    }

    void pollShowsItemsAndOpensLinks() {
        _api->answer(kSync, 200, kTwoItems);
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        _waitPolls(polls, 1);

        QCOMPARE(_prefs.pushCursor, QStringLiteral("c2"));
        QCOMPARE(_saved().pushCursor, QStringLiteral("c2"));
        // The first poll sends the cursor as an empty string; leaving the field out would show up
        // as "<missing>".
        QCOMPARE(cursorSent(_api->requestsTo(kSync).first()), QString());
        QCOMPARE(_toasts->shown.size(), std::size_t(2));
        const auto& first = _toasts->shown.at(0);
        QCOMPARE(first.id, WindowsPush::notificationId(QStringLiteral("n1")));
        // The id has to fit in 31 bits, so it stays positive as a signed 32-bit number.
        QVERIFY(first.id <= 0x7fffffffu);
        QCOMPARE(QString::fromStdString(first.title), QStringLiteral("Подписка заканчивается"));
        QCOMPARE(QString::fromStdString(first.body), QStringLiteral("Осталось 2 дня"));
        QCOMPARE(first.payload, std::string("torrelin://open?to=renew&msg=n1"));
        // An item without an action still opens the app and reports its id.
        QCOMPARE(_toasts->shown.at(1).payload, std::string("torrelin://open?to=&msg=n2"));

        // _opened is compared without waiting, so the click must reach the callback before it
        // returns.
        QVERIFY(_toasts->click(WindowsPush::notificationId(QStringLiteral("n2"))));
        QCOMPARE(_opened, QStringList{QStringLiteral("torrelin://open?to=&msg=n2")});
        QVERIFY(_push->timerActive());
    }

    void deepLinkEncoding() {
        const PushItem item{
            QStringLiteral("id 1&2"), {}, {}, QStringLiteral("url:https://пример.рф/a b?x=1&y=+")};
        const QString link = WindowsPush::deepLink(item);
        // The values use form encoding: a space becomes "+", a literal "+" becomes %2B, and
        // Cyrillic letters become percent-encoded UTF-8 bytes. The id "id 1&2" ends as "id+1%262",
        // which is %26 followed by the digit 2.
        QCOMPARE(link,
                 QStringLiteral("torrelin://open?to=url%3Ahttps%3A%2F%2F%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80."
                                "%D1%80%D1%84%2Fa+b%3Fx%3D1%26y%3D%2B&msg=id+1%262"));
        QCOMPARE(WindowsPush::notificationId(QStringLiteral("n1")),
                 WindowsPush::notificationId(QStringLiteral("n1")));
    }

    void twoQuickPollsMakeOneRequest() {
        // The 300 ms delay keeps the first poll open while the second one is asked for.
        _api->answer(kSync, ApiAnswer::late(300ms, 200, R"({"items":[],"cursor":"c1"})"));
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        QVERIFY(_push->polling());
        runTask(_push->pollNow());
        _waitPolls(polls, 1);
        // _waitPolls accepts more polls than requested, so the exact count is checked separately.
        QCOMPARE(polls.size(), 1);
        QCOMPARE(_api->requestsTo(kSync).size(), 1);
    }

    void emptyCursorKeepsTheStoredOne() {
        _prefs.pushCursor = QStringLiteral("c1");
        _api->answer(kSync, 200, R"({"items":[],"cursor":""})");
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        _waitPolls(polls, 1);
        QCOMPARE(cursorSent(_api->requestsTo(kSync).first()), QStringLiteral("c1"));
        QCOMPARE(_prefs.pushCursor, QStringLiteral("c1"));
    }

    // A sign-out while a poll runs: the old account's answer is neither stored nor shown.
    void resetDuringPollStoresNothing_data() {
        QTest::addColumn<bool>("configureAgain");
        QTest::newRow("reset") << false;
        QTest::newRow("reset, then configure anonymously") << true;
    }
    void resetDuringPollStoresNothing() {
        QFETCH(bool, configureAgain);
        // The first answer arrives 400 ms late, after reset() was called. The second is used only
        // by the row that configures again.
        _api->script(kSync, {ApiAnswer::late(400ms, 200, kTwoItems),
                             ApiAnswer::json(200, R"({"items":[],"cursor":""})")});
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        QVERIFY(_push->polling());
        runTask(_push->reset());
        QVERIFY(!_push->timerActive());
        if (configureAgain) {
            _push->configure(_config(std::nullopt));
            // The abandoned poll emits pollFinished too, so this row expects two signals for its
            // two requests.
            _waitPolls(polls, 2);
            const auto seen = _api->requestsTo(kSync);
            QCOMPARE(seen.size(), 2);
            // An empty cursor here shows that "c2" from the abandoned answer did not reach the new
            // session.
            QCOMPARE(cursorSent(seen.at(1)), QString());
            QVERIFY(seen.at(1).header(QStringLiteral("authorization")).isEmpty());
        } else {
            _waitPolls(polls, 1);
            QCOMPARE(_api->requestsTo(kSync).size(), 1);
        }
        QCOMPARE(_prefs.pushCursor, QString());
        QCOMPARE(_saved().pushCursor, QString());
        QVERIFY(_toasts->shown.empty());
        QVERIFY(!_push->polling());
    }

    // Follows the cursor through three requests: "c5" from the preferences, empty after the reset,
    // then "c6" from the previous answer.
    void resetThenConfigureStartsFromEmpty() {
        _prefs.pushCursor = QStringLiteral("c5");
        // Puts "c5" on disk too, so the later checks show the file being overwritten and then
        // cleared.
        _prefs.save();
        _api->answer(kSync, 200, R"({"items":[],"cursor":"c6"})");
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        _waitPolls(polls, 1);
        QCOMPARE(_saved().pushCursor, QStringLiteral("c6"));

        runTask(_push->reset());
        QCOMPARE(_saved().pushCursor, QString());
        QVERIFY(!_push->timerActive());
        runTask(_push->pollNow()); // nothing without a config
        QCOMPARE(_api->requestsTo(kSync).size(), 1);

        _push->configure(_config());
        // The spy counts from the start of the test, so the expected totals keep growing.
        _waitPolls(polls, 2);
        // Configuring again with the same values still starts a poll.
        _push->configure(_config());
        _waitPolls(polls, 3);
        const auto seen = _api->requestsTo(kSync);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(cursorSent(seen.at(0)), QStringLiteral("c5"));
        QCOMPARE(cursorSent(seen.at(1)), QString());
        QCOMPARE(cursorSent(seen.at(2)), QStringLiteral("c6"));
        QVERIFY(_push->timerActive());
    }

    void cursorSavedWhenNotificationsCannotShow() {
        _toasts->initFailure = platform::OsError{platform::OsStep::open, "dbus", 0, "no bus"};
        _api->answer(kSync, 200, kTwoItems);
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        _waitPolls(polls, 1);
        // The cursor moves on even though neither item could be shown.
        QCOMPARE(_saved().pushCursor, QStringLiteral("c2"));
        QVERIFY(_toasts->shown.empty());
        QCOMPARE(_toasts->initCalls, 1);
        // Looks only at the newest log entry, so anything logged after the warning would fail this
        // check.
        QVERIFY(torrelin::log.tail().last().contains(QStringLiteral("уведомления Windows недоступны: dbus")));

        // The next poll with items tries again.
        _toasts->initFailure.reset();
        // The same two items are served again, and the results are checked with no further wait
        // because runTask returns once the poll is done.
        runTask(_push->pollNow());
        QCOMPARE(_toasts->initCalls, 2);
        QCOMPARE(_toasts->shown.size(), std::size_t(2));
    }

    void failedSyncKeepsTheCursor() {
        _prefs.pushCursor = QStringLiteral("c1");
        // A 502 with a body that is not JSON must still end in pollFinished, or the wait below
        // would time out.
        _api->answer(kSync, 502, "<html>");
        QSignalSpy polls(_push.get(), &PushBridge::pollFinished);
        _push->configure(_config());
        _waitPolls(polls, 1);
        QCOMPARE(_prefs.pushCursor, QStringLiteral("c1"));
        QVERIFY(_toasts->shown.empty());
    }
};

TORRELIN_TEST_MAIN(PushBridgeTest)
#include "pushbridge.moc"
