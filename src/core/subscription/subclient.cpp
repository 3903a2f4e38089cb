/*
 * Turns what a user types or pastes at sign-in into a subscription address, then downloads that
 * address and returns the parsed subscription with the data to cache. parseLoginInput yields
 * either an address or a short code; a code must go through resolveCode first, and the address
 * that comes back is what fetch takes. Both network calls get a fresh HttpClient from _client, do
 * their work inside one try block, turn failures into a SubError, close the client and only then
 * throw. The device data and the settings are the shared state, and the calls only read them.
 */
#include "core/subscription/subclient.h"

#include "core/base/cappedbody.h"
#include "core/base/errortext.h"
#include "core/base/http.h"
#include "core/base/log.h"
#include "core/base/text.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <typeinfo>

namespace torrelin {

namespace {

// Shared by notFound and badResponse, so the user reads the same advice for both; the technical
// message in the log is what tells them apart.
const QString kNotFoundText = QStringLiteral("Не нашли такой ключ. Проверьте ссылку или код из бота.");

// What follows "подписка: " or "код: " when an exchange failed.
QString failureText(const HttpError& error) {
    // Socket and protocol messages stand on their own, while TLS ones get a prefix. `other` leaves
    // the switch and is described by the exception's type name alone.
    switch (error.kind()) {
    case HttpErrorKind::timeout:
        return QStringLiteral("таймаут");
    case HttpErrorKind::socket:
    case HttpErrorKind::protocol:
        return error.message();
    case HttpErrorKind::tls:
        return QStringLiteral("TLS ") + error.message();
    case HttpErrorKind::other:
        break;
    }
    return exceptionTypeName(error);
}

// The warning a failed fetch leaves in the log; the time-out names the stage limit in force.
QString failureLogLine(const HttpError& error, const QString& route, std::chrono::milliseconds stage) {
    switch (error.kind()) {
    case HttpErrorKind::timeout:
        // The cast drops fractions of a second: a stage of 20000 ms prints as "(20 с)", and one of
        // 1500 ms as "(1 с)".
        return QStringLiteral("таймаут ") + route + QStringLiteral(" (") +
               QString::number(std::chrono::duration_cast<std::chrono::seconds>(stage).count()) +
               QStringLiteral(" с)");
    case HttpErrorKind::socket:
        return QStringLiteral("сеть ") + route + QStringLiteral(": ") + error.message();
    case HttpErrorKind::tls:
        return QStringLiteral("TLS ") + route + QStringLiteral(": ") + error.message();
    case HttpErrorKind::protocol:
        return QStringLiteral("HTTP ") + route + QStringLiteral(": ") + error.message();
    case HttpErrorKind::other:
        break;
    }
    return QStringLiteral("неожиданная ошибка ") + route + QStringLiteral(": ") + exceptionTypeName(error);
}

} // namespace

// The words end up in SubError::text() and so in what(). With no default branch a compiler can
// warn about a kind that was added but not named here; a value outside the enum gives an empty
// string.
QString name(SubErrorKind value) {
    switch (value) {
    case SubErrorKind::network:
        return QStringLiteral("network");
    case SubErrorKind::notFound:
        return QStringLiteral("notFound");
    case SubErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case SubErrorKind::keyReset:
        return QStringLiteral("keyReset");
    }
    return {};
}

// `_what` is built by text(), which reads `_kind` and `_message`. Members are initialised in
// declaration order, so `_what` must stay declared after those two. Storing the bytes keeps the
// pointer returned by what() valid for as long as the error lives.
SubError::SubError(SubErrorKind kind, QString message, std::optional<QString> bot)
    : _kind(kind), _message(std::move(message)), _bot(std::move(bot)), _what(text().toUtf8()) {}

QString SubError::text() const {
    return QStringLiteral("SubError(") + name(_kind) + QStringLiteral(": ") + _message + QLatin1Char(')');
}

QString SubError::userMessage() const {
    switch (_kind) {
    case SubErrorKind::network:
        return QStringLiteral("Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.");
    case SubErrorKind::keyReset: {
        QString text = QStringLiteral("Эта ссылка больше не работает — ключ сменили. Возьмите новую в боте");
        // The bot name can be present yet empty, because fetch passes an empty string when the
        // answer named none. With "abc" the text ends in "в боте @abc.", without a name in "в
        // боте."
        if (_bot && !_bot->isEmpty()) {
            text += QStringLiteral(" @") + *_bot;
        }
        return text + QLatin1Char('.');
    }
    case SubErrorKind::notFound:
    case SubErrorKind::badResponse:
        return kNotFoundText;
    }
    return kNotFoundText;
}

SubClientSettings SubClientSettings::fromBuild(const BuildSettings& build) {
    SubClientSettings s;
    // The closing slash is needed: resolveCode appends the code straight to this string and also
    // resolves relative redirects against it.
    s.codeBase = QStringLiteral("https://") + build.siteHost + QStringLiteral("/k/");
    return s;
}

SubscriptionClient::SubscriptionClient(DeviceInfo device, SubClientSettings settings)
    : _device(std::move(device)), _settings(std::move(settings)) {}

// Names are lower case, as joinedHeaders writes them. A header that the parser starts to read has
// to be added here too, or it will be missing from the cached copy. The list is built once, and
// callers get a reference that stays valid.
const QStringList& SubscriptionClient::keptHeaders() {
    static const QStringList names{
        QStringLiteral("profile-title"),
        QStringLiteral("subscription-userinfo"),
        QStringLiteral("support-url"),
        QStringLiteral("announce"),
        QStringLiteral("profile-update-interval"),
        QStringLiteral("x-tq-status"),
        QStringLiteral("x-tq-plan"),
        QStringLiteral("x-tq-quota"),
        QStringLiteral("x-tq-bot"),
        QStringLiteral("x-tq-hint"),
    };
    return names;
}

// Every request of this class is configured here, so a limit or header changed in this method
// affects both resolveCode and fetch. With the default settings the total passed to HttpOptions is
// 60 s for a fetch (3 × 20 s) and 45 s for a code (3 × 15 s).
std::unique_ptr<HttpClient> SubscriptionClient::_client(std::optional<quint16> proxyPort,
                                                        std::chrono::milliseconds stage, bool followRedirects,
                                                        const HeaderList& extraHeaders,
                                                        bool answerOnTimeout) const {
    // Opening the request, sending it and collecting the body each have the stage limit.
    HttpOptions options(stage * 3);
    options.proxyPort = proxyPort;
    options.connectTimeout = _settings.connectLimit;
    options.stageTimeout = stage;
    options.bodyTimeout = stage;
    options.followRedirects = followRedirects;
    options.answerOnTimeout = answerOnTimeout;
    options.userAgent = _device.userAgent;
    // The user agent travels as the client's own setting; the rest in the device's order.
    for (const auto& header : _device.headers()) {
        // Compared without regard to case, as header names are; otherwise the agent would be set
        // both here and in `userAgent`.
        if (header.first.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) != 0) {
            options.headers.append(header);
        }
    }
    options.headers += extraHeaders;
    options.caCertificates = _settings.caCertificates;
    return std::make_unique<HttpClient>(std::move(options));
}

