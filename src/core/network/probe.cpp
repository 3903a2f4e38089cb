/*
 * Measures the network through short HTTP exchanges and one TCP connect, each under a limit, and
 * reports failures as values. `get` is the basic exchange: `firstOk` races several of them,
 * `checkNetwork` joins such a race with a domestic request and the portal probes into one verdict,
 * and `via204` sends it through a proxy port. Portal, public address and speed requests build
 * their own client because they need the body, its size or other options. The only state kept
 * between calls is the pair of network managers that `get` reuses. Tasks start when they are
 * created, so several made before the first await run side by side.
 */
#include "core/network/probe.h"

#include "core/base/async.h"
#include "core/base/errortext.h"
#include "core/base/http.h"
#include "core/base/log.h"

#include <QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <typeinfo>

namespace torrelin {

using namespace std::chrono_literals;

namespace {

// A value that arrives once, and the one coroutine waiting for it. Single-threaded.
template <typename T> class Arrival {
public:
    // The first value wins and later ones are dropped. With nobody waiting yet the value is just
    // stored, and a later `co_await` finds it without suspending.
    void set(T value) {
        if (_value) {
            return;
        }
        _value = std::move(value);
        // The handle is taken out of the field before it is scheduled, so the waiter cannot be
        // resumed twice.
        if (auto waiter = std::exchange(_waiter, {})) {
            // From the event loop, so the winner's own frame is never below the waiter's code.
            detail::resumeLater(waiter);
        }
    }
    bool has() const { return _value.has_value(); }

    // There is one slot for a waiter: a second coroutine awaiting before the value arrives would
    // replace the first handle, and the first would never resume. The awaiter points back at this
    // object, which therefore has to outlive the wait.
    auto operator co_await() {
        struct Awaiter {
            Arrival* self;
            bool await_ready() const noexcept { return self->_value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { self->_waiter = handle; }
            T await_resume() { return *self->_value; }
        };
        return Awaiter{this};
    }

private:
    std::optional<T> _value;
    std::coroutine_handle<> _waiter;
};

// Redirects stay off so that callers see the 3xx answer itself: the portal check reads its target,
// and a probe expecting 204 cannot be satisfied by some other page. `_download` turns them back
// on.
HttpOptions baseOptions(const ProbeSettings& s, std::chrono::milliseconds limit,
                        std::optional<quint16> proxyPort) {
    HttpOptions options(limit);
    options.proxyPort = proxyPort;
    options.connectTimeout = limit;
    options.followRedirects = false;
    options.userAgent = s.userAgent;
    options.caCertificates = s.caCertificates;
    return options;
}

// An exception of any other type than `HttpError` counts as an ordinary failure, not a time-out.
bool isTimeout(const std::exception& error) {
    const auto* http = dynamic_cast<const HttpError*>(&error);
    return http && http->kind() == HttpErrorKind::timeout;
}

QString hostOf(const QString& url) {
    return QUrl(url).host();
}

QString label(const QString& url) {
    return url.contains(QLatin1String("msft")) ? QStringLiteral("msft") : QStringLiteral("g204");
}

} // namespace

// A failed probe without an error text did get a response, only with an unwanted status, so the
// status is shown: a 200 after 40 ms where 204 was expected reads "HTTP 200 за 40 мс".
QString HttpProbe::text() const {
    if (!ok && !error.isEmpty()) {
        return error + QStringLiteral(" (") + QString::number(ms) + QStringLiteral(" мс)");
    }
    return QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(" за ") + QString::number(ms) +
           QStringLiteral(" мс");
}

QString name(NetStatus value) {
    switch (value) {
    case NetStatus::normal:
        return QStringLiteral("normal");
    case NetStatus::jammed:
        return QStringLiteral("jammed");
    case NetStatus::offline:
        return QStringLiteral("offline");
    case NetStatus::captive:
        return QStringLiteral("captive");
    }
    // Reached only by a value outside the enumerators; with no `default` branch the compiler can
    // still warn when a new status is not handled.
    return {};
}

QString name(PortalProbe value) {
    switch (value) {
    case PortalProbe::internet:
        return QStringLiteral("internet");
    case PortalProbe::portal:
        return QStringLiteral("portal");
    case PortalProbe::silent:
        return QStringLiteral("silent");
    }
    return {};
}

// Fills in the endpoints and the user agent only; the limits keep their defaults and the extra
// certificates stay empty.
ProbeSettings ProbeSettings::fromBuild(const BuildSettings& build) {
    ProbeSettings s;
    s.portalUrls = build.portalUrls;
    s.foreign204 = build.foreign204;
    s.domesticUrl = build.domesticUrl;
    s.publicIpUrl = build.publicIpUrl;
    s.speedUrls = build.speedUrls;
    s.userAgent = build.userAgent;
    return s;
}

Probe::Probe(ProbeSettings settings) : _settings(std::move(settings)) {}

// The namespace qualifier matters: an unqualified call would find this member again and recurse
// without end.
QString Probe::describeError(const std::exception& error) {
    return torrelin::describeError(error);
}

// The URL is taken by value because the coroutine goes on after the caller's expression has ended.
// Failures are caught and put into the result, so callers test `ok` instead of handling
// exceptions.
QCoro::Task<HttpProbe> Probe::get(QString url, std::chrono::milliseconds timeout, std::optional<int> expect,
                                  std::optional<quint16> proxyPort) const {
    QElapsedTimer watch;
    watch.start();
    HttpClient client(baseOptions(_settings, timeout, proxyPort), _manager(proxyPort));
    HttpProbe result;
    try {
        // The body is drained and dropped: only the status matters.
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        const HttpResponse response = co_await client.get(QUrl(url), [](const QByteArray&) { return true; });
        result.status = response.status;
        // With an expected status only an exact match is ok. Without one, any answer below 500
        // proves the host was reached, so 302 or 404 passes and 503 does not.
        result.ok = expect ? response.status == *expect : response.status < 500;
    } catch (const std::exception& error) {
        result.error = describeError(error);
        result.timedOut = isTimeout(error);
    }
    client.close();
    result.ms = watch.elapsed();
    co_return result;
}

// Managers are created on first use. The returned pointer is shared, so replacing the proxied one
// for a new port does not destroy it under a probe that still holds it.
std::shared_ptr<QNetworkAccessManager> Probe::_manager(std::optional<quint16> proxyPort) const {
    if (!proxyPort) {
        if (!_direct) {
            _direct = makeNetworkManager();
        }
        return _direct;
    }
    // The pointer is tested before the port, since the stored port means nothing until a manager
    // has been made.
    if (!_proxied.second || _proxied.first != *proxyPort) {
        _proxied = {*proxyPort, makeNetworkManager()};
    }
    return _proxied.second;
}

QCoro::Task<HttpProbe> Probe::firstOk(std::vector<QCoro::Task<HttpProbe>> probes) {
    // With no probes nobody would ever set the winner and the wait below would never end, so an
    // empty list fails at once.
    if (probes.empty()) {
        co_return HttpProbe{false, 0, 0, QStringLiteral("нет проверок")};
    }
    // Its implicit members are no coroutines: clang-tidy 16 takes what is declared inside one for one.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    struct Race {
        Arrival<HttpProbe> winner;
        qsizetype left = 0;
    };
    // Shared with every runner, because the losers finish after this coroutine has returned and
    // still touch the counter and the winner.
    auto race = std::make_shared<Race>();
    race->left = static_cast<qsizetype>(probes.size());
    // The lambda captures nothing: parameters are copied into each runner's own coroutine frame,
    // while captures would live in the lambda object, which is gone once the race returns.
    auto runner = [](std::shared_ptr<Race> shared, QCoro::Task<HttpProbe> probe) -> QCoro::Task<void> {
        const HttpProbe result = co_await std::move(probe);
        --shared->left;
        // A failure is published only when it is the last result. With three probes ending as
        // fail, fail, ok, `left` goes 2, 1, 0 and the third wins; if the second were ok it would
        // win at `left` 1, and the third's call to `set` would change nothing.
        if (result.ok || shared->left == 0) {
            shared->winner.set(result);
        }
    };
    for (auto& probe : probes) {
        // Not awaited on purpose: a finished race ignores the rest, which still end on their own.
        launch(runner(race, std::move(probe)), QStringLiteral("проверка"));
    }
    co_return co_await race->winner;
}

// Decides from the answer alone whether a check URL reached the internet, met a sign-in page or
// told nothing. Anything ambiguous is `silent`, so only positive signs count as a portal.
PortalProbe Probe::classifyPortalProbe(const QString& url, int status, const std::optional<QString>& location,
                                       const QString& body) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || status <= 0) {
        return PortalProbe::silent;
    }
    // A redirect means a portal only when it leads to another host or its target cannot be parsed.
    // A relative "/login" resolves to the probed host itself and stays `silent`, as does a
    // redirect with no target.
    if (status >= 300 && status <= 399) {
        const QString target = location.value_or(QString()).trimmed();
        if (!target.isEmpty()) {
            const QUrl relative(target, QUrl::StrictMode);
            if (!relative.isValid()) {
                return PortalProbe::portal;
            }
            const QString host = parsed.resolved(relative).host();
            if (!host.isEmpty() && host.compare(parsed.host(), Qt::CaseInsensitive) != 0) {
                return PortalProbe::portal;
            }
        }
        return PortalProbe::silent;
    }
    // 511 is the standard status "Network Authentication Required", sent by networks that want a
    // sign-in.
    if (status == 511) {
        return PortalProbe::portal;
    }
    const QString text = body.trimmed();
    // Two kinds of check URL exist: this one must return a fixed text with 200, the others an
    // empty 204. In both cases a 200 with some other text is a page put in the way, and an empty
    // 200 proves nothing.
    if (parsed.path().endsWith(QLatin1String("connecttest.txt"))) {
        if (status == 200 && text == QLatin1String("Microsoft Connect Test")) {
            return PortalProbe::internet;
        }
        if (status == 200 && !text.isEmpty()) {
            return PortalProbe::portal;
        }
    } else {
        if (status == 204) {
            return PortalProbe::internet;
        }
        if (status == 200 && !text.isEmpty()) {
            return PortalProbe::portal;
        }
    }
    return PortalProbe::silent;
}

