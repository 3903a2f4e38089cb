// The controller's service seams over the real API client and push bridge, talking HTTPS to the
// fake service on loopback: what the screens trigger must arrive at the service as requests.
#include "app/serviceadapters.h"
#include "app/controller.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/fakeapi.h"
#include "support/fakenotifications.h"
#include "support/fakeservice.h"
#include "support/testca.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

const QString kAdapterKey = QStringLiteral("KEY77");

// Fixed values, so the hwid in a request can be compared exactly and doesn't depend on the machine
// running the tests.
DeviceInfo adapterDevice() {
    DeviceInfo info;
    info.hwid = QStringLiteral("feedfacefeedfacefeedfacefeedface");
    info.os = QStringLiteral("Windows 11");
    info.model = QStringLiteral("Latitude");
    info.userAgent = QStringLiteral("Torrelin/0.3.15 (Windows)");
    return info;
}

QString jsonField(const SeenRequest& request, const char* key) {
    // Parsing with exceptions off turns a malformed body into a value that is not an object, so it
    // ends in the marker below instead of aborting the test.
    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) {
        // The marker differs from an empty string, so a field sent empty and a field not sent can
        // be told apart.
        return QStringLiteral("<missing>");
    }
    return QString::fromStdString(body[key].get<std::string>());
}

} // namespace

// Puts a real AppController and AppApiService between a scripted engine and the fake HTTPS
// service. A test prepares the service's answer and the engine's account first, then builds the
// controller, calls what a screen would call, and reads back both the controller's state and the
// requests the service saw.
class ServiceAdaptersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> _service;
    std::unique_ptr<FakeApi> _api;
    std::unique_ptr<ScriptedEngine> _engine;
    std::shared_ptr<UiPrefs> _prefs;

    // Points the client at the fake service and trusts the test authority, without which the TLS
    // handshake would fail. The short limits make a stuck request fail within seconds.
    AppApiSettings _settings() const {
        AppApiSettings s = AppApiSettings::fromBuild(BuildSettings::defaults());
        s.siteBase = _service->origin();
        s.caCertificates = TestCa::instance().trusted();
        s.connectLimit = 2s;
        s.stageLimit = 2s;
        return s;
    }
    AppController::Options _options(std::shared_ptr<PushChannel> push = nullptr) const {
        AppController::Options o;
        o.service = std::make_shared<AppApiService>(adapterDevice(), _settings());
        o.push = std::move(push);
        o.prefs = _prefs;
        o.device = adapterDevice();
        // Every variable reads as empty, so the environment of the machine can't change the
        // outcome.
        o.env = [](const QString&) { return QString(); };
        // Calls without an account go to the site: here the fake service.
        o.build.siteHost = QUrl(_service->origin()).authority();
        return o;
    }