// Works from the most specific form to the least: an import link, then a short code, then an
// address containing "/sub/". An empty result means that the input is none of these. No network is
// used, and resolveCode relies on the same rules to check a redirect target.
std::optional<LoginTarget> SubscriptionClient::parseLoginInput(const QString& input) {
    // Blanks are every Unicode space and the BOM: pasted text often carries a non-breaking one.
    static const QRegularExpression edges(QStringLiteral("^[") + blankClass() + QStringLiteral("\"'<«]+|[") +
                                          blankClass() + QStringLiteral("\"'>»]+$"));
    QString text = trimBlanks(input);
    // One pass strips both ends, with blanks, quotes and brackets in whatever mix they come: «
    // "abc123" » becomes abc123.
    text.remove(edges);
    if (text.isEmpty()) {
        return std::nullopt;
    }

    if (text.toLower().startsWith(QLatin1String("torrelin://"))) {
        const QUrl link(text, QUrl::TolerantMode);
        if (link.host().toLower() != QLatin1String("import")) {
            return std::nullopt;
        }
        auto value = queryValue(link, QStringLiteral("url"));
        // `code` is looked at only when `url` is absent. A `url` that is there but blank makes the
        // whole link unusable, even beside a good code.
        if (!value) {
            value = queryValue(link, QStringLiteral("code"));
        }
        const QString inner = trimBlanks(value.value_or(QString()));
        if (inner.isEmpty()) {
            return std::nullopt;
        }
        // The value passes through the same rules again, so an import link may carry a full
        // address as well as a short code.
        return parseLoginInput(inner);
    }

    // Text without "/sub/" cannot be an address, so it is either a code or nothing.
    if (!text.contains(QLatin1String("/sub/"))) {
        // The character after the code must be "/", "?", "#" or the end. A run of 13 letters
        // therefore fails as a whole instead of being cut to its first 12.
        static const QRegularExpression shortLink(QStringLiteral("/k/([A-Za-z0-9]{6,12})(?:[/?#]|$)"));
        static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9]{6,12}$"));
        if (const auto match = shortLink.match(text); match.hasMatch()) {
            return LoginTarget{std::nullopt, match.captured(1).toUpper()};
        }
        // Codes are given in upper case, so "abc123" and "ABC123" produce equal targets.
        if (bare.match(text).hasMatch()) {
            return LoginTarget{std::nullopt, text.toUpper()};
        }
        return std::nullopt;
    }

    static const QRegularExpression linkInText(QStringLiteral("[^") + blankClass() +
                                               QStringLiteral("\"'<>«»()]*/sub/[^") + blankClass() +
                                               QStringLiteral("\"'<>«»()]*"));
    static const QRegularExpression scheme(QStringLiteral("https?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Takes the address out of a pasted sentence: the match stretches both ways from "/sub/" until
    // a blank, quote or bracket.
    if (const auto match = linkInText.match(text); match.hasMatch()) {
        text = match.captured(0);
    }
    if (const auto at = text.indexOf(scheme); at > 0) {
        text = text.mid(at);
    }
    // QUrl would read a bare "host/sub/abc" as a relative path with no host, so a scheme is added
    // before parsing.
    if (!text.contains(QLatin1String("://"))) {
        text = QStringLiteral("https://") + text;
    }
    // Read the way an address bar reads it: stray characters in the query, which is dropped
    // anyway, must not void the link.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    QString path = url.path(QUrl::FullyEncoded);
    // Slashes go before the search below. A bare "/sub/" with no key shrinks to "/sub", is no
    // longer found and is refused.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype sub = path.indexOf(QLatin1String("/sub/"));
    if (sub < 0 || path.size() <= sub + 5) {
        return std::nullopt;
    }
    const QString schemeName = url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme().toLower();
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']'); // an IPv6 literal keeps its brackets
    }
    // Rebuilt from scheme, host, explicit port and path, which leaves out user info, query and
    // fragment. Links that differ in those parts alone give the same target.
    QString rebuilt = schemeName + QStringLiteral("://") + host;
    if (url.port() != -1) {
        rebuilt += QLatin1Char(':') + QString::number(url.port());
    }
    return LoginTarget{rebuilt + path, std::nullopt};
}

