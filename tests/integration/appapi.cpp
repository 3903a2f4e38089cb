/*
 * Runs the app API client against a scripted fake service and checks both ends of the exchange:
 * what a call returns or throws, and which requests reached the service. A test scripts answers by
 * path, builds a client with _client() or calls a static AppApi function with _settings(), drives
 * the returned task with runTask(), then reads the recorded requests back. The answers have to be
 * in place before the task runs. How a failure shows depends on the call: some throw, others
 * return a status text, false or an empty optional, and the expectations follow that.
 */
#include "core/service/appapi.h"

#include "core/base/http.h"
#include "core/base/log.h"

#include "support/async.h"
#include "support/fakeapi.h"
#include "support/fakeservice.h"
#include "support/testca.h"
#include "support/testmain.h"

#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// The token the client takes from its subscription URL. The tests expect it as the bearer on
// /api/app requests and as the token field of the cabinet login body.
const QString kKey = QStringLiteral("KEY123");

// Fixed facts, so a registration body can be compared exactly. The hardware id hwidHw stays unset,
// which is why registerOutcomes expects an empty hwid_hw field.
DeviceInfo device() {
    DeviceInfo info;
    info.hwid = QStringLiteral("0123456789abcdef0123456789abcdef");
    info.os = QStringLiteral("Windows 10");
    info.model = QStringLiteral("ThinkPad X1");
    info.userAgent = QStringLiteral("Torrelin/0.3.15 (Windows)");
    return info;
}

// The request body as compact JSON text, so a mismatch shows both sides.
QString bodyOf(const SeenRequest& request) {
    // Exceptions are off: a body that is not JSON becomes a discarded value whose dump differs
    // from any real object, so the comparison fails with readable text instead of a throw.
    return QString::fromStdString(Json::parse(request.body.toStdString(), nullptr, false).dump());
}
// The expected side goes through the same dump() as bodyOf(), so spacing in the request never
// decides a comparison.
QString dumped(const Json& value) {
    return QString::fromStdString(value.dump());
}

} // namespace

// QtTest calls init() and cleanup() around each test function and each row of its data table, so
// scripted answers and recorded requests do not carry over from one row to the next.
class AppApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> _service;
    std::unique_ptr<FakeApi> _api;

    // Reads the origin of the running service, so it may be called only between init() and
    // cleanup(). siteBase is the address registerDevice() connects to, as that call has no
    // subscription URL; a client made by _client() gets its base from the URL instead.
    AppApiSettings _settings() const {
        AppApiSettings s = AppApiSettings::fromBuild(BuildSettings::defaults());
        s.siteBase = _service->origin();
        s.caCertificates = TestCa::instance().trusted();
        // Bounds shortened: the rules around them are what is tested.
        s.connectLimit = 2s;
        // The late answers of directThenTunnel are scripted for 5 s, far past this bound, so those
        // rows time out after about 0.6 s. A test that needs a slower limit changes its own copy
        // of the settings, as answerOverTheCap does.
        s.stageLimit = 600ms;
        return s;
    }
    // Without a tunnel argument the port callback stays an empty function, which is how a client
    // with no tunnel is made. Without subUrl the client talks to the fake service; tests of a dead
    // server pass a URL with a refused port.
    AppApi _client(std::optional<quint16> tunnel = std::nullopt,
                   std::optional<QString> subUrl = std::nullopt) {
        AppApi::TunnelPort port;
        if (tunnel) {
            // Captured by value: the client keeps the callback after this function has returned,
            // when a reference to the parameter would dangle.
            port = [tunnel] { return tunnel; };
        }
        return AppApi(subUrl.value_or(_service->subUrl(kKey)), device(), port, _settings());
    }