// Returns the verdict together with a short label for the log line. On an exception the status
// stays 0, which the classifier reads as `silent`.
QCoro::Task<std::pair<PortalProbe, QString>> Probe::portalProbe(QString url) const {
    const auto limit = _settings.portalLimit;
    HttpOptions options = baseOptions(_settings, limit, std::nullopt);
    // Asks caches on the way not to answer from a stored copy, which would say nothing about the
    // network now.
    options.headers = {{QStringLiteral("cache-control"), QStringLiteral("no-cache")}};
    // A login page that sends its headers and then stalls is still classified by them.
    options.answerOnTimeout = true;
    HttpClient client(options);
    int status = 0;
    std::optional<QString> location;
    QString error;
    QByteArray collected;
    try {
        // A login page can be endless; about 4 KB tells enough.
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        const HttpResponse response = co_await client.get(QUrl(url), [&collected](const QByteArray& chunk) {
            collected += chunk;
            // The chunk is added before the size is tested, so the text can run past 4095 bytes:
            // after chunks of 4000 and 1000 bytes it holds 5000 and reading stops.
            return collected.size() <= 4095;
        });
        status = response.status;
        location = response.header(QStringLiteral("location"));
    } catch (const std::exception& e) {
        error = describeError(e);
    }
    client.close();

    const QString body = QString::fromUtf8(collected);
    const PortalProbe kind = classifyPortalProbe(url, status, location, body);
    QString text = label(url);
    switch (kind) {
    case PortalProbe::internet:
        text += QStringLiteral(" ok");
        break;
    case PortalProbe::portal: {
        text += QStringLiteral(" ПОРТАЛ (HTTP ") + QString::number(status);
        if (location) {
            const QUrl target(location->trimmed(), QUrl::StrictMode);
            // Only the host of the redirect goes into the label, resolved the same way as in the
            // classifier; an unreadable target shows as "?".
            const QString host = target.isValid() ? QUrl(url).resolved(target).host() : QString();
            text += QStringLiteral(" → ") + (host.isEmpty() ? QStringLiteral("?") : host);
        }
        text += QLatin1Char(')');
        break;
    }
    case PortalProbe::silent:
        // The most telling fact comes first: a received status, then the error text, then plain
        // "no answer".
        text += QLatin1Char(' ') + (status > 0         ? QStringLiteral("HTTP ") + QString::number(status)
                                    : !error.isEmpty() ? error
                                                       : QStringLiteral("нет ответа"));
        break;
    }
    co_return std::make_pair(kind, text);
}

