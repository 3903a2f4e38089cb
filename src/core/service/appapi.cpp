/*
 * Talks to the service's JSON API on behalf of one subscription and turns its answers into plain
 * results. A request goes through _call, which tries the direct route first and may repeat it
 * through the local tunnel port; _callVia does the actual exchange, follows redirects and hands
 * back a status with an optional decoded body. The static decoders read that pair without any
 * network, so their rules can be checked on their own. The cabinet calls depend on a session
 * cookie: _login must run before them, and _callVia stores the cookie as a side effect of any
 * answer from the home origin. Failures surface in different ways: some methods throw, others fold
 * the error into their return value. Prices are computed in whole hundredths to keep
 * floating-point error out of the sums.
 */
#include "core/service/appapi.h"

#include "core/base/cappedbody.h"
#include "core/base/http.h"
#include "core/base/log.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <typeinfo>

namespace torrelin {

namespace {

// Half away from zero for a ratio of integers with a positive divisor.
qint64 divideRounded(qint64 numerator, qint64 divisor) {
    // Adding half before the truncating division does the rounding, and the negative side is
    // mirrored because C++ division cuts towards zero. With divisor 100, 250 gives 300 / 100 = 3,
    // 249 gives 299 / 100 = 2 and -250 gives -3.
    const qint64 half = divisor / 2;
    return numerator >= 0 ? (numerator + half) / divisor : -((-numerator + half) / divisor);
}

// Hundredths of a rouble; a price that is no number counts as nothing.
qint64 hundredths(double roubles) {
    // The finite check has to come before llround, whose result is unspecified for NaN and
    // infinity. Negative prices count as nothing too.
    if (!std::isfinite(roubles) || roubles <= 0) {
        return 0;
    }
    // Far above any real price, and keeps the product below 2^63.
    return std::llround(std::min(roubles, 1e9) * 100);
}

// Gives the readable type of a caught exception, so a log line can tell what failed without
// quoting the exception's message. The reference must be to a polymorphic type for typeid to yield
// the thrown type and not the declared one, which std::exception satisfies.
QString errorTypeName(const std::exception& error) {
    const char* raw = typeid(error).name();
    // __cxa_demangle allocates its result with malloc, hence free as the deleter. A non-zero
    // status means there is no usable buffer, and the raw type name is returned instead.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                     std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : raw);
}

// Whether the tunnel could get through where the direct attempt failed: anything that went
// wrong on the way (refused, reset, time-out, TLS, a broken answer), not our own closing.
bool networkLevel(const HttpError& error) {
    // The switch has no default branch, so a compiler that warns about unhandled enumerators will
    // point here when a new kind is added. Until it is listed, such a kind falls to the final
    // return and is not retried through the tunnel.
    switch (error.kind()) {
    case HttpErrorKind::timeout:
    case HttpErrorKind::socket:
    case HttpErrorKind::tls:
    case HttpErrorKind::protocol:
        return true;
    case HttpErrorKind::other:
        return false;
    }
    return false;
}

// Looks a key up without ever throwing: an absent body, a body that is not an object and a missing
// key all give null. The pointer leads into the body itself, so it is valid only while that body
// lives unchanged. A key present with JSON null gives a non-null pointer to a null value, which
// the readers below handle.
const Json* field(const std::optional<Json>& body, const char* key) {
    if (!body || !body->is_object()) {
        return nullptr;
    }
    const auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
}

// The same lookup for an element already taken out of an array, under the same lifetime rule.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON value as text: strings as they are, null or missing as empty, anything else as JSON.
QString textOf(const Json* value) {
    if (!value || value->is_null()) {
        return {};
    }
    return jsonText(*value);
}

// A JSON number as a whole number (fractions cut off, clamped to the 64-bit range).
std::optional<qint64> wholeNumber(const Json* value) {
    // Absent means "not a number at all", so callers can choose between a default and an error. A
    // numeric string such as "3" is absent too, while 2.9 gives 2 and -2.9 gives -2.
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    // Must be tested before the integer case: the JSON library reports unsigned values as integers
    // as well, and reading one above the signed maximum as int64 would wrap to a negative number.
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        return raw > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(raw);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    const double real = std::trunc(value->get<double>());
    // The bounds lie just inside the 64-bit limits of about 9.223e18, because casting a double
    // outside the range is undefined behaviour. The negated comparison also catches NaN, which
    // compares false with everything and so ends up at the minimum.
    if (!(real > -9.2e18)) {
        return std::numeric_limits<qint64>::min();
    }
    if (!(real < 9.2e18)) {
        return std::numeric_limits<qint64>::max();
    }
    return static_cast<qint64>(real);
}

// Integers are accepted as well and converted, so a price sent as 199 reads the same as 199.0.
std::optional<double> realNumber(const Json* value) {
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

// Only a real JSON true counts; 1, "true", null and a missing field are all false.
bool isTrue(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

// The last "tq_session" value among the response's cookies. Qt joins repeated "set-cookie"
// headers with line breaks, so every line is looked at.
std::optional<QString> sessionCookieOf(const HeaderList& headers) {
    // The capture stops at the first semicolon, which leaves the cookie's attributes out:
    // "tq_session=abc; Path=/" yields "tq_session=abc". The name is put back in front so the
    // result can be sent as a cookie header unchanged.
    static const QRegularExpression session(QStringLiteral("tq_session=([^;]+)"));
    std::optional<QString> found;
    for (const auto& [name, value] : headers) {
        if (name != QLatin1String("set-cookie")) {
            continue;
        }
        for (const auto& line : value.split(QLatin1Char('\n'))) {
            auto matches = session.globalMatch(line);
            while (matches.hasNext()) {
                // Overwrites on each match instead of stopping at the first, so a later cookie
                // replaces an earlier one.
                found = QStringLiteral("tq_session=") + matches.next().captured(1).trimmed();
            }
        }
    }
    return found;
}

// Empty parts are skipped, so "/sub/abc/" and "/sub/abc" both give "abc"; a URL without a path
// gives an empty string.
QString lastPathSegment(const QUrl& url) {
    const auto segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

// Scheme, host and port only; path, query and user info are dropped. QUrl reports -1 when the URL
// names no port, and then none is written, while an explicit 8443 is kept as ":8443".
QString originOf(const QUrl& url) {
    QString origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    if (url.port() != -1) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return origin;
}

} // namespace

// The base class is initialised before the members, so the text is read for what() before it is
// moved into _text.
ApiError::ApiError(QString text, int status)
    : std::runtime_error(text.toStdString()), _text(std::move(text)), _status(status) {}

// Fills in just what depends on the build; the limits and the certificates keep the defaults of
// AppApiSettings.
AppApiSettings AppApiSettings::fromBuild(const BuildSettings& build) {
    AppApiSettings settings;
    settings.siteBase = QStringLiteral("https://") + build.siteHost;
    settings.userAgent = build.userAgent;
    settings.appVersion = build.appVersion;
    return settings;
}

// Splits a subscription URL into the two things the requests need: its origin becomes the base
// that request paths are resolved against, and its last path segment becomes the bearer token.
// Nothing is validated here, so a malformed URL shows up only once a call is made.
AppApi::AppApi(const QString& subUrl, DeviceInfo device, TunnelPort tunnelPort, AppApiSettings settings)
    : _device(std::move(device)), _tunnelPort(std::move(tunnelPort)), _settings(std::move(settings)) {
    const QUrl url(subUrl.trimmed());
    _base = originOf(url);
    _token = lastPathSegment(url);
}

// Stands in for a subscription URL when there is none. Its last segment "_" would be taken as the
// token, so calls made on such an object must pass bearer as false, as registerDevice and
// pushOpened do.
QString AppApi::anonymousUrl(const AppApiSettings& settings) {
    return settings.siteBase + QStringLiteral("/sub/_");
}

// Gives absent for bytes that are not valid UTF-8, for an empty body and for broken JSON. A body
// holding the literal null is present and holds a JSON null, so callers still have to check the
// type.
std::optional<Json> AppApi::decodeBody(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    // The error flag is meaningful only after the conversion to QString above has run.
    if (decoder.hasError() || text.isEmpty()) {
        return std::nullopt;
    }
    // The last argument turns parse exceptions off; a syntax error comes back as a discarded value
    // instead.
    Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// Makes one request over one route, directly when proxyPort is absent, and follows redirects
// itself. The arguments are taken by value because the coroutine suspends; only sent is a pointer,
// and its target must live until the call has finished. A transport failure leaves as an
// exception, whereas every HTTP status, including 4xx and 5xx, is returned as an Answer.
QCoro::Task<AppApi::Answer> AppApi::_callVia(std::optional<quint16> proxyPort, QByteArray method,
                                             QString path, bool bearer, std::optional<Json> body, bool cookie,
                                             bool* sent) {
    const QUrl origin(_base);
    QUrl url = origin.resolved(QUrl(path));
    const bool mayFollow = method == "GET" || method == "HEAD";
    // Each hop builds its options and client afresh, since the headers allowed depend on where
    // that hop goes. With a limit of 3 redirects, at most 4 requests are sent, and a further
    // redirect answer is returned as it is.
    for (int followed = 0;; ++followed) {
        // Credentials belong to the service's own origin; a redirect elsewhere gets neither.
        const bool home = sameOrigin(url, origin);
        HttpOptions options(_settings.stageLimit * 2);
        options.proxyPort = proxyPort;
        options.connectTimeout = _settings.connectLimit;
        options.stageTimeout = _settings.stageLimit;
        // The client must not follow redirects by itself: it would skip the per-hop choice of
        // credentials made here.
        options.followRedirects = false;
        options.userAgent = _settings.userAgent;
        options.caCertificates = _settings.caCertificates;
        options.headers.append({QStringLiteral("accept"), QStringLiteral("application/json")});
        if (bearer && home) {
            options.headers.append({QStringLiteral("authorization"), QStringLiteral("Bearer ") + _token});
        }
        if (cookie && home && _sessionCookie) {
            options.headers.append({QStringLiteral("cookie"), *_sessionCookie});
        }
        // Set as soon as a connection is up and never cleared, so it stays true even if the
        // exchange fails afterwards. _call reads it to decide whether a repeat could reach the
        // server twice.
        options.onConnected = [sent] { *sent = true; };

        HttpClient client(std::move(options));
        const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
        const QString contentType = body ? QStringLiteral("application/json; charset=utf-8") : QString();
        // Streamed and cut at the cap: a huge answer never sits in memory whole.
        const auto capped = std::make_shared<CappedBody>();
        const auto reader = cappedReader(capped, _settings.bodyCap);
        const HttpResponse response = co_await client.send(method, url, payload, contentType, reader);
        client.close();

        // A foreign origin may not replace the session. The cookie is stored before the redirect
        // is looked at, so a hop back to the home origin already carries it when cookie is set; an
        // answer without one leaves the stored session as it was.
        if (home) {
            if (auto session = sessionCookieOf(response.headers)) {
                _sessionCookie = std::move(session);
            }
        }
        const auto location = response.location();
        // Redirects are followed for GET and HEAD only. For a POST the 3xx status goes back to the
        // caller, which treats it like any other status that is not 200.
        if (mayFollow && isRedirect(response.status) && location && location->isValid() &&
            followed < _settings.maxRedirects &&
            (location->scheme() == QLatin1String("https") || location->scheme() == QLatin1String("http"))) {
            url = *location;
            continue;
        }
        // Checked before decoding, because the data was cut at the cap and would be incomplete
        // JSON. The status survives, and the decoders then see an answer without a body.
        if (capped->oversize) {
            log.w(QStringLiteral("api"), path + QStringLiteral(": ответ больше ") +
                                             QString::number(_settings.bodyCap) +
                                             QStringLiteral(" байт — не читаю"));
            co_return Answer{response.status, std::nullopt};
        }
        co_return Answer{response.status, decodeBody(capped->data)};
    }
}

// Wraps _callVia with one possible repeat through the tunnel. If both routes fail, the caller gets
// the exception of the second one.
QCoro::Task<AppApi::Answer> AppApi::_call(QByteArray method, QString path, bool bearer,
                                          std::optional<Json> body, bool cookie) {
    bool sent = false;
    std::optional<HttpError> failure;
    try {
        co_return co_await _callVia(std::nullopt, method, path, bearer, body, cookie, &sent);
    } catch (const HttpError& error) {
        // C++ does not allow co_await inside a catch handler, so the error is copied out and the
        // second attempt is made after the block.
        failure = error;
    }
    // The port is asked for only after the direct attempt has failed, so it reflects the tunnel's
    // state at that moment. Without a callback, or while it gives no port, the original error is
    // thrown.
    const std::optional<quint16> port = _tunnelPort ? _tunnelPort() : std::nullopt;
    // A POST that may have reached the server is not sent twice.
    if (!port || !networkLevel(*failure) || (sent && method != "GET")) {
        throw *failure;
    }
    log.i(QStringLiteral("api"), path + QStringLiteral(": напрямую не вышло (") + failure->message() +
                                     QStringLiteral(") — через VPN"));
    bool sentViaTunnel = false;
    co_return co_await _callVia(port, method, path, bearer, body, cookie, &sentViaTunnel);
}

// Does nothing while a session cookie is held, so several cabinet calls on one object share a
// single login. The token travels in the request body, which is why the bearer header is turned
// off.
QCoro::Task<void> AppApi::_login() {
    if (_sessionCookie) {
        co_return;
    }
    // g++ 12 cannot build a braced JSON temporary inside a co_await expression.
    const Json request{{"token", _token.toStdString()}};
    const Answer answer =
        co_await _call(QByteArray("POST"), QStringLiteral("/api/cabinet/login"), false, request, false);
    // The cookie is not in the answer; _callVia has stored it in _sessionCookie on the way. A 200
    // without a cookie is therefore a failed login as well.
    if (answer.status != 200 || !_sessionCookie) {
        throw ApiError(QStringLiteral("cabinet login ") + QString::number(answer.status), answer.status);
    }
}

// The cases are tried in order: a usable subscription URL, an account already tied to the device,
// too many attempts, then a general message with the status code. An "ok" without a "sub_url" is
// no success and falls through to the later cases, so subUrl is set only when the registration can
// be used.
RegisterResult AppApi::decodeRegister(int status, const std::optional<Json>& body) {
    RegisterResult result;
    if (isTrue(field(body, "ok"))) {
        const QString subUrl = textOf(field(body, "sub_url"));
        if (!subUrl.isEmpty()) {
            result.subUrl = subUrl;
            result.days = wholeNumber(field(body, "days")).value_or(0);
            return result;
        }
    }
    const Json* error = field(body, "error");
    if (error && error->is_string() && error->get<std::string>() == "device_has_account") {
        const QString text = textOf(field(body, "text")).trimmed();
        // The service's own wording is shown only when it also marks the account as deleted;
        // otherwise the fixed text tells the user to sign in, with the hint in brackets if there
        // is one.
        if (isTrue(field(body, "deleted")) && !text.isEmpty()) {
            result.message = text;
            return result;
        }
        const QString hint = textOf(field(body, "hint")).trimmed();
        result.message = QStringLiteral("На этом устройстве уже есть аккаунт") +
                         (hint.isEmpty() ? QString() : QStringLiteral(" (") + hint + QStringLiteral(")")) +
                         QStringLiteral(". Войдите в него ссылкой из бота или личного кабинета.");
        return result;
    }
    if (status == 429) {
        const Json* detail = field(body, "detail");
        result.message = detail ? textOf(detail) : QStringLiteral("Слишком много попыток — попробуйте позже");
        return result;
    }
    result.message = QStringLiteral("Не удалось создать аккаунт (код ") + QString::number(status) +
                     QStringLiteral("). Попробуйте ещё раз.");
    return result;
}

// Absent means the answer could not be used; a result with no items means there is nothing new.
// Callers need the difference, because only the latter brings a cursor.
std::optional<SyncResult> AppApi::decodeSync(int status, const std::optional<Json>& body) {
    if (status != 200 || !body || !body->is_object()) {
        return std::nullopt;
    }
    SyncResult result;
    if (const Json* items = field(body, "items"); items && items->is_array()) {
        for (const auto& item : *items) {
            if (!item.is_object()) {
                continue;
            }
            // Missing fields become empty strings, so an incomplete item is still passed on.
            result.items.append(PushItem{textOf(field(item, "id")), textOf(field(item, "title")),
                                         textOf(field(item, "body")), textOf(field(item, "action"))});
        }
    }
    result.cursor = textOf(field(body, "cursor"));
    return result;
}

// A wrong status or a body that is no object throws, while a missing "messages" array counts as an
// empty conversation. The current time comes in as a parameter, which keeps the result independent
// of the clock.
QList<SupportMsg> AppApi::decodeSupportList(int status, const std::optional<Json>& body,
                                            const QDateTime& now) {
    if (status != 200 || !body || !body->is_object()) {
        throw ApiError(QStringLiteral("support ") + QString::number(status), status);
    }
    QList<SupportMsg> messages;
    const Json* list = field(body, "messages");
    if (!list || !list->is_array()) {
        return messages;
    }
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        SupportMsg message;
        message.id = textOf(field(entry, "id"));
        const Json* dir = field(entry, "dir");
        // The direction is seen from the service: "in" is what the user sent. Any other value, or
        // none, is shown as coming from support.
        message.fromUser = dir && dir->is_string() && dir->get<std::string>() == "in";
        message.text = textOf(field(entry, "text"));
        // The service writes UTC without a zone.
        const Json* created = field(entry, "created_at");
        QDateTime at;
        if (created && created->is_string()) {
            // The added Z makes Qt read the time as UTC; without it the value would be taken as
            // local time. For a user at UTC+3, "12:00:00" thus becomes 15:00. A value that does
            // not parse falls back to now.
            at = QDateTime::fromString(QString::fromStdString(created->get<std::string>()) + QLatin1Char('Z'),
                                       Qt::ISODateWithMs);
        }
        message.createdAt = at.isValid() ? at.toLocalTime() : now;
        messages.append(message);
    }
    return messages;
}

// Strict about what identifies an entry and lenient about the rest: a pack without a numeric id or
// a term without numeric months rejects the whole answer, while other missing fields get defaults.
// Both lists may come back empty, which matters to pack() and term().
Tariffs AppApi::decodeTariffs(int status, const std::optional<Json>& body) {
    const ApiError failure(QStringLiteral("tariffs ") + QString::number(status), status);
    if (status != 200 || !body || !body->is_object()) {
        throw failure;
    }
    Tariffs tariffs;
    if (const Json* packs = field(body, "packs"); packs && packs->is_array()) {
        for (const auto& entry : *packs) {
            if (!entry.is_object()) {
                continue;
            }
            const auto id = wholeNumber(field(entry, "id"));
            if (!id) {
                throw failure;
            }
            TariffPack pack;
            pack.id = *id;
            pack.devices = wholeNumber(field(entry, "devices")).value_or(1);
            pack.priceMonth = realNumber(field(entry, "price_month")).value_or(0);
            pack.recommended = isTrue(field(entry, "recommended"));
            tariffs.packs.append(pack);
        }
    }
    if (const Json* terms = field(body, "terms"); terms && terms->is_array()) {
        for (const auto& entry : *terms) {
            if (!entry.is_object()) {
                continue;
            }
            const auto months = wholeNumber(field(entry, "months"));
            if (!months) {
                throw failure;
            }
            tariffs.terms.append(TariffTerm{*months, wholeNumber(field(entry, "discount_pct")).value_or(0)});
        }
    }
    // Stays absent when the service names no default, and pack() then picks the first pack.
    tariffs.defaultPack = wholeNumber(field(body, "default_pack"));
    tariffs.defaultMonths = wholeNumber(field(body, "default_months")).value_or(1);
    return tariffs;
}

// Needs no existing account, so it works on a temporary object without a tunnel callback: the
// request is made directly only. That object lives in the coroutine frame and so outlasts the
// awaited call. Exceptions during the request become a message for the user instead of leaving the
// function.
QCoro::Task<RegisterResult> AppApi::registerDevice(DeviceInfo device, std::optional<QString> referralCode,
                                                   AppApiSettings settings) {
    AppApi api(anonymousUrl(settings), device, {}, settings);
    Json request{{"hwid", device.hwid.toStdString()},
                 {"hwid_hw", device.hwidHw.toStdString()},
                 {"os", device.os.toStdString()},
                 {"model", device.model.toStdString()}};
    const QString ref = referralCode.value_or(QString()).trimmed();
    if (!ref.isEmpty()) {
        request["ref"] = ref.toStdString();
    }
    try {
        const Answer answer =
            co_await api._call(QByteArray("POST"), QStringLiteral("/api/app/register"), false, request);
        co_return decodeRegister(answer.status, answer.body);
    } catch (const std::exception&) {
        RegisterResult result;
        result.message = QStringLiteral("Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.");
        co_return result;
    }
}

// Works with or without an account: with a token the request is authorised, without one the "_"
// placeholder fills the URL and the bearer header is left out.
QCoro::Task<std::optional<SyncResult>> AppApi::sync(PushConfig config, QString cursor,
                                                    AppApiSettings settings) {
    DeviceInfo device;
    device.hwid = config.hwid;
    device.os = config.os;
    device.model = config.model;
    AppApi api(config.base + QStringLiteral("/sub/") + config.token.value_or(QStringLiteral("_")), device, {},
               settings);
    // Made an array explicitly, since a default JSON value is null and an empty list would
    // otherwise be sent as null instead of [].
    Json cats = Json::array();
    for (const auto& category : config.catsOff) {
        cats.push_back(category.toStdString());
    }
    const Json request{{"hwid", config.hwid.toStdString()},
                       {"os", config.os.toStdString()},
                       {"model", config.model.toStdString()},
                       {"version", config.version.toStdString()},
                       {"platform", "windows"},
                       {"notif", true},
                       {"cats_off", cats},
                       {"cursor", cursor.toStdString()}};
    try {
        const Answer answer = co_await api._call(QByteArray("POST"), QStringLiteral("/api/app/sync"),
                                                 config.token.has_value(), request);
        co_return decodeSync(answer.status, answer.body);
    } catch (const std::exception& error) {
        log.w(QStringLiteral("push"), QStringLiteral("sync: ") + errorTypeName(error));
        co_return std::nullopt;
    }
}

// The answer is ignored and exceptions from the request are swallowed, so a failed notice never
// disturbs whoever opened the notification.
QCoro::Task<void> AppApi::pushOpened(QString pushId, DeviceInfo device, AppApiSettings settings) {
    AppApi api(anonymousUrl(settings), device, {}, settings);
    try {
        const Json request{{"id", pushId.toStdString()}, {"hwid", device.hwid.toStdString()}};
        co_await api._call(QByteArray("POST"), QStringLiteral("/api/app/push/opened"), false, request);
    } catch (const std::exception&) {
    }
}

// Both kinds of failure reach the caller: transport errors from _call and ApiError from the
// decoder.
QCoro::Task<QList<SupportMsg>> AppApi::supportList() {
    const Answer answer = co_await _call(QByteArray("GET"), QStringLiteral("/api/app/support"));
    co_return decodeSupportList(answer.status, answer.body, QDateTime::currentDateTime());
}

// False means the service answered with something other than 200. A transport failure is thrown
// instead, so callers must handle both.
QCoro::Task<bool> AppApi::supportSend(QString text) {
    const QString device = _device.os + QStringLiteral(" · ") + _device.model +
                           QStringLiteral(" · Torrelin ") + _settings.appVersion;
    const Json request{{"text", text.toStdString()}, {"device", device.toStdString()}};
    const Answer answer =
        co_await _call(QByteArray("POST"), QStringLiteral("/api/app/support"), true, request);
    co_return answer.status == 200;
}

// Absent covers every failure alike. A present result may still hold empty strings if the service
// left the fields out.
QCoro::Task<std::optional<Referral>> AppApi::referral() {
    try {
        const Answer answer = co_await _call(QByteArray("GET"), QStringLiteral("/api/app/referral"));
        if (answer.status == 200 && answer.body && answer.body->is_object()) {
            co_return Referral{textOf(field(answer.body, "code")), textOf(field(answer.body, "link"))};
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// Returns one of three fixed words: "deleted" when the service confirms it with a JSON true,
// "scheduled" for any other 200 answer with an object, and "error" for everything else, including
// a lost connection.
QCoro::Task<QString> AppApi::deleteAccount() {
    try {
        const Answer answer = co_await _call(QByteArray("POST"), QStringLiteral("/api/app/account/delete"));
        if (answer.status == 200 && answer.body && answer.body->is_object()) {
            co_return isTrue(field(answer.body, "deleted")) ? QStringLiteral("deleted")
                                                            : QStringLiteral("scheduled");
        }
    } catch (const std::exception&) {
    }
    co_return QStringLiteral("error");
}

// Never lets a standard exception out: a failure is logged by its type and reported as false.
QCoro::Task<bool> AppApi::report(Json fields) {
    try {
        const Answer answer =
            co_await _call(QByteArray("POST"), QStringLiteral("/api/app/report"), true, std::move(fields));
        co_return answer.status == 200;
    } catch (const std::exception& error) {
        log.w(QStringLiteral("report"), QStringLiteral("не отправлен: ") + errorTypeName(error));
        co_return false;
    }
}

// Best effort; neither the status nor a failure is reported to the caller.
QCoro::Task<void> AppApi::connected() {
    try {
        co_await _call(QByteArray("POST"), QStringLiteral("/api/app/connected"));
    } catch (const std::exception&) {
    }
}

// The login comes first because the price list is requested with the session cookie and without
// the bearer token. Errors from either step are thrown.
QCoro::Task<Tariffs> AppApi::tariffs() {
    co_await _login();
    const Answer answer =
        co_await _call(QByteArray("GET"), QStringLiteral("/api/cabinet/tariffs"), false, std::nullopt, true);
    co_return decodeTariffs(answer.status, answer.body);
}

// Returns the address of the payment page. A 200 without one is an error too, so the ApiError
// thrown below can carry status 200; its text is the service's "detail" when given, ready to be
// shown to the user.
QCoro::Task<QString> AppApi::renew(qint64 planId, qint64 months) {
    co_await _login();
    const Json request{{"plan_id", planId}, {"period_months", months}};
    const Answer answer = co_await _call(
        QByteArray("POST"), QStringLiteral("/api/cabinet/subscription/renew"), false, request, true);
    if (answer.status == 200) {
        const QString url = textOf(field(answer.body, "payment_url"));
        if (!url.isEmpty()) {
            co_return url;
        }
    }
    const QString detail = textOf(field(answer.body, "detail"));
    throw ApiError(detail.isEmpty() ? QStringLiteral("Не удалось создать счёт (код ") +
                                          QString::number(answer.status) + QLatin1Char(')')
                                    : detail,
                   answer.status);
}

// Reads the first entry of the history, so it relies on the order in which the service lists
// payments. Absent stands for an unusable answer as well as for an empty history, while a failed
// login or connection throws.
QCoro::Task<std::optional<QString>> AppApi::lastPaymentStatus() {
    co_await _login();
    const Answer answer = co_await _call(QByteArray("GET"), QStringLiteral("/api/cabinet/payments/history"),
                                         false, std::nullopt, true);
    if (answer.status == 200 && answer.body && answer.body->is_array() && !answer.body->empty() &&
        answer.body->front().is_object()) {
        co_return textOf(field(answer.body->front(), "status"));
    }
    co_return std::nullopt;
}

qint64 Tariffs::price(const TariffPack& pack, const TariffTerm& term) {
    // The clamps keep odd input from the service harmless to the arithmetic: the largest product
    // is 1e11 * 1200 * 100 = 1.2e16, well within 64 bits, and a discount above 100 percent gives
    // zero, not a negative price.
    const qint64 months = std::clamp<qint64>(term.months, 0, 1200);
    const qint64 keep = 100 - std::clamp<qint64>(term.discountPct, 0, 100);
    // Divides once at the end, by 100 for the hundredths and 100 for the percent, so rounding
    // happens a single time. A pack at 199 for 3 months with 10 percent off gives 19900 * 3 * 90 =
    // 5373000, which becomes 537 roubles.
    return divideRounded(hundredths(pack.priceMonth) * months * keep, qint64{100} * 100);
}

// Whole roubles for display, with halves going up: 149.5 gives 14950 hundredths and then 150.
qint64 Tariffs::monthly(double priceMonth) {
    return divideRounded(hundredths(priceMonth), 100);
}

// Falls back to the first pack when the id is absent or unknown. The list must not be empty, and
// the reference is valid only as long as packs is not changed.
const TariffPack& Tariffs::pack(std::optional<qint64> id) const {
    for (const TariffPack& p : packs) {
        if (id && p.id == *id) {
            return p;
        }
    }
    return packs.first();
}

// The same fallback and the same preconditions as pack(), applied to terms.
const TariffTerm& Tariffs::term(std::optional<qint64> months) const {
    for (const TariffTerm& t : terms) {
        if (months && t.months == *months) {
            return t;
        }
    }
    return terms.first();
}

} // namespace torrelin