private slots:
    void init() {
        _service = std::make_unique<FakeService>();
        _api = std::make_unique<FakeApi>(*_service);
        _engine = std::make_unique<ScriptedEngine>();
        // Starts signed out. Tests that need an account set the link and the ready phase before
        // they build the controller.
        _engine->current.phase = VpnPhase::noAccount;
        _prefs = std::make_shared<UiPrefs>();
    }
    void cleanup() {
        // Reverse order of creation: the fake API was built on the service and must go before it.
        _engine.reset();
        _api.reset();
        _service.reset();
    }

    // The trial button: the service's answer decides between signing in and a message.
    // moc misreads "//" inside raw strings: the bodies with addresses are escaped.
    void trialRegistration_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: signed in
        QTest::addColumn<QString>("toast");

        QTest::newRow("created with free days")
            << 200 << QByteArray("{\"ok\":true,\"sub_url\":\"https://s.example/sub/TRIAL\",\"days\":3}")
            << QString() << QStringLiteral("Готово! 3 дн. бесплатно — нажмите большую кнопку");
        QTest::newRow("created without days")
            << 200 << QByteArray("{\"ok\":true,\"sub_url\":\"https://s.example/sub/TRIAL\"}") << QString()
            << QStringLiteral("Аккаунт создан — нажмите большую кнопку");
        // The service's own explanation in "detail" is shown as it is.
        QTest::newRow("too many attempts") << 429 << QByteArray(R"({"detail":"Подождите час"})")
                                           << QStringLiteral("Подождите час") << QString();
        // An error page that is not JSON must not reach the user; a general message with the
        // status code takes its place.
        QTest::newRow("server error page")
            << 502 << QByteArray("<html>Bad Gateway</html>")
            << QStringLiteral("Не удалось создать аккаунт (код 502). Попробуйте ещё раз.") << QString();
    }
    void trialRegistration() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, toast);
        _api->answer(QStringLiteral("/api/app/register"), status, body);
        AppController c(*_engine, _options());

        // The spaces around the code are deliberate: the request must carry it trimmed.
        const std::optional<QString> answer = runTask(c.account().registerTrial(QStringLiteral(" FRIEND9 ")));

        // No answer means success, so it is folded into the empty string that the table uses for
        // signed in.
        QCOMPARE(answer.value_or(QString()), message);
        const auto seen = _api->requestsTo(QStringLiteral("/api/app/register"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(jsonField(seen.first(), "ref"), QStringLiteral("FRIEND9"));
        QCOMPARE(jsonField(seen.first(), "hwid"), adapterDevice().hwid);
        if (message.isEmpty()) {
            // The address from the answer goes straight to the engine as a login, exactly once;
            // after a refusal the engine must not be touched.
            QCOMPARE(_engine->calls, QStringList{QStringLiteral("login https://s.example/sub/TRIAL")});
            QCOMPARE(c.notices().toast().value_or(QString()), toast);
        } else {
            QVERIFY(_engine->calls.isEmpty());
        }
    }

    // The support page's list comes from the account's own origin with its key.
    void supportListUsesTheAccount() {
        _api->answer(QStringLiteral("/api/app/support"), 200, R"({"messages":[
            {"id":1,"dir":"in","text":"Не подключается","created_at":"2026-03-01T10:00:00"},
            {"id":2,"dir":"out","text":"Попробуйте ещё раз","created_at":"2026-03-01T10:05:00"}]})");
        // The link is the only place the account is given: the request's origin and its key both
        // have to be taken from it.
        _engine->link = _service->subUrl(kAdapterKey);
        _engine->current.phase = VpnPhase::ready;
        AppController c(*_engine, _options());

        runTask(c.support().check());

        const QList<SupportEntry> messages = c.support().messages();
        QCOMPARE(messages.size(), 2);
        // The service sends numeric ids, the list holds them as strings. "in" marks the user's own
        // message and "out" a reply, which is what makes the list unread.
        QCOMPARE(messages.at(0).id, QStringLiteral("1"));
        QVERIFY(messages.at(0).fromUser);
        QCOMPARE(messages.at(1).text, QStringLiteral("Попробуйте ещё раз"));
        QVERIFY(!messages.at(1).fromUser);
        QVERIFY(c.support().unread());
        const auto seen = _api->requestsTo(QStringLiteral("/api/app/support"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header(QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + kAdapterKey);
    }

    // A failing service leaves the list as it was and raises nothing to the screens.
    void supportFailureKeepsTheList() {
        _api->answer(QStringLiteral("/api/app/support"), 503, "{}");
        _engine->link = _service->subUrl(kAdapterKey);
        _engine->current.phase = VpnPhase::ready;
        AppController c(*_engine, _options());
        // An exception leaving check would be rethrown here and fail the test, so getting past
        // this line already shows that the 503 was absorbed.
        runTask(c.support().check());
        QVERIFY(c.support().messages().isEmpty());
        // One request: the failure is not retried within the same check.
        QCOMPARE(_api->requestsTo(QStringLiteral("/api/app/support")).size(), 1);
    }

    // Signing in configures push polling of the new account; the bridge polls the service.
    void pushFollowsTheAccount() {
        _api->answer(QStringLiteral("/api/app/sync"), 200, R"({"items":[],"cursor":"c9"})");
        QTemporaryDir dir;
        // Preferences get a path in a temporary folder before the bridge starts using them, so the
        // user's own are not involved.
        _prefs->path = dir.filePath(QStringLiteral("ui.json"));
        auto toasts = std::make_unique<platform::FakeNotifications>();
        // Declared before the controller, so it is destroyed after it: the controller's push
        // channel is built on this bridge.
        WindowsPush bridge(
            *_prefs, [](const QString&) {}, std::move(toasts), _settings());
        AppController c(*_engine, _options(std::make_shared<PushBridgeChannel>(bridge)));
        // Attached before the login, so the first poll can't finish unnoticed.
        QSignalSpy polls(&bridge, &PushBridge::pollFinished);

        QCOMPARE(runTask(c.account().login(_service->subUrl(kAdapterKey))), std::nullopt);

        // Polling runs by itself after the login, so the event loop is kept turning until the
        // bridge reports a finished poll.
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 1, 20000);
        const auto seen = _api->requestsTo(QStringLiteral("/api/app/sync"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header(QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + kAdapterKey);
        QCOMPARE(jsonField(seen.first(), "hwid"), adapterDevice().hwid);
        // The cursor from the answer is stored in the shared preferences, where the next poll can
        // pick it up.
        QCOMPARE(_prefs->pushCursor, QStringLiteral("c9"));

        // Signed out: the cursor is forgotten and the site is asked without a key.
        runTask(c.account().logout());
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 2, 20000);
        const auto after = _api->requestsTo(QStringLiteral("/api/app/sync"));
        QCOMPARE(after.size(), 2);
        QCOMPARE(after.at(1).header(QStringLiteral("authorization")), QString());
        // Empty rather than the "<missing>" marker: the field is still sent, but c9 from the old
        // account is not carried over.
        QCOMPARE(jsonField(after.at(1), "cursor"), QString());
    }
};

TORRELIN_TEST_MAIN(ServiceAdaptersTest)
#include "serviceadapters.moc"
