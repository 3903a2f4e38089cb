/*
 * Drives the subscription client against a local TLS service and checks what it returns, what it
 * logs and what the service saw. Typed text is parsed into a link or a code, a code is turned into
 * a link by reading a redirect, and a link is fetched directly or through a local proxy port. A
 * network test sets up a route, runs the client to its end, then reads the last log line or the
 * last request, so nothing else may log or ask in between. The service is new for each data row,
 * and a request without a route fails the row.
 */
#include "core/subscription/subclient.h"
#include "core/base/log.h"

#include "support/async.h"
#include "support/fakeservice.h"
#include "support/testca.h"
#include "support/testmain.h"
#include "support/tinyproxy.h"

#include <httplib.h>

#include <memory>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// Two plain links, one on a line. Tests count on both the number and the text: two profiles must
// come out, the cache must hold this text unchanged, and the log line gives its size in bytes.
const QByteArray kBody = "vless://11111111-2222-3333-4444-555555555555@de1.example.com:443?security=tls#"
                         "%F0%9F%87%A9%F0%9F%87%AA%20Berlin\n"
                         "trojan://secret@fi1.example.com:8443#%F0%9F%87%AB%F0%9F%87%AE%20Helsinki\n";

// Build 19045 must come out as "Windows 10" in the x-device-os header, and the Cyrillic product
// name as "Noutbuk" in x-device-model. Tests call this again for the expected hwid, which works
// because the same facts give the same id.
DeviceInfo clientDevice() {
    DeviceFacts facts;
    facts.machineGuid = QStringLiteral("guid-1");
    facts.productName = QStringLiteral("Ноутбук");
    facts.buildNumber = 19045;
    return DeviceInfo::fromFacts(facts, QStringLiteral("Torrelin/0.3.15 (Windows)"));
}

// The log belongs to the whole process and last() needs a nonempty list, so call this after
// something has been logged and before anything else is.
QString lastLog() {
    return torrelin::log.tail().last();
}

} // namespace

class SubClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> _service;

    // Begins with the settings the program is built with and sends code requests to the fake
    // service, which must exist by now. Without trusted the test authority is left out, and the
    // service's certificate is then refused.
    SubClientSettings _settings(bool trusted = true) const {
        SubClientSettings s = SubClientSettings::fromBuild(BuildSettings::defaults());
        s.codeBase = _service->codeBase();
        if (trusted) {
            s.caCertificates = TestCa::instance().trusted();
        }
        // Every limit shortened by the same factor, so they keep the ratios the program ships with.
        s.connectLimit /= 10;
        // The timeout rows of networkFailures expect "(2 с)" in the log, so a different divisor
        // here needs a different number there.
        s.fetchStage /= 10;
        s.codeStage /= 10;
        return s;
    }
    SubscriptionClient _client(bool trusted = true) const {
        return SubscriptionClient(clientDevice(), _settings(trusted));
    }

    // Runs a fetch that must fail and gives its error.
    SubError _fetchError(const QString& url, bool trusted = true) {
        const SubscriptionClient client = _client(trusted);
        try {
            runTask(client.fetch(url), 10s);
        } catch (const SubError& error) {
            return error;
        }
        // Reached when the fetch returned a result. A throw is used because QFAIL returns without
        // a value, which a function giving a SubError cannot do.
        throw std::runtime_error("fetch did not fail");
    }
    SubError _codeError(const QString& code) {
        const SubscriptionClient client = _client();
        try {
            runTask(client.resolveCode(code), 10s);
        } catch (const SubError& error) {
            return error;
        }
        throw std::runtime_error("resolveCode did not fail");
    }