QCoro::Task<QString> SubscriptionClient::resolveCode(QString code) const {
    const QString base = _settings.codeBase;
    // Redirects are not followed, because the Location header is the answer wanted here. No proxy
    // port is passed either, so this request does not use the tunnel.
    auto client = _client(std::nullopt, _settings.codeStage, false, {}, true);
    std::optional<SubError> failure;
    QString result;
    try {
        // Encoding keeps a "/" or "?" inside the code from changing the path of the request.
        const QUrl target(base + QString::fromLatin1(QUrl::toPercentEncoding(code)));
        // Only the status and the location matter: the body is drained within the stage limit,
        // and a body that never ends does not undo the answer.
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        const HttpResponse response = co_await client->get(target, [](const QByteArray&) { return false; });
        const auto location = response.header(QStringLiteral("location")).value_or(QString()).trimmed();
        // Server errors count as a network failure, so the user is told to try again and not that
        // the key is wrong. Other statuses without a usable redirect, 200 included, end as
        // notFound below.
        if (response.status > 499) {
            throw SubError(SubErrorKind::network,
                           QStringLiteral("код: HTTP ") + QString::number(response.status));
        }
        if (response.status >= 300 && response.status <= 399 && !location.isEmpty()) {
            // The Location may be relative: "/sub/abc" is completed with the scheme and host of
            // the code base.
            const QString resolved = QUrl(base).resolved(QUrl(location)).toString();
            const auto parsed = parseLoginInput(resolved);
            // A redirect to another short code parses, but has no `url`, and is refused like any
            // other odd target.
            if (!parsed || !parsed->url) {
                throw SubError(SubErrorKind::notFound, QStringLiteral("код: странный адрес перехода"));
            }
            result = *parsed->url;
        } else {
            throw SubError(SubErrorKind::notFound,
                           QStringLiteral("код: HTTP ") + QString::number(response.status));
        }
    } catch (const SubError& error) {
        failure = error;
    } catch (const HttpError& error) {
        failure = SubError(SubErrorKind::network, QStringLiteral("код: ") + failureText(error));
    } catch (const std::exception& error) {
        failure = SubError(SubErrorKind::network, QStringLiteral("код: ") + exceptionTypeName(error));
    }
    // Reached on success and on failure alike, since the handlers above store the error and do not
    // throw. A throw inside one of them would skip this close.
    client->close();
    if (failure) {
        throw *failure;
    }
    co_return result;
}