// Tells a working network from a jammed, captive or dead one. A first round asks foreign, domestic
// and portal URLs together; a second, with a longer limit, repeats only what failed, and only if
// foreign hosts stayed silent.
QCoro::Task<NetCheck> Probe::checkNetwork(bool quiet, bool retry) const {
    const ProbeSettings s = _settings;
    QElapsedTimer watch;
    watch.start();
    std::optional<qint64> firstSuccess;
    // Passes a probe through and remembers when the first ok result came. It is a coroutine that
    // refers to locals of this function, so each task made with it has to be awaited before the
    // function returns.
    auto noted = [&firstSuccess, &watch](QCoro::Task<HttpProbe> probe) -> QCoro::Task<HttpProbe> {
        HttpProbe result = co_await std::move(probe);
        if (result.ok && !firstSuccess) {
            firstSuccess = watch.elapsed();
        }
        co_return result;
    };
    auto foreignCheck = [this, &s](std::chrono::milliseconds limit) {
        std::vector<QCoro::Task<HttpProbe>> list;
        for (const QString& url : s.foreign204) {
            list.push_back(get(url, limit));
        }
        return firstOk(std::move(list));
    };

    // All three groups are started before the first await, so the round lasts about as long as its
    // slowest probe, not their sum, and the order of the awaits below does not matter.
    std::vector<QCoro::Task<std::pair<PortalProbe, QString>>> portals;
    for (const QString& url : s.portalUrls) {
        portals.push_back(portalProbe(url));
    }
    auto foreignTask = noted(foreignCheck(s.firstAttempt));
    auto domesticTask = noted(get(s.domesticUrl, s.firstAttempt, std::nullopt));
    HttpProbe foreign = co_await std::move(foreignTask);
    HttpProbe domestic = co_await std::move(domesticTask);

    bool portalSeen = false;
    QStringList labels;
    for (auto& portal : portals) {
        const auto [kind, text] = co_await std::move(portal);
        portalSeen = portalSeen || kind == PortalProbe::portal;
        labels.append(text);
    }

    // A sign-in page together with a failed domestic request already settles the verdict as
    // captive, so the longer second round is skipped.
    const bool second = retry && !foreign.ok && !(portalSeen && !domestic.ok);
    if (second) {
        auto foreignAgain = noted(foreignCheck(s.secondAttempt));
        std::optional<QCoro::Task<HttpProbe>> domesticAgain;
        if (!domestic.ok) {
            domesticAgain.emplace(noted(get(s.domesticUrl, s.secondAttempt, std::nullopt)));
        }
        foreign = co_await std::move(foreignAgain);
        if (domesticAgain) {
            const HttpProbe again = co_await std::move(*domesticAgain);
            // A failed repeat leaves the first domestic result in place, so the detail text keeps
            // its original reason.
            if (again.ok) {
                domestic = again;
            }
        }
    }

    NetCheck check;
    check.foreignOk = foreign.ok;
    check.portalSeen = portalSeen;
    // The order of the branches decides: foreign access outweighs a portal sighting, and a portal
    // counts only while the domestic site fails.
    if (foreign.ok) {
        check.status = NetStatus::normal;
    } else if (portalSeen && !domestic.ok) {
        check.status = NetStatus::captive;
    } else if (domestic.ok) {
        // "Jammed" needs two failed foreign rounds. With foreign hosts silent for 3 s and again
        // for 6 s while the domestic site answers, the status is `jammed`; with `retry` off the
        // same first round gives `normal`, and only `foreignOk` shows the difference.
        check.status = second ? NetStatus::jammed : NetStatus::normal;
    } else {
        check.status = NetStatus::offline;
    }
    // The time to the first ok foreign or domestic answer, not the length of the check: a domestic
    // reply after 40 ms gives about 40 even if foreign probes time out later. With no success it
    // is the whole duration.
    check.elapsed = std::chrono::milliseconds(firstSuccess.value_or(watch.elapsed()));
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    auto describe = [](const HttpProbe& probe) {
        return probe.ok ? QStringLiteral("ok ") + QString::number(probe.ms) + QStringLiteral(" мс")
                        : probe.text();
    };
    check.detail = QStringLiteral("зарубеж: ") + describe(foreign) +
                   (second ? QStringLiteral(" (2-я попытка)") : QString()) + QStringLiteral("; РФ: ") +
                   describe(domestic) + QStringLiteral("; вход в Wi-Fi: ") +
                   labels.join(QStringLiteral(", "));
    if (!quiet) {
        log.i(QStringLiteral("net"), QStringLiteral("проверка сети → ") + name(check.status) +
                                         QStringLiteral(" (") + check.detail + ')');
    }
    co_return check;
}