private slots:
    void init() {
        _service = std::make_unique<FakeService>();
        _api = std::make_unique<FakeApi>(*_service);
    }
    void cleanup() {
        // The FakeApi was built on *_service, so it has to go before the service does.
        _api.reset();
        _service.reset();
    }

    // The base keeps scheme, host and port. The token is the last path segment that is not empty:
    // /sub/abc/KEY9/?x=1 gives KEY9, with the trailing slash and the query ignored. Nothing is
    // sent here.
    void baseAndToken() {
        const AppApi api(QStringLiteral("https://vpn.example:8443/sub/abc/KEY9/?x=1"), device(), {},
                         _settings());
        QCOMPARE(api.base(), QStringLiteral("https://vpn.example:8443"));
        QCOMPARE(api.token(), QStringLiteral("KEY9"));
    }

    // Direct first; through the tunnel only when that may help and cannot send a POST twice.
    void directThenTunnel_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("direct"); // "late", "drop" or "refused"
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<bool>("succeeds");
        // Requests the fake service saw for the path, whether they came directly or through the
        // tunnel.
        QTest::addColumn<int>("served");
        // CONNECT requests the tunnel saw; a direct attempt does not count here.
        QTest::addColumn<int>("viaTunnel");

        // The first request is answered too late and the second comes through the tunnel: two
        // served, one of them tunnelled. Repeating is harmless because a GET changes nothing.
        QTest::newRow("GET timed out: again through the tunnel") << "GET"
                                                                 << "late" << true << true << 2 << 1;
        // The service has already read the request and may have acted on it, so a second try could
        // post the message twice. The timeout is reported although a tunnel is available.
        QTest::newRow("POST timed out after sending: not repeated") << "POST"
                                                                    << "late" << true << false << 1 << 0;
        QTest::newRow("POST dropped after the request was read: not repeated")
            << "POST"
            << "drop" << true << false << 1 << 0;
        // An answerless close is asked again on the same connection by Qt itself; fine for a GET.
        QTest::newRow("GET dropped: asked again directly") << "GET"
                                                           << "drop" << true << true << 2 << 0;
        // A refused connection carried no request, so even a POST can be tried again. The one
        // request served is the tunnelled one.
        QTest::newRow("POST refused: through the tunnel") << "POST"
                                                          << "refused" << true << true << 1 << 1;
        // Zero served: the direct attempt never reaches the fake service, and there is no second
        // way.
        QTest::newRow("refused, no tunnel: the direct error") << "POST"
                                                              << "refused" << false << false << 0 << 0;
        QTest::newRow("timed out, no tunnel: the direct error") << "GET"
                                                                << "late" << false << false << 1 << 0;
    }
    // One body for all rows. It scripts the direct failure, runs the call, keeps a thrown
    // HttpError aside, and then checks the outcome and the request counts in the same way for
    // success and failure.
    void directThenTunnel() {
        QFETCH(QString, method);
        QFETCH(QString, direct);
        QFETCH(bool, tunnel);
        QFETCH(bool, succeeds);
        QFETCH(int, served);
        QFETCH(int, viaTunnel);

        // supportList() reads this path with GET and supportSend() posts to it, so one script
        // serves both methods.
        const QString path = QStringLiteral("/api/app/support");
        const QByteArray ok =
            R"({"messages":[{"id":1,"dir":"in","text":"привет","created_at":"2026-03-01T10:00:00"}]})";
        // Answers are used in order. In the late and drop rows the first request meets the failure
        // and a second one, if it is made, gets the good answer. In the refused rows the good
        // answer stands alone, since the direct attempt does not reach the service.
        QList<ApiAnswer> answers;
        if (direct == QLatin1String("late")) {
            answers << ApiAnswer::late(5s, 200, ok);
        } else if (direct == QLatin1String("drop")) {
            answers << ApiAnswer::dropped();
        }
        answers << ApiAnswer::json(200, ok);
        _api->script(path, answers);

        // The tunnel leads to the fake service whatever target CONNECT names. That lets the
        // refused row succeed: the client asks for the dead port, yet its request arrives here.
        PinnedTunnel pinned(_service->port());
        std::optional<QString> subUrl;
        quint16 refused = 0;
        if (direct == QLatin1String("refused")) {
            refused = TestServer::refusedPort();
            // The same key as in the normal URL, so the bearer check below holds for this row too.
            subUrl = QStringLiteral("https://127.0.0.1:%1/sub/%2").arg(refused).arg(kKey);
        }
        AppApi api = _client(tunnel ? std::optional<quint16>(pinned.port()) : std::nullopt, subUrl);

        std::optional<HttpError> failure;
        try {
            if (method == QLatin1String("GET")) {
                const auto messages = runTask(api.supportList());
                QCOMPARE(messages.size(), 1);
                QCOMPARE(messages.first().text, QStringLiteral("привет"));
            } else {
                QVERIFY(runTask(api.supportSend(QStringLiteral("не работает"))));
            }
        } catch (const HttpError& error) {
            failure = error;
        }
        QCOMPARE(!failure.has_value(), succeeds);
        // With no way left the caller sees the error of the direct attempt: socket for a refused
        // connection, timeout for a late answer. The drop rows leave the kind unchecked.
        if (failure && direct == QLatin1String("refused")) {
            QCOMPARE(failure->kind(), HttpErrorKind::socket);
        }
        if (failure && direct == QLatin1String("late")) {
            QCOMPARE(failure->kind(), HttpErrorKind::timeout);
        }
        QCOMPARE(_api->requestsTo(path).size(), served);
        QCOMPARE(pinned.connects().size(), viaTunnel);
        if (viaTunnel > 0) {
            // The tunnel is asked for the address in the subscription URL: the dead port in the
            // refused row, the port of the fake service otherwise.
            const quint16 target = refused != 0 ? refused : _service->port();
            QCOMPARE(pinned.connects().first(), QStringLiteral("CONNECT 127.0.0.1:%1").arg(target));
            // The note about switching to the tunnel has to be the last log line, with the path in
            // front and the reason of the direct failure in brackets. Logging anything after it on
            // success would break this check.
            QVERIFY(torrelin::log.tail().last().contains(path + QStringLiteral(": напрямую не вышло (")));
            QVERIFY(torrelin::log.tail().last().endsWith(QStringLiteral(") — через VPN")));
        }
        // Holds for each attempt that was served, so a repeat through the tunnel must carry the
        // same headers as the direct one. The expected user agent comes from the build settings,
        // and the device id must not be sent as a header.
        for (const auto& request : _api->requestsTo(path)) {
            QCOMPARE(request.header(QStringLiteral("authorization")), QStringLiteral("Bearer ") + kKey);
            QCOMPARE(request.header(QStringLiteral("accept")), QStringLiteral("application/json"));
            QCOMPARE(request.header(QStringLiteral("user-agent")), BuildSettings::defaults().userAgent);
            QVERIFY(request.header(QStringLiteral("x-hwid")).isEmpty());
        }
        QVERIFY(_service->unrouted().isEmpty());
    }

    // The cabinet logs in once; of two session cookies the last wins and is sent back.
    void cabinetCookie() {
        // Two tq_session cookies with an unrelated one between them. The expected value
        // tq_session=second shows that attributes such as Path and HttpOnly are cut off and that
        // other=1 is not sent back.
        ApiAnswer login = ApiAnswer::json(200, R"({"ok":true})");
        login.headers = {
            {QStringLiteral("Set-Cookie"), QStringLiteral("tq_session=first; Path=/")},
            {QStringLiteral("Set-Cookie"), QStringLiteral("other=1; Path=/")},
            {QStringLiteral("Set-Cookie"), QStringLiteral("tq_session=second; Path=/; HttpOnly")}};
        _api->answer(QStringLiteral("/api/cabinet/login"), login);
        _api->answer(QStringLiteral("/api/cabinet/tariffs"), 200, R"({"packs":[],"terms":[]})");
        _api->answer(QStringLiteral("/api/cabinet/payments/history"), 200,
                     R"([{"status":"paid"},{"status":"x"}])");

        // One client for both calls, because the session is kept inside it. tariffs() has to log
        // in first; lastPaymentStatus() then reuses the cookie, which is why a single login is
        // expected.
        AppApi api = _client();
        runTask(api.tariffs());
        // The status comes from the first entry of the history; the second entry, "x", is ignored.
        QCOMPARE(runTask(api.lastPaymentStatus()), std::optional<QString>(QStringLiteral("paid")));
        QCOMPARE(api.sessionCookie(), std::optional<QString>(QStringLiteral("tq_session=second")));

        const auto logins = _api->requestsTo(QStringLiteral("/api/cabinet/login"));
        QCOMPARE(logins.size(), 1);
        QCOMPARE(bodyOf(logins.first()), dumped(Json({{"token", kKey.toStdString()}})));
        // The login carries the token in its body, so neither a bearer nor a cookie goes with it.
        // The requests after it are the reverse: they carry the cookie and no bearer.
        QVERIFY(logins.first().header(QStringLiteral("authorization")).isEmpty());
        QVERIFY(logins.first().header(QStringLiteral("cookie")).isEmpty());
        for (const auto& path :
             {QStringLiteral("/api/cabinet/tariffs"), QStringLiteral("/api/cabinet/payments/history")}) {
            const auto seen = _api->requestsTo(path);
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen.first().header(QStringLiteral("cookie")), QStringLiteral("tq_session=second"));
            QVERIFY(seen.first().header(QStringLiteral("authorization")).isEmpty());
        }
    }

    void cabinetLoginFails_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cookie");
        QTest::newRow("refused") << 401 << false;
        QTest::newRow("no cookie") << 200 << false;
    }
    // A 200 that sets no session cookie is as much a failure as a 401: the error text is then
    // "cabinet login 200". In both rows the request for the tariffs must not be sent at all.
    void cabinetLoginFails() {
        QFETCH(int, status);
        _api->answer(QStringLiteral("/api/cabinet/login"), status, "{}");
        AppApi api = _client();
        try {
            runTask(api.tariffs());
            QFAIL("tariffs without a session");
        } catch (const ApiError& error) {
            QCOMPARE(error.text(), QStringLiteral("cabinet login ") + QString::number(status));
        }
        QCOMPARE(_api->requestsTo(QStringLiteral("/api/cabinet/tariffs")).size(), 0);
    }

    // A row expects either a URL with an empty message, or an empty URL with the text shown to the
    // user.
    void registerOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<QString>("message");

        // The refusal for a known device is joined from these two pieces, so that a hint can stand
        // in brackets between them.
        const QString taken = QStringLiteral("На этом устройстве уже есть аккаунт");
        const QString signIn = QStringLiteral(". Войдите в него ссылкой из бота или личного кабинета.");
        QTest::newRow("created") << 200
                                 << QByteArray(
                                        "{\"ok\":true,\"sub_url\":\"https://s.example/sub/NEW\",\"days\":3}")
                                 << "https://s.example/sub/NEW" << qint64(3) << QString();
        QTest::newRow("no days") << 200
                                 << QByteArray("{\"ok\":true,\"sub_url\":\"https://s.example/sub/NEW\"}")
                                 << "https://s.example/sub/NEW" << qint64(0) << QString();
        // A number sent as text is not converted: "7" counts as 0 days, the same as a missing
        // field, and the account still counts as created.
        QTest::newRow("days of the wrong type")
            << 200 << QByteArray("{\"ok\":true,\"sub_url\":\"https://s.example/sub/NEW\",\"days\":\"7\"}")
            << "https://s.example/sub/NEW" << qint64(0) << QString();
        // ok and status 200 are not enough. Without a subscription URL the registration has
        // failed, and the message names code 200.
        QTest::newRow("empty sub_url")
            << 200 << QByteArray(R"({"ok":true,"sub_url":""})") << QString() << qint64(0)
            << QStringLiteral("Не удалось создать аккаунт (код 200). Попробуйте ещё раз.");
        // The spaces around the hint are trimmed before it goes into the brackets. An empty hint,
        // as in the next row, leaves out the brackets as well.
        QTest::newRow("device has an account, hint")
            << 409 << QByteArray(R"({"error":"device_has_account","hint":" a***@mail.ru "})") << QString()
            << qint64(0) << taken + QStringLiteral(" (a***@mail.ru)") + signIn;
        QTest::newRow("device has an account")
            << 409 << QByteArray(R"({"error":"device_has_account","hint":""})") << QString() << qint64(0)
            << taken + signIn;
        // For a deleted account the server's own text, trimmed, replaces the whole message, and
        // the hint "x" is not used.
        QTest::newRow("deleted account with a text")
            << 409
            << QByteArray(
                   R"({"error":"device_has_account","deleted":true,"text":" Аккаунт удалён 1 марта ","hint":"x"})")
            << QString() << qint64(0) << QStringLiteral("Аккаунт удалён 1 марта");
        // A text of nothing but spaces counts as absent, so the usual refusal is shown instead of
        // a blank message.
        QTest::newRow("deleted account, blank text")
            << 409 << QByteArray(R"({"error":"device_has_account","deleted":true,"text":"  "})") << QString()
            << qint64(0) << taken + signIn;
        // A 429 has its own default text, which a detail from the server replaces, as the next row
        // shows.
        QTest::newRow("too many, no body") << 429 << QByteArray() << QString() << qint64(0)
                                           << QStringLiteral("Слишком много попыток — попробуйте позже");
        QTest::newRow("too many, detail") << 429 << QByteArray(R"({"detail":"Подождите час"})") << QString()
                                          << qint64(0) << QStringLiteral("Подождите час");
        // A body that is not JSON must not throw: it gives the general message with the status
        // code.
        QTest::newRow("html error page")
            << 502 << QByteArray("<html>Bad Gateway</html>") << QString() << qint64(0)
            << QStringLiteral("Не удалось создать аккаунт (код 502). Попробуйте ещё раз.");
    }
    void registerOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, url);
        QFETCH(qint64, days);
        QFETCH(QString, message);
        _api->answer(QStringLiteral("/api/app/register"), status, body);

        // The referral code is passed with spaces around it; the body below expects it trimmed to
        // FRIEND1.
        const auto result =
            runTask(AppApi::registerDevice(device(), QStringLiteral("  FRIEND1 "), _settings()));
        QCOMPARE(result.subUrl.value_or(QString()), url);
        QCOMPARE(result.days, days);
        QCOMPARE(result.message.value_or(QString()), message);

        const auto seen = _api->requestsTo(QStringLiteral("/api/app/register"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(bodyOf(seen.first()), dumped(Json({{"hwid", device().hwid.toStdString()},
                                                    {"hwid_hw", ""},
                                                    {"os", "Windows 10"},
                                                    {"model", "ThinkPad X1"},
                                                    {"ref", "FRIEND1"}})));
        // The device has no subscription yet, so there is no token to send as a bearer.
        QVERIFY(seen.first().header(QStringLiteral("authorization")).isEmpty());
    }

    // registerDevice() turns a refused connection into a message in its result and does not throw,
    // so the caller can show it like any other refusal. The referral code here is blank.
    void registerWithoutNetwork() {
        AppApiSettings settings = _settings();
        settings.siteBase = QStringLiteral("https://127.0.0.1:%1").arg(TestServer::refusedPort());
        const auto result = runTask(AppApi::registerDevice(device(), QStringLiteral("   "), settings));
        QVERIFY(!result.subUrl);
        QCOMPARE(result.message.value_or(QString()),
                 QStringLiteral("Нет связи с сервером. Проверьте интернет и попробуйте ещё раз."));
    }

    void tariffs_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Empty when the answer must parse; otherwise the exact text of the ApiError.
        QTest::addColumn<QString>("error");

        QTest::newRow("full") << 200
                              << QByteArray(
                                     R"({"packs":[{"id":1,"name":"Один","devices":1,"price_month":199.5},
            {"id":2,"devices":3,"price_month":349,"recommended":true}],
            "terms":[{"months":1},{"months":12,"discount_pct":25}],"default_pack":2,"default_months":12})")
                              << QString();
        // Fields of the wrong type fall back to defaults one by one. Devices "5" becomes 1, price
        // "x" becomes 0, recommended 1 is not true, a null discount is 0, default_pack "2" is no
        // default, and the missing default_months is 1.
        QTest::newRow("defaults")
            << 200 << QByteArray(R"({"packs":[{"id":7,"devices":"5","price_month":"x","recommended":1}],
            "terms":[{"months":3,"discount_pct":null}],"default_pack":"2"})")
            << QString();
        // A null or missing array is an empty list, not an error.
        QTest::newRow("no arrays") << 200 << QByteArray(R"({"packs":null})") << QString();
        // A pack id and the months of a term have no default. One entry without a valid value
        // rejects the whole answer, and the error carries status 200 because the request itself
        // went through.
        QTest::newRow("pack without id")
            << 200 << QByteArray(R"({"packs":[{"devices":2}],"terms":[]})") << QStringLiteral("tariffs 200");
        QTest::newRow("term months not a number")
            << 200 << QByteArray(R"({"packs":[],"terms":[{"months":"12"}]})")
            << QStringLiteral("tariffs 200");
        // The status is checked as well as the body: this JSON would parse, but a 500 is still an
        // error.
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"packs":[]})") << QStringLiteral("tariffs 500");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QStringLiteral("tariffs 200");
    }
    void tariffs() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // tariffs() logs in before it asks for the list; without this answer the rows would fail
        // at the login and not at the body under test.
        _api->cabinetLogin(QStringLiteral("s1"));
        _api->answer(QStringLiteral("/api/cabinet/tariffs"), status, body);
        AppApi api = _client();
        try {
            const Tariffs t = runTask(api.tariffs());
            QVERIFY2(error.isEmpty(), "should have failed");
            // Picks the expectations by row name, so renaming a row in tariffs_data() means
            // changing the name here too. The last branch serves the row with no arrays.
            const QString row = QString::fromLatin1(QTest::currentDataTag());
            if (row == QLatin1String("full")) {
                QCOMPARE(t.packs.size(), 2);
                QCOMPARE(t.packs[0].id, 1);
                QCOMPARE(t.packs[0].priceMonth, 199.5);
                QVERIFY(!t.packs[0].recommended);
                QCOMPARE(t.packs[1].devices, 3);
                QVERIFY(t.packs[1].recommended);
                QCOMPARE(t.terms.size(), 2);
                QCOMPARE(t.terms[0].discountPct, 0);
                QCOMPARE(t.terms[1].months, 12);
                QCOMPARE(t.terms[1].discountPct, 25);
                QCOMPARE(t.defaultPack, std::optional<qint64>(2));
                QCOMPARE(t.defaultMonths, 12);
            } else if (row == QLatin1String("defaults")) {
                QCOMPARE(t.packs.size(), 1);
                QCOMPARE(t.packs[0].devices, 1);
                QCOMPARE(t.packs[0].priceMonth, 0.0);
                QVERIFY(!t.packs[0].recommended);
                QCOMPARE(t.terms[0].discountPct, 0);
                QVERIFY(!t.defaultPack);
                QCOMPARE(t.defaultMonths, 1);
            } else {
                QVERIFY(t.packs.isEmpty() && t.terms.isEmpty());
                QCOMPARE(t.defaultMonths, 1);
            }
        } catch (const ApiError& failure) {
            QCOMPARE(failure.text(), error);
        }
    }

    // "deleted" needs a 200 with the flag set to true. A false or missing flag means the deletion
    // comes later, "scheduled"; a body that is no object or another status is "error", even if
    // that body says deleted.
    void deleteAccount_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("deleted") << 200 << QByteArray(R"({"deleted":true})") << "deleted";
        QTest::newRow("later") << 200 << QByteArray(R"({"deleted":false})") << "scheduled";
        QTest::newRow("no flag") << 200 << QByteArray("{}") << "scheduled";
        QTest::newRow("array") << 200 << QByteArray("[]") << "error";
        QTest::newRow("server error") << 500 << QByteArray(R"({"deleted":true})") << "error";
    }
    void deleteAccount() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        _api->answer(QStringLiteral("/api/app/account/delete"), status, body);
        AppApi api = _client();
        QCOMPARE(runTask(api.deleteAccount()), outcome);
    }

    // A refused connection gives the same "error" text as a bad answer, so callers need no catch
    // for it.
    void deleteAccountWithoutNetwork() {
        AppApi api = _client(std::nullopt,
                             QStringLiteral("https://127.0.0.1:%1/sub/K").arg(TestServer::refusedPort()));
        QCOMPARE(runTask(api.deleteAccount()), QStringLiteral("error"));
    }

    // A row fills either result or error. The server's detail is shown when it has text; an empty
    // or missing one gives the general message with the status code.
    void renew_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("invoice") << 200 << QByteArray("{\"payment_url\":\"https://pay.example/i/1\"}")
                                 << "https://pay.example/i/1" << QString();
        QTest::newRow("detail") << 400 << QByteArray(R"({"detail":"Тариф недоступен"})") << QString()
                                << "Тариф недоступен";
        QTest::newRow("empty detail")
            << 400 << QByteArray(R"({"detail":""})") << QString() << "Не удалось создать счёт (код 400)";
        QTest::newRow("no body") << 502 << QByteArray() << QString() << "Не удалось создать счёт (код 502)";
        // Success without an address to pay at is of no use to the caller, so an empty payment_url
        // throws although the status is 200.
        QTest::newRow("200 without url")
            << 200 << QByteArray(R"({"payment_url":""})") << QString() << "Не удалось создать счёт (код 200)";
    }
    void renew() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        QFETCH(QString, error);
        _api->cabinetLogin(QStringLiteral("s2"));
        _api->answer(QStringLiteral("/api/cabinet/subscription/renew"), status, body);
        AppApi api = _client();
        try {
            QCOMPARE(runTask(api.renew(2, 6)), result);
            QVERIFY(error.isEmpty());
        } catch (const ApiError& failure) {
            QCOMPARE(failure.text(), error);
        }
        // Checked for the failing rows too: one renew() call sends one request, whatever the
        // answer. The arguments 2 and 6 must arrive as plan_id and period_months.
        const auto seen = _api->requestsTo(QStringLiteral("/api/cabinet/subscription/renew"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(bodyOf(seen.first()), dumped(Json({{"plan_id", 2}, {"period_months", 6}})));
        QCOMPARE(seen.first().header(QStringLiteral("content-type")),
                 QStringLiteral("application/json; charset=utf-8"));
    }

    // Four entries give three messages: the bare string is skipped. The numeric id 17 becomes "17"
    // and the numeric text 5 becomes "5". "in" marks a message from the user, seen from the
    // service's side. Times carry no zone and are read as UTC.
    void supportDates() {
        _api->answer(QStringLiteral("/api/app/support"), 200, R"({"messages":[
            {"id":17,"dir":"in","text":"Не подключается","created_at":"2026-03-01T10:00:00"},
            {"id":"a","dir":"out","text":"Попробуйте снова","created_at":"2026-03-01T10:05:30.250"},
            {"id":"b","text":5,"created_at":"вчера"},
            "not an object"]})");
        AppApi api = _client();
        // The third message has a date that cannot be read and gets the current time instead. Its
        // exact value is unknown, so the call is bracketed by two clock readings.
        const QDateTime before = QDateTime::currentDateTime();
        const auto messages = runTask(api.supportList());
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0].id, QStringLiteral("17"));
        QVERIFY(messages[0].fromUser);
        QCOMPARE(messages[0].createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).toLocalTime());
        // QDateTime compares moments, not zones: 10:00 UTC equals the same moment in local time.
        // The conversion to local time therefore needs its own check.
        QCOMPARE(messages[0].createdAt.timeSpec(), Qt::LocalTime);
        QVERIFY(!messages[1].fromUser);
        QCOMPARE(messages[1].createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 5, 30, 250), Qt::UTC));
        QCOMPARE(messages[2].text, QStringLiteral("5"));
        QVERIFY(messages[2].createdAt >= before && messages[2].createdAt <= after);
    }

    // A failed request must be told apart from an empty conversation, so a 503 throws instead of
    // giving an empty list.
    void supportListFails() {
        _api->answer(QStringLiteral("/api/app/support"), 503, "{}");
        AppApi api = _client();
        try {
            runTask(api.supportList());
            QFAIL("a 503 is no list");
        } catch (const ApiError& error) {
            QCOMPARE(error.text(), QStringLiteral("support 503"));
        }
    }

    // Redirects are followed by hand: credentials stay on the service's own host.
    void redirects() {
        // The same fake service under a second origin: another host to the client, while its
        // requests land in the same record.
        const QString other = _service->originByName();
        // The first step stays on the host and uses a relative Location, so the bearer goes along.
        // The second leaves for the other origin, where the bearer must be gone but the answer is
        // still used.
        _api->answer(
            QStringLiteral("/api/app/referral"),
            ApiAnswer{302, {}, {{QStringLiteral("Location"), QStringLiteral("/api/app/referral2")}}});
        _api->answer(
            QStringLiteral("/api/app/referral2"),
            ApiAnswer{307, {}, {{QStringLiteral("Location"), other + QStringLiteral("/elsewhere")}}});
        _api->answer(QStringLiteral("/elsewhere"), 200,
                     "{\"code\":\"AB12\",\"link\":\"https://t.me/x?start=AB12\"}");
        // The same rule for the cabinet: the session cookie must not follow a redirect to the
        // other origin, and no bearer may appear in its place.
        _api->cabinetLogin(QStringLiteral("s3"));
        _api->answer(QStringLiteral("/api/cabinet/payments/history"),
                     ApiAnswer{301, {}, {{QStringLiteral("Location"), other + QStringLiteral("/history")}}});
        _api->answer(QStringLiteral("/history"), 200, R"([{"status":"pending"}])");

        AppApi api = _client();
        const auto referral = runTask(api.referral());
        QVERIFY(referral);
        QCOMPARE(referral->code, QStringLiteral("AB12"));
        QCOMPARE(_api->requestsTo(QStringLiteral("/api/app/referral2"))
                     .first()
                     .header(QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + kKey);
        const auto away = _api->requestsTo(QStringLiteral("/elsewhere"));
        QCOMPARE(away.size(), 1);
        QVERIFY(away.first().header(QStringLiteral("authorization")).isEmpty());

        QCOMPARE(runTask(api.lastPaymentStatus()), std::optional<QString>(QStringLiteral("pending")));
        const auto history = _api->requestsTo(QStringLiteral("/history"));
        QCOMPARE(history.size(), 1);
        QVERIFY(history.first().header(QStringLiteral("cookie")).isEmpty());
        QVERIFY(history.first().header(QStringLiteral("authorization")).isEmpty());
    }

    // A 307 asks for the same method and body at the new address. The client does not post again:
    // supportSend() returns false and the second path sees no request.
    void postRedirectNotResent() {
        _api->answer(QStringLiteral("/api/app/support"),
                     ApiAnswer{307, {}, {{QStringLiteral("Location"), QStringLiteral("/api/app/support2")}}});
        _api->answer(QStringLiteral("/api/app/support2"), 200, "{}");
        AppApi api = _client();
        QVERIFY(!runTask(api.supportSend(QStringLiteral("текст"))));
        QCOMPARE(_api->requestsTo(QStringLiteral("/api/app/support")).size(), 1);
        QCOMPARE(_api->requestsTo(QStringLiteral("/api/app/support2")).size(), 0);
    }

    void redirectLimit() {
        // The chain is longer than the client may follow, so the stop is the client's own and not
        // the end of the script: /r5 would have answered.
        for (int i = 0; i < 7; ++i) {
            _api->answer(
                QStringLiteral("/r%1").arg(i),
                ApiAnswer{302, {}, {{QStringLiteral("Location"), QStringLiteral("/r%1").arg(i + 1)}}});
        }
        _api->answer(QStringLiteral("/api/app/support"),
                     ApiAnswer{302, {}, {{QStringLiteral("Location"), QStringLiteral("/r0")}}});
        AppApi api = _client();
        try {
            runTask(api.supportList());
            QFAIL("a sixth redirect is not followed");
        } catch (const ApiError& error) {
            // The redirect that is not followed becomes the answer itself, so the caller sees its
            // status as the error.
            QCOMPARE(error.text(), QStringLiteral("support 302"));
        }
        // Five steps are followed: support to /r0, then /r1, /r2, /r3 and /r4. The answer of /r4
        // points to /r5, which would be the sixth.
        QCOMPARE(_api->requestsTo(QStringLiteral("/r4")).size(), 1);
        QCOMPARE(_api->requestsTo(QStringLiteral("/r5")).size(), 0);
    }

    // An answer over the cap is cut while it streams and counts as no JSON.
    void answerOverTheCap_data() {
        QTest::addColumn<bool>("endless");
        QTest::newRow("whole answer over the cap") << false;
        QTest::newRow("answer that never ends") << true;
    }
    void answerOverTheCap() {
        QFETCH(bool, endless);
        const QString path = QStringLiteral("/api/app/referral");
        if (endless) {
            // 200 KiB is already over the 64 KiB cap set below, while the declared length of 1 GiB
            // is never reached.
            _service->route(path, _service->sendThenStall(200 * 1024, 1024 * 1024 * 1024));
        } else {
            // Valid JSON of a little over 100 KiB. Read whole, it would give a referral, so the
            // empty result shows that it was cut.
            const QByteArray padded = R"({"code":"AB12","link":"https://t.me/x?start=AB12","pad":")" +
                                      QByteArray(100 * 1024, 'x') + "\"}";
            _api->answer(path, 200, padded);
        }
        AppApiSettings settings = _settings();
        // 64 * 1024 is the 65536 that the log line below must name.
        settings.bodyCap = 64 * 1024;
        settings.stageLimit = 5s; // the cap, not a limit, must end the endless answer
        // Built directly, because _client() offers no way to pass changed settings.
        AppApi api(_service->subUrl(kKey), device(), {}, settings);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!runTask(api.referral(), 10s));
        // The stage limit is 5 s, so ending within 4 s means that time did not stop the answer.
        QVERIFY2(clock.elapsed() < 4000, "the answer was read to a limit, not to the cap");
        QVERIFY2(
            torrelin::log.tail().join(u'\n').contains(path + QStringLiteral(": ответ больше 65536 байт")),
            qPrintable(torrelin::log.tail().join(u'\n')));
    }

    void syncRequestAndResult() {
        _api->answer(
            QStringLiteral("/api/app/sync"), 200,
            R"({"items":[{"id":5,"title":"Новости","body":"Текст","action":"renew","category":"news"},
                         {"id":"p2"},7],"cursor":"c-2"})");
        // Filled by position: base, token, hardware id, system, model, version, then the
        // categories switched off. The expected body below shows which value lands in which field;
        // platform and notif are not given here.
        PushConfig config{_service->origin(),       kKey,
                          QStringLiteral("hw"),     QStringLiteral("Windows 11"),
                          QStringLiteral("PC"),     QStringLiteral("0.3.15"),
                          {QStringLiteral("promo")}};
        const auto result = runTask(AppApi::sync(config, QStringLiteral("c-1"), _settings()));
        QVERIFY(result);
        QCOMPARE(result->cursor, QStringLiteral("c-2"));
        // The bare 7 is skipped. The numeric id 5 becomes "5", and the fields missing from the
        // second item are left empty.
        QCOMPARE(result->items.size(), 2);
        QCOMPARE(result->items[0], (PushItem{"5", "Новости", "Текст", "renew"}));
        QCOMPARE(result->items[1], (PushItem{"p2", "", "", ""}));

        const auto seen = _api->requestsTo(QStringLiteral("/api/app/sync"));
        QCOMPARE(seen.first().header(QStringLiteral("authorization")), QStringLiteral("Bearer ") + kKey);
        QCOMPARE(bodyOf(seen.first()), dumped(Json({{"hwid", "hw"},
                                                    {"os", "Windows 11"},
                                                    {"model", "PC"},
                                                    {"version", "0.3.15"},
                                                    {"platform", "windows"},
                                                    {"notif", true},
                                                    {"cats_off", {"promo"}},
                                                    {"cursor", "c-1"}})));

        // Without a subscription: anonymous, no bearer; null items are no items.
        _api->answer(QStringLiteral("/api/app/sync"), 200, R"({"items":null,"cursor":"c-3"})");
        // The same config without its token. The request goes out all the same, and the new cursor
        // is still returned.
        config.token.reset();
        const auto anonymous = runTask(AppApi::sync(config, QString(), _settings()));
        QVERIFY(anonymous && anonymous->items.isEmpty());
        QCOMPARE(anonymous->cursor, QStringLiteral("c-3"));
        QVERIFY(_api->requestsTo(QStringLiteral("/api/app/sync"))
                    .last()
                    .header(QStringLiteral("authorization"))
                    .isEmpty());

        // The body is well formed, but a 500 gives no result, so its cursor "x" cannot replace the
        // one the caller holds.
        _api->answer(QStringLiteral("/api/app/sync"), 500, R"({"items":[],"cursor":"x"})");
        QVERIFY(!runTask(AppApi::sync(config, QString(), _settings())));
    }

    // A sync that cannot connect returns nothing and does not throw; the log line is the trace it
    // leaves.
    void syncWithoutNetworkLogs() {
        PushConfig config;
        config.base = QStringLiteral("https://127.0.0.1:%1").arg(TestServer::refusedPort());
        QVERIFY(!runTask(AppApi::sync(config, QString(), _settings())));
        QVERIFY(torrelin::log.tail().last().contains(QStringLiteral("sync: ")));
    }

    void reportAndConnected() {
        _api->answer(QStringLiteral("/api/app/report"), 200, "{}");
        _api->answer(QStringLiteral("/api/app/connected"), 500, "");
        AppApi api = _client();
        const Json fields{{"kind", "freeze"}, {"title", "Зависание"}};
        QVERIFY(runTask(api.report(fields)));
        QCOMPARE(bodyOf(_api->requestsTo(QStringLiteral("/api/app/report")).first()), dumped(fields));
        // The scripted 500 must not throw, and the count below shows that the notice is not sent
        // again after it.
        runTask(api.connected());
        QCOMPARE(_api->requestsTo(QStringLiteral("/api/app/connected")).size(), 1);

        // With no server, report() returns false and the reason goes to the log, so reporting a
        // problem does not raise another error.
        AppApi offline = _client(std::nullopt,
                                 QStringLiteral("https://127.0.0.1:%1/sub/K").arg(TestServer::refusedPort()));
        QVERIFY(!runTask(offline.report(fields)));
        QVERIFY(torrelin::log.tail().last().contains(QStringLiteral("не отправлен: ")));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
TORRELIN_TEST_MAIN(AppApiTest)
#include "appapi.moc"