namespace {

// Every response header once, names lower-case, repeated headers joined with ", ".
HeaderList joinedHeaders(const HeaderList& received) {
    HeaderList out;
    for (const auto& [key, value] : received) {
        const QString name = key.toLower();
        // A header keeps the place of its first appearance: "Announce: a" followed later by
        // "announce: b" becomes a single entry "announce" with "a, b".
        auto it =
            std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == name; });
        if (it == out.end()) {
            out.append({name, value});
        } else {
            it->second += QStringLiteral(", ") + value;
        }
    }
    return out;
}

// `bot` is written only when the answer is true, and is then empty if the body names none. A body
// that is not JSON is an ordinary "no", not an error.
bool isKeyReset(const QByteArray& body, QString& bot) {
    try {
        const Json json = Json::parse(body.constBegin(), body.constEnd());
        if (jsonString(json, "status") != QStringLiteral("key_reset")) {
            return false;
        }
        bot = jsonTextOf(json, "bot").value_or(QString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

QCoro::Task<SubFetch> SubscriptionClient::fetch(QString url, std::optional<quint16> viaProxyPort) const {
    const auto stage = _settings.fetchStage;
    // Unlike the code request, this one follows redirects and can go through the tunnel's local
    // port.
    auto client = _client(viaProxyPort, stage, true,
                          {{QStringLiteral("accept"), QStringLiteral("application/json, text/plain, */*")}});
    QElapsedTimer watch;
    watch.start();
    const QString route = viaProxyPort ? QStringLiteral("через VPN :") + QString::number(*viaProxyPort)
                                       : QStringLiteral("напрямую");
    const QString tag = QStringLiteral("sub");
    std::optional<SubError> failure;
    std::optional<SubFetch> result;
    try {
        // Streamed and cut at the cap: a huge answer never sits in memory whole.
        const auto capped = std::make_shared<CappedBody>();
        const auto reader = cappedReader(capped, _settings.bodyCap);
        HttpResponse response = co_await client->get(QUrl(url), reader);
        // Checked before the status, so an answer over the cap is a bad response whatever its
        // code, and its cut body never reaches the parser.
        if (capped->oversize) {
            throw SubError(SubErrorKind::badResponse, QStringLiteral("подписка: ответ больше ") +
                                                          QString::number(_settings.bodyCap) +
                                                          QStringLiteral(" байт"));
        }
        response.body = capped->data;
        const int status = response.status;
        QString bot;
        // Must stay ahead of the next test, which takes the remaining 410 answers as notFound.
        // Only the body distinguishes a replaced key from a missing one.
        if (status == 410 && isKeyReset(response.body, bot)) {
            throw SubError(SubErrorKind::keyReset, QStringLiteral("подписка: ключ сменён"), bot);
        }
        const QString statusText = QStringLiteral("подписка: HTTP ") + QString::number(status);
        if (status == 401 || status == 403 || status == 404 || status == 410) {
            throw SubError(SubErrorKind::notFound, statusText);
        }
        if (status > 499) {
            throw SubError(SubErrorKind::network, statusText);
        }
        // What is left here is neither a refusal nor a server error, for example 204 or 429. Only
        // a plain 200 goes on to the parser.
        if (status != 200) {
            throw SubError(SubErrorKind::badResponse, statusText);
        }

        const QString body = QString::fromUtf8(response.body);
        const HeaderList headers = joinedHeaders(response.headers);
        // Taken once, so the parsed subscription and its cached copy carry the same time.
        const QDateTime now = QDateTime::currentDateTime();
        SubData sub;
        try {
            sub = parseSubscription(body, headers, now);
        } catch (const SubFormatError& error) {
            // A web page in place of a subscription suggests a wrong address, so it is reported as
            // notFound. Other unreadable bodies remain badResponse.
            if (trimBlanks(body).startsWith(QLatin1Char('<'))) {
                throw SubError(SubErrorKind::notFound, QStringLiteral("подписка: пришла HTML-страница"));
            }
            throw SubError(SubErrorKind::badResponse, QStringLiteral("подписка: ") + error.message());
        }

        QString line = QStringLiteral("получена ") + route + QStringLiteral(" за ") +
                       QString::number(watch.elapsed()) + QStringLiteral(" мс: ") +
                       QString::number(response.body.size()) + QStringLiteral(" байт, профилей ") +
                       QString::number(sub.profiles.size()) + QStringLiteral(" (годных ") +
                       QString::number(sub.usable().size()) + QStringLiteral("), уведомлений ") +
                       QString::number(sub.notices.size());
        if (sub.notice) {
            line += QStringLiteral(", заглушка ") + name(*sub.notice);
        }
        log.i(tag, line);

        // Follows the order of keptHeaders(), not that of the answer, and skips names that the
        // answer lacks. Values are already joined, as the parser saw them.
        HeaderList kept;
        for (const QString& name : keptHeaders()) {
            if (const auto value = headerValue(headers, name)) {
                kept.append({name, *value});
            }
        }
        result = SubFetch{sub, CachedSub{body, kept, now}};
    } catch (const SubError& error) {
        log.w(tag, QStringLiteral("ошибка ") + route + QStringLiteral(" за ") +
                       QString::number(watch.elapsed()) + QStringLiteral(" мс: ") + error.message());
        failure = error;
    } catch (const HttpError& error) {
        log.w(tag, failureLogLine(error, route, stage));
        failure = SubError(SubErrorKind::network, QStringLiteral("подписка: ") + failureText(error));
    } catch (const std::exception& error) {
        // For an unforeseen exception only the type name is recorded, in the log and in the
        // message alike; its own text is left out.
        const QString type = exceptionTypeName(error);
        log.w(tag, QStringLiteral("неожиданная ошибка ") + route + QStringLiteral(": ") + type);
        failure = SubError(SubErrorKind::network, QStringLiteral("подписка: ") + type);
    }
    client->close();
    if (failure) {
        throw *failure;
    }
    // `result` is certainly set here: the try block either filled it at its end or left through a
    // handler that set `failure`.
    co_return std::move(*result);
}

} // namespace torrelin