// Asks whether the proxy on `port` carries traffic abroad; exactly 204 is required, so a
// substituted page does not pass. After a quick failure, such as a refused connection, the second
// URL gets the full `timeout` of its own.
QCoro::Task<HttpProbe> Probe::via204(quint16 port, std::chrono::milliseconds timeout) const {
    const QStringList urls = _settings.foreign204;
    const HttpProbe first = co_await get(urls.value(0), timeout, 204, port);
    // A time-out already spent the caller's budget; another URL would only double it.
    if (!first.ok && !first.timedOut && urls.size() > 1) {
        const HttpProbe second = co_await get(urls.value(1), timeout, 204, port);
        if (second.ok) {
            co_return second;
        }
    }
    // When both URLs fail, the caller gets the first one's result and reason.
    co_return first;
}

// The foreign half of `checkNetwork`'s first round alone, without a proxy: no domestic or portal
// probes and no second attempt.
QCoro::Task<bool> Probe::foreignDirectOk() const {
    const ProbeSettings s = _settings;
    std::vector<QCoro::Task<HttpProbe>> list;
    for (const QString& url : s.foreign204) {
        list.push_back(get(url, s.firstAttempt));
    }
    const HttpProbe result = co_await firstOk(std::move(list));
    co_return result.ok;
}