private slots:
    void init() { _service = std::make_unique<FakeService>(); }
    // Unrouted requests are checked before the service goes. A stray request would otherwise pass
    // unseen, for example when its answer happens to match the error the row expects.
    void cleanup() {
        QCOMPARE(_service->unrouted(), QStringList());
        _service.reset();
    }

    void parseLoginInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<std::optional<QString>>("code");
        const std::optional<QString> none;
        QTest::newRow("guillemets, blanks, trailing slash")
            << "  «https://sub.torrelin.app/sub/AbC123/» "
            << std::optional<QString>("https://sub.torrelin.app/sub/AbC123") << none;
        // https is added where no scheme stands, port 8443 stays, and ?x=1#frag is cut.
        QTest::newRow("no scheme, port, query, fragment")
            << "sub.torrelin.app:8443/sub/key1?x=1#frag"
            << std::optional<QString>("https://sub.torrelin.app:8443/sub/key1") << none;
        QTest::newRow("link inside a sentence")
            << "Ваша ссылка (https://sub.torrelin.app/sub/key2) действует 30 дней"
            << std::optional<QString>("https://sub.torrelin.app/sub/key2") << none;
        QTest::newRow("text glued before the scheme")
            << "ключ:https://h.example/sub/k" << std::optional<QString>("https://h.example/sub/k") << none;
        // Scheme and host come out in lower case; the key keeps its case, as AbC123 does in the
        // first row.
        QTest::newRow("plain http kept")
            << "HTTP://H.example/sub/k" << std::optional<QString>("http://h.example/sub/k") << none;
        QTest::newRow("nothing after /sub/") << "https://sub.torrelin.app/sub/" << none << none;
        QTest::newRow("only slashes after /sub/") << "https://sub.torrelin.app/sub///" << none << none;
        // A code has 6 to 12 letters or digits and comes out in upper case. The rows with 5 and 13
        // characters hold the two ends of that range.
        QTest::newRow("six characters") << "ab12cd" << none << std::optional<QString>("AB12CD");
        QTest::newRow("twelve characters")
            << "\"abcdef123456\"" << none << std::optional<QString>("ABCDEF123456");
        QTest::newRow("five characters") << "ab12c" << none << none;
        QTest::newRow("thirteen characters") << "abcdef1234567" << none << none;
        QTest::newRow("not letters or digits") << "ab-12cd" << none << none;
        QTest::newRow("short link with query")
            << "https://torrelin.app/k/xy12ab?utm=1" << none << std::optional<QString>("XY12AB");
        QTest::newRow("short link too long") << "https://torrelin.app/k/xy12abxy12abxy" << none << none;
        QTest::newRow("deep link with code")
            << "torrelin://import?code=q1w2e3" << none << std::optional<QString>("Q1W2E3");
        // The value is percent-decoded first and then cleaned like a typed link, so the encoded
        // slash at the end goes too.
        QTest::newRow("deep link with url")
            << "torrelin://import?url=https%3A%2F%2Fsub.torrelin.app%2Fsub%2Fkey3%2F"
            << std::optional<QString>("https://sub.torrelin.app/sub/key3") << none;
        // The host import is what makes a deep link a login; open serves for going to a page.
        QTest::newRow("deep link other host") << "torrelin://open?code=q1w2e3" << none << none;
        QTest::newRow("deep link empty code") << "TORRELIN://import?code=%20" << none << none;
        QTest::newRow("only quotes") << " «» '' " << none << none;
        QTest::newRow("non-breaking spaces around a link")
            << "\u00a0https://sub.torrelin.app/sub/key5\u00a0\u2009"
            << std::optional<QString>("https://sub.torrelin.app/sub/key5") << none;
        // U+202F has to end the link, or the word after it would join the key.
        QTest::newRow("narrow space right after a link in a message")
            << "Ссылка:\u202fhttps://sub.torrelin.app/sub/key6\u202fдействует"
            << std::optional<QString>("https://sub.torrelin.app/sub/key6") << none;
        QTest::newRow("BOM and ideographic space around a code")
            << "\ufeffab12cd\u3000" << none << std::optional<QString>("AB12CD");
        QTest::newRow("IPv6 host keeps its brackets")
            << "https://[2001:db8::1]:8443/sub/key7/"
            << std::optional<QString>("https://[2001:db8::1]:8443/sub/key7") << none;
        // A strict URL parser could refuse |, ^ or the broken escape %zz, yet the part that holds
        // them is dropped and must not cost the user the link.
        QTest::newRow("odd characters in the dropped query")
            << "https://sub.torrelin.app/sub/key8?a=|b^c&d=%zz"
            << std::optional<QString>("https://sub.torrelin.app/sub/key8") << none;
        // A bare plus in a query stands for a blank, so the value is " q1w2e3 " before it is
        // trimmed.
        QTest::newRow("deep link code with plus as blank")
            << "torrelin://import?code=+q1w2e3+" << none << std::optional<QString>("Q1W2E3");
        QTest::newRow("deep link url with plus as blank")
            << "torrelin://import?url=+https%3A%2F%2Fsub.torrelin.app%2Fsub%2Fkey9+"
            << std::optional<QString>("https://sub.torrelin.app/sub/key9") << none;
        // %2B decodes to a real plus, which gives ab+12cd; that is not letters and digits alone,
        // so no code results.
        QTest::newRow("deep link escaped plus stays a plus")
            << "torrelin://import?code=ab%2B12cd" << none << none;
    }
    void parseLoginInput() {
        QFETCH(QString, input);
        QFETCH(std::optional<QString>, url);
        QFETCH(std::optional<QString>, code);
        const auto target = SubscriptionClient::parseLoginInput(input);
        // Refused input gives no target at all, which differs from a target whose two fields are
        // empty.
        if (!url && !code) {
            QCOMPARE(target, std::optional<LoginTarget>());
        } else {
            QCOMPARE(target, std::optional<LoginTarget>(LoginTarget{url, code}));
        }
    }

    void fetchErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SubErrorKind>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("userMessage");
        // This text serves two kinds, notFound and badResponse: the rows for 204, 429 and a body
        // that is no subscription expect it as well.
        const QString notFound = "Не нашли такой ключ. Проверьте ссылку или код из бота.";
        const QString network = "Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.";
        const QString reset = "Эта ссылка больше не работает — ключ сменили. Возьмите новую в боте";
        QTest::newRow("key reset with bot")
            << 410 << QByteArray(R"({"status":"key_reset","bot":"TorrelinBot"})") << SubErrorKind::keyReset
            << "подписка: ключ сменён" << reset + " @TorrelinBot.";
        // A null bot still leaves a key reset: the text closes without a name, and bot() holds an
        // empty string rather than nothing.
        QTest::newRow("key reset, bot null")
            << 410 << QByteArray(R"({"status":"key_reset","bot":null})") << SubErrorKind::keyReset
            << "подписка: ключ сменён" << reset + ".";
        // 410 means a reset key when the body is a JSON object whose status is key_reset; the next
        // rows show that the bare word and an array around the object do not count.
        QTest::newRow("410 other status") << 410 << QByteArray(R"({"status":"gone"})")
                                          << SubErrorKind::notFound << "подписка: HTTP 410" << notFound;
        QTest::newRow("410 not JSON")
            << 410 << QByteArray("key_reset") << SubErrorKind::notFound << "подписка: HTTP 410" << notFound;
        QTest::newRow("410 JSON array") << 410 << QByteArray(R"([{"status":"key_reset"}])")
                                        << SubErrorKind::notFound << "подписка: HTTP 410" << notFound;
        QTest::newRow("401") << 401 << QByteArray() << SubErrorKind::notFound << "подписка: HTTP 401"
                             << notFound;
        QTest::newRow("403") << 403 << QByteArray() << SubErrorKind::notFound << "подписка: HTTP 403"
                             << notFound;
        QTest::newRow("404") << 404 << QByteArray() << SubErrorKind::notFound << "подписка: HTTP 404"
                             << notFound;
        // Server errors count as network trouble, so the user is told to try again and not that
        // the key is wrong.
        QTest::newRow("500") << 500 << QByteArray() << SubErrorKind::network << "подписка: HTTP 500"
                             << network;
        QTest::newRow("503") << 503 << QByteArray() << SubErrorKind::network << "подписка: HTTP 503"
                             << network;
        QTest::newRow("204") << 204 << QByteArray() << SubErrorKind::badResponse << "подписка: HTTP 204"
                             << notFound;
        QTest::newRow("429") << 429 << QByteArray("slow down") << SubErrorKind::badResponse
                             << "подписка: HTTP 429" << notFound;
        // Leading blanks and a lower-case doctype must not hide the page, which would then be
        // reported as a bad answer.
        QTest::newRow("HTML page") << 200 << QByteArray(" \n <!doctype html><html>Вход</html>")
                                   << SubErrorKind::notFound << "подписка: пришла HTML-страница" << notFound;
        QTest::newRow("not a subscription") << 200 << QByteArray("hello") << SubErrorKind::badResponse
                                            << "подписка: ответ не JSON и не base64" << notFound;
    }
    void fetchErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(SubErrorKind, kind);
        QFETCH(QString, message);
        QFETCH(QString, userMessage);
        _service->serveSub("key1", status, body);
        const SubError error = _fetchError(_service->subUrl("key1"));
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.userMessage(), userMessage);
        QCOMPARE(error.text(), "SubError(" + name(kind) + ": " + message + ")");
        // The elapsed time varies, so it is matched as digits, while the message is escaped and
        // tied to the line's end by $.
        QVERIFY2(lastLog().contains(QRegularExpression(
                     "W sub: ошибка напрямую за \\d+ мс: " + QRegularExpression::escape(message) + "$")),
                 qPrintable(lastLog()));
        if (kind == SubErrorKind::keyReset) {
            QCOMPARE(error.bot(), std::optional<QString>(body.contains("TorrelinBot") ? "TorrelinBot" : ""));
        } else {
            QVERIFY(!error.bot());
        }
    }

    // script picks a case of the switch in networkFailures. The message column is just a
    // beginning, because the rest of the text may differ from machine to machine.
    void networkFailures_data() {
        QTest::addColumn<int>("script");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("refused") << 0 << "подписка: "
                                 << "W sub: сеть напрямую: ";
        QTest::newRow("untrusted certificate") << 1 << "подписка: TLS "
                                               << "W sub: TLS напрямую: ";
        QTest::newRow("redirect loop") << 2 << "подписка: "
                                       << "W sub: HTTP напрямую: ";
        QTest::newRow("no answer") << 3 << "подписка: таймаут"
                                   << "W sub: таймаут напрямую (2 с)";
        QTest::newRow("body stalls") << 4 << "подписка: таймаут"
                                     << "W sub: таймаут напрямую (2 с)";
    }
    void networkFailures() {
        QFETCH(int, script);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QString url = _service->subUrl("key1");
        switch (script) {
        case 0:
            url = QStringLiteral("https://127.0.0.1:%1/sub/key1").arg(TestServer::refusedPort());
            break;
        case 1:
            // The answer itself is good, so that the certificate is the one thing that can fail.
            _service->serveSub("key1", 200, kBody);
            break;
        case 2:
            // The address redirects to itself, so the client has to stop following at some point;
            // this is logged as HTTP and not as a network fault.
            _service->route("/sub/key1", TestServer::redirect(302, _service->subUrl("key1")));
            break;
        case 3:
            _service->route("/sub/key1", _service->stall());
            break;
        case 4:
            // An answer that begins and then stops is held to the same 2 s as one that does not
            // come.
            _service->route("/sub/key1", _service->sendThenStall(10, 1000));
            break;
        default:
            break;
        }
        const SubError error = _fetchError(url, script != 1);
        QCOMPARE(error.kind(), SubErrorKind::network);
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
        QVERIFY2(error.message().size() > QStringLiteral("подписка: ").size(), qPrintable(error.message()));
        QVERIFY2(lastLog().contains(logged), qPrintable(lastLog()));
        QCOMPARE(error.userMessage(),
                 QStringLiteral("Нет связи с сервером. Проверьте интернет и попробуйте ещё раз."));
    }

    // A subscription over the cap is cut while it streams and is a bad answer.
    void answerOverTheCap_data() {
        QTest::addColumn<bool>("endless");
        QTest::newRow("whole subscription over the cap") << false;
        QTest::newRow("subscription that never ends") << true;
    }
    void answerOverTheCap() {
        QFETCH(bool, endless);
        if (endless) {
            // The first 200 KiB are already past the 64 KiB cap, so the client can stop before the
            // stall begins.
            _service->route("/sub/key1", _service->sendThenStall(200 * 1024, 1024 * 1024 * 1024));
        } else {
            QByteArray big;
            // Whole copies of a good body are joined, so size is the only thing wrong with it.
            while (big.size() <= 100 * 1024) {
                big += kBody;
            }
            _service->serveSub("key1", 200, big);
        }
        SubClientSettings settings = _settings();
        settings.bodyCap = 64 * 1024;
        settings.fetchStage = 5s; // the cap, not a limit, must end the endless answer
        const SubscriptionClient client(clientDevice(), settings);
        QElapsedTimer clock;
        clock.start();
        try {
            runTask(client.fetch(_service->subUrl("key1")), 10s);
            QFAIL("a subscription over the cap was taken");
        } catch (const SubError& error) {
            QCOMPARE(error.kind(), SubErrorKind::badResponse);
            QCOMPARE(error.message(), QStringLiteral("подписка: ответ больше 65536 байт"));
        }
        // 4 s lies under the 5 s stage, so a fetch ended by the time limit would fail here.
        QVERIFY2(clock.elapsed() < 4000, "the answer was read to a limit, not to the cap");
    }

    void fetchKeepsHeadersInOrder() {
        _service->serveSub("key1", 200, kBody,
                           {{"X-Tq-Hint", "hint"},
                            {"X-Unrelated", "drop me"},
                            {"Subscription-Userinfo", "upload=0; download=0; total=0; expire=0"},
                            {"Profile-Title", "Torrelin"},
                            {"announce", "one"},
                            {"announce", "two"},
                            {"Profile-Update-Interval", "12"}});
        const SubscriptionClient client = _client();
        const SubFetch result = runTask(client.fetch(_service->subUrl("key1")));
        QCOMPARE(result.cache.raw, QString::fromUtf8(kBody));
        // The order is the client's own and not that of the answer: profile-title comes first
        // though it was sent after subscription-userinfo. Names are in lower case, the two
        // announce lines are joined by a comma, and X-Unrelated is gone.
        const HeaderList expected{{"profile-title", "Torrelin"},
                                  {"subscription-userinfo", "upload=0; download=0; total=0; expire=0"},
                                  {"announce", "one, two"},
                                  {"profile-update-interval", "12"},
                                  {"x-tq-hint", "hint"}};
        QCOMPARE(result.cache.headers, expected);
        QCOMPARE(result.sub.profiles.size(), 2);
        QCOMPARE(result.sub.fetchedAt, result.cache.fetchedAt);
        QVERIFY2(
            lastLog().contains(QRegularExpression(
                QStringLiteral(
                    "I sub: получена напрямую за \\d+ мс: %1 байт, профилей 2 \\(годных 2\\), уведомлений 0$")
                    .arg(kBody.size()))),
            qPrintable(lastLog()));

        // What the service saw: the device headers and the accept list.
        const SeenRequest seen = _service->requests().last();
        const DeviceInfo info = clientDevice();
        QCOMPARE(seen.header("User-Agent"), QStringLiteral("Torrelin/0.3.15 (Windows)"));
        QCOMPARE(seen.header("x-hwid"), info.hwid);
        QCOMPARE(seen.header("x-device-os"), QStringLiteral("Windows 10"));
        QCOMPARE(seen.header("x-device-model"), QStringLiteral("Noutbuk"));
        QCOMPARE(seen.header("x-hwid-hw"), QString());
        QCOMPARE(seen.header("accept"), QStringLiteral("application/json, text/plain, */*"));
    }

    void fetchThroughLocalProxy() {
        _service->serveSub("key1", 200, kBody);
        TinyProxy proxy;
        const SubscriptionClient client = _client();
        const SubFetch result = runTask(client.fetch(_service->subUrl("key1"), proxy.port()));
        QCOMPARE(result.sub.profiles.size(), 2);
        // One CONNECT with host and port is what the proxy may see; the path with the key travels
        // inside the TLS tunnel.
        QCOMPARE(proxy.requestLines(),
                 QStringList{QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(_service->port())});
        QVERIFY2(lastLog().contains("получена через VPN :" + QString::number(proxy.port()) + " за "),
                 qPrintable(lastLog()));

        // A dead tunnel port is a network failure worded with the route.
        const quint16 dead = TestServer::refusedPort();
        try {
            runTask(client.fetch(_service->subUrl("key1"), dead));
            QFAIL("fetch through a dead port succeeded");
        } catch (const SubError& error) {
            QCOMPARE(error.kind(), SubErrorKind::network);
            QVERIFY2(lastLog().contains("через VPN :" + QString::number(dead)), qPrintable(lastLog()));
        }
    }

    void resolveCode_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("url");       // the result, or
        QTest::addColumn<SubErrorKind>("kind"); // the error when `url` is empty
        QTest::addColumn<QString>("message");
        // BASE stands for the service's address, which is not known here: Qt Test runs the data
        // function before init makes the service. The error kind in rows with a url is a filler
        // and is not read.
        QTest::newRow("relative redirect") << 302 << "/sub/Key42/"
                                           << "BASE/sub/Key42" << SubErrorKind::network << "";
        // The blanks around the header value and its query are dropped. The address is returned
        // and not fetched, so no outside host is asked.
        QTest::newRow("absolute redirect")
            << 301 << " https://sub.torrelin.app/sub/Key42?x=1 "
            << "https://sub.torrelin.app/sub/Key42" << SubErrorKind::network << "";
        QTest::newRow("redirect without /sub/")
            << 302 << "/welcome"
            << "" << SubErrorKind::notFound << "код: странный адрес перехода";
        QTest::newRow("redirect without location") << 302 << ""
                                                   << "" << SubErrorKind::notFound << "код: HTTP 302";
        QTest::newRow("200 is not a code") << 200 << ""
                                           << "" << SubErrorKind::notFound << "код: HTTP 200";
        QTest::newRow("404") << 404 << ""
                             << "" << SubErrorKind::notFound << "код: HTTP 404";
        // 503 says nothing about the code, so it is a network error and not an unknown code.
        QTest::newRow("503") << 503 << ""
                             << "" << SubErrorKind::network << "код: HTTP 503";
    }
    void resolveCode() {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(QString, url);
        QFETCH(SubErrorKind, kind);
        QFETCH(QString, message);
        _service->serveCode("AB12CD", status, location);
        if (!url.isEmpty()) {
            const SubscriptionClient client = _client();
            QCOMPARE(runTask(client.resolveCode("AB12CD")), url.replace("BASE", _service->origin()));
        } else {
            const SubError error = _codeError("AB12CD");
            QCOMPARE(error.kind(), kind);
            QCOMPARE(error.message(), message);
        }
        const SeenRequest seen = _service->requests().last();
        // The last request is still the one for the code, which shows that the redirect was read
        // and not followed.
        QCOMPARE(seen.path, QStringLiteral("/k/AB12CD"));
        QCOMPARE(seen.header("x-hwid"), clientDevice().hwid);
    }

    void resolveCodeFailures() {
        _service->route("/k/AB12CD", _service->stall());
        const SubError timeout = _codeError("AB12CD");
        QCOMPARE(timeout.kind(), SubErrorKind::network);
        QCOMPARE(timeout.message(), QStringLiteral("код: таймаут"));

        // The code goes into the path percent-encoded.
        _service->routePrefix("/k/", TestServer::reply(200));
        const SubError odd = _codeError("a b/c");
        QCOMPARE(odd.message(), QStringLiteral("код: HTTP 200"));
        // The blank becomes %20 and the slash %2F; a raw slash would split the code into two path
        // segments.
        QCOMPARE(_service->requests().last().target, QStringLiteral("/k/a%20b%2Fc"));
    }

    void fetchWaitsThroughAPauseInsideItsStage() {
        // A body that pauses longer than a keep-alive idle time, but well within the stage.
        _service->route("/sub/key1", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kBody.size(), "text/plain",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              // The provider is called again with the offset
                                              // reached so far: 10 bytes go out at offset 0, then
                                              // after 800 ms the rest goes out from offset 10. The
                                              // pause fits inside the shortened stage.
                                              if (offset == 0) {
                                                  sink.write(kBody.constData(), 10);
                                                  return _service->pause(800ms);
                                              }
                                              sink.write(kBody.constData() + offset, kBody.size() - offset);
                                              return true;
                                          });
        });
        const SubscriptionClient client = _client();
        QCOMPARE(runTask(client.fetch(_service->subUrl("key1")), 10s).sub.profiles.size(), 2);
    }

    void resolveCodeUsesARedirectWhoseBodyNeverComes() {
        _service->route("/k/AB12CD", [this](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "/sub/Key42");
            response.set_content_provider(1000, "text/plain", [this](size_t, size_t, httplib::DataSink&) {
                // Holds the body back until pause returns false; not one of the 1000 promised
                // bytes is sent, so a client that waits for the body would time out.
                while (_service->pause(1s)) {
                }
                return false;
            });
        });
        const SubscriptionClient client = _client();
        QCOMPARE(runTask(client.resolveCode("AB12CD"), 10s), _service->url("/sub/Key42"));
    }

    void resolveCodeIgnoresSlowBody() {
        // A redirect whose body never finishes still resolves: only the status and location count.
        _service->route("/k/AB12CD", [this](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "/sub/Key42");
            response.set_content_provider(1000, "text/plain",
                                          [this](size_t, size_t, httplib::DataSink& sink) {
                                              // One byte of 1000 arrives here, unlike in the test
                                              // above, so the body has begun when the client must
                                              // let go of it.
                                              sink.write("x", 1);
                                              while (_service->pause(1s)) {
                                              }
                                              return false;
                                          });
        });
        const SubscriptionClient client = _client();
        QCOMPARE(runTask(client.resolveCode("AB12CD")), _service->url("/sub/Key42"));
    }
};

TORRELIN_TEST_MAIN(SubClientTest)
#include "subclient.moc"