QCoro::Task<std::optional<QString>> Probe::publicIp(std::optional<quint16> proxyPort) const {
    const ProbeSettings s = _settings;
    HttpClient client(baseOptions(s, s.publicIpLimit, proxyPort));
    std::optional<QString> result;
    try {
        const HttpResponse response = co_await client.get(QUrl(s.publicIpUrl));
        QStringDecoder decoder(QStringDecoder::Utf8);
        // Converting to `QString` is what runs the decoder, so it has to happen before `hasError`
        // is asked below.
        const QString text = QString(decoder.decode(response.body)).trimmed();
        // The text is accepted by shape only: status 200, valid UTF-8, not empty and at most 64
        // characters, which keeps out an error page but does not check that it is an address.
        if (response.status == 200 && !decoder.hasError() && !text.isEmpty() && text.size() <= 64) {
            result = text;
        }
    } catch (const std::exception&) {
        // Every failure is simply "unknown".
    }
    client.close();
    co_return result;
}

// Keeps the first two parts of an address: a.b.c.d becomes a.b.x.x, and a colon-separated one
// keeps two groups. Text with neither four dotted parts nor three colon groups is returned
// unchanged.
QString Probe::maskIp(const std::optional<QString>& ip) {
    if (!ip || ip->isEmpty()) {
        return QStringLiteral("—");
    }
    const QStringList dots = ip->split(QLatin1Char('.'));
    if (dots.size() == 4) {
        return dots[0] + QLatin1Char('.') + dots[1] + QStringLiteral(".x.x");
    }
    const QStringList groups = ip->split(QLatin1Char(':'));
    if (groups.size() < 3) {
        return *ip;
    }
    return groups[0] + QLatin1Char(':') + groups[1] + QStringLiteral(":…");
}

// URLs are tried one after another, so downloads never compete for the same line, and the first
// one to give a figure ends the search. Each has its own limit: two that time out at 8 s take 16
// s.
QCoro::Task<std::optional<double>> Probe::speedMbps(quint16 port) const {
    const QStringList urls = _settings.speedUrls;
    for (const QString& url : urls) {
        if (const auto rate = co_await _download(url, port)) {
            co_return rate;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<double>> Probe::_download(QString url, quint16 port) const {
    const auto limit = _settings.speedLimit;
    HttpOptions options = baseOptions(_settings, limit, port);
    // Here the file itself is wanted, so a redirect to where it is stored is followed.
    options.followRedirects = true;
    HttpClient client(options);
    const QString host = hostOf(url);
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> t0; // µs since start, when the response began
    qint64 bytes = 0;
    // Megabits per second since the first chunk, so connection set-up does not lower the figure;
    // `t0` must be set. 1,000,000 bytes in 0.5 s give 16. The span is at least 50 ms, so a burst
    // of 100,000 bytes within 1 ms also counts as 16 instead of 800.
    auto rate = [&]() -> double {
        const qint64 span = std::max<qint64>(clock.nsecsElapsed() / 1000 - *t0, 50000);
        return static_cast<double>(bytes) * 8.0 / (static_cast<double>(span) / 1e6) / 1e6;
    };
    std::optional<double> result;
    try {
        // The body is counted, never kept.
        const HttpResponse response =
            // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
            // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
            co_await client.get(QUrl(url), [&t0, &bytes, &clock](const QByteArray& chunk) {
                if (!t0) {
                    t0 = clock.nsecsElapsed() / 1000;
                }
                bytes += chunk.size();
                return true;
            });
        if (!t0) {
            t0 = clock.nsecsElapsed() / 1000;
        }
        if (response.status != 200) {
            log.w(QStringLiteral("speed"),
                  host + QStringLiteral(" → HTTP ") + QString::number(response.status));
        } else if (bytes >= 100000) {
            result = rate();
        }
    } catch (const std::exception& error) {
        if (isTimeout(error)) {
            // Running out of time is normal on a slow line, so what arrived still counts under the
            // same size rule: 3,750,000 bytes over 7.5 s give 4 Mbit/s. Other errors, even in
            // mid-download, give no figure.
            if (t0 && bytes > 99999) {
                result = rate();
            }
            log.w(QStringLiteral("speed"),
                  QStringLiteral("таймаут ") + QString::number(std::chrono::duration<double>(limit).count()) +
                      QStringLiteral(" с (") + host + QStringLiteral(" через :") + QString::number(port) +
                      QStringLiteral("), скачано ") + QString::number(bytes) + QStringLiteral(" байт"));
        } else {
            log.w(QStringLiteral("speed"), host + QStringLiteral(": ") + describeError(error));
        }
    }
    client.close();
    co_return result;
}

// Times the opening of a TCP connection, which includes looking up `host` when it is a name.
// Nothing is sent; no connection within the limit gives an empty result.
QCoro::Task<std::optional<qint64>> Probe::tcpPing(QString host, quint16 port) const {
    const auto limit = _settings.tcpLimit;
    auto socket = std::make_unique<QTcpSocket>();
    QElapsedTimer watch;
    watch.start();
    socket->connectToHost(host, port);
    const bool connected = co_await qCoro(socket.get()).waitForConnected(static_cast<int>(limit.count()));
    // Read before the socket is dropped, so closing is not part of the time.
    const qint64 ms = watch.elapsed();
    socket->abort();
    co_return connected ? std::optional<qint64>(ms) : std::nullopt;
}

} // namespace torrelin
