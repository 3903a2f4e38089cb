// Sign-in, sign-out, subscription refresh and the service's notices.

#include "core/engine/accountduty.h"

#include "core/base/log.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"
#include "core/engine/wording.h"

#include <QUrl>

namespace torrelin {

// Owns the account's link and subscription and decides what a sign-in, a sign-out or a refresh
// does to them, leaving the connection and the published state to the callbacks in Host. At
// startup the link has to be loaded before the cache, which is ignored without one. Later fetches
// replace _sub and the cache together, then ask the host to publish, apply or reset the phase. The
// free functions work only on their arguments, so the phase rules do not depend on the engine.
// After a wait a refresh checks that _url is still the link it started with.
std::optional<QString> tokenOf(const QString& url) {
    const qsizetype at = url.indexOf(QStringLiteral("/sub/"));
    if (at < 0) {
        return std::nullopt;
    }
    const QString rest = url.mid(at + 5);
    qsizetype end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = rest.indexOf(stop);
        if (i >= 0 && i < end) {
            end = i;
        }
    }
    return rest.left(end);
}

SubData keepInfo(SubData fresh, const std::optional<SubData>& old) {
    // An expiry in the fresh notice wins, and so does any answer that is not a notice. Otherwise
    // the whole old info moves over, so the remaining days and traffic stay visible behind a
    // notice.
    if (fresh.notice && !fresh.info.expire && old && old->info.expire) {
        fresh.info = old->info;
    }
    return fresh;
}

void clearError(ConnState& draft, bool& noticeError) {
    draft.errorText.reset();
    draft.errorTitle.reset();
    draft.errorKind = ErrorKind::generic;
    // The flag has to fall together with the texts: left set, it would make a later connection
    // error with a title look like a notice, and the next good refresh would erase it.
    noticeError = false;
}

void applyAccount(ConnState& draft, bool& noticeError, bool signedIn, const std::optional<SubData>& sub) {
    if (!signedIn) {
        draft.phase = VpnPhase::noAccount;
        clearError(draft, noticeError);
        return;
    }
    if (!sub || !sub->notice) {
        // Example: an error with a title and noticeError set turns into ready once the notice is
        // gone, while the same error with noticeError false stays as it is.
        if (isAccountStop(draft.phase) || draft.phase == VpnPhase::noAccount ||
            (draft.phase == VpnPhase::error && draft.errorTitle && noticeError)) {
            draft.phase = VpnPhase::ready;
            clearError(draft, noticeError);
        }
        return;
    }
    // An account phase carries only its own texts: an earlier failure's would be read as its.
    clearError(draft, noticeError);
    switch (*sub->notice) {
    case NoticeKind::deleted:
        draft.phase = VpnPhase::deleted;
        break;
    case NoticeKind::expired:
        draft.phase = VpnPhase::expired;
        break;
    case NoticeKind::freeOver:
        draft.phase = VpnPhase::freeOver;
        break;
    case NoticeKind::keyReset:
        draft.phase = VpnPhase::keyReset;
        break;
    case NoticeKind::trialUsed:
        draft.phase = VpnPhase::trialUsed;
        draft.errorText = sub->info.hint;
        break;
    case NoticeKind::limit:
        draft.phase = VpnPhase::deviceLimit;
        break;
    // Any notice not listed above is shown as an error with title and text built from the
    // service's own lines. noticeError is set after clearError has reset it.
    default: {
        const auto [title, text] = noticeErrorText(*sub->notice, sub->notices);
        draft.phase = VpnPhase::error;
        draft.errorTitle = title;
        draft.errorText = text;
        draft.errorKind = ErrorKind::generic;
        noticeError = true;
        break;
    }
    }
}

// The timing and storage are held by reference and the context by plain pointer, so all three must
// outlive this object.
AccountDuty::AccountDuty(const EngineTiming& timing, const Storage& storage, QObject* context, Host host)
    : _timing(timing), _storage(storage), _context(context), _host(std::move(host)) {}

void AccountDuty::load() {
    _url = _storage.loadSubUrl();
    if (!_url) {
        return;
    }
    log.addSecret(tokenOf(*_url));
    log.addSecret(_url);
}

// Does nothing unless load() has found a link, so a leftover cache is never shown without an
// account.
void AccountDuty::loadCache() {
    if (!_url) {
        return;
    }
    const auto cache = _storage.loadSubCache();
    if (!cache) {
        return;
    }
    try {
        _sub = parseSubscription(cache->raw, cache->headers, cache->fetchedAt);
        log.i(logtag::sub, QStringLiteral("из кэша от ") +
                               cache->fetchedAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) +
                               QStringLiteral(": годных профилей ") + QString::number(_sub->usable().size()));
    } catch (const std::exception& error) {
        // An unreadable cache costs only the cached data: the link stays, and the next successful
        // refresh fills _sub again.
        log.w(logtag::sub, QStringLiteral("кэш не читается: ") + QString::fromUtf8(error.what()));
        _sub.reset();
    }
}

void AccountDuty::applyTo(ConnState& draft, bool& noticeError) const {
    // The same order of tests as in applyAccount, so a notice is logged only when it is the one
    // that sets the phase.
    if (_url && _sub && _sub->notice) {
        log.w(logtag::sub, QStringLiteral("сервер прислал заглушку: ") + name(*_sub->notice) +
                               QStringLiteral(" (") + _sub->notices.join(QStringLiteral(" | ")) +
                               QStringLiteral(")"));
    }
    applyAccount(draft, noticeError, signedIn(), _sub);
}

void AccountDuty::startRefreshes() {
    _refreshTimer = std::make_unique<QTimer>();
    _refreshTimer->setInterval(_timing.refreshPeriod);
    // The context is the receiver, so the connection ends with it; the timer belongs to this
    // object and stops with it, which keeps the captured pointer valid.
    QObject::connect(_refreshTimer.get(), &QTimer::timeout, _context, [this] {
        launch([](AccountDuty* self) -> QCoro::Task<void> { co_await self->refresh(); }(this),
               QStringLiteral("refresh"));
    });
    _refreshTimer->start();
}

// A caller that joins a running refresh gets that run's result, and its own userInitiated is not
// used.
QCoro::Task<bool> AccountDuty::refresh(bool userInitiated) {
    return _refreshing.run([this, userInitiated] { return _doRefresh(userInitiated); });
}

QCoro::Task<bool> AccountDuty::_doRefresh(bool userInitiated) {
    if (!_url) {
        co_return false;
    }
    // A copy, because _url may be reset or replaced during the waits below.
    const QString link = *_url;
    if (userInitiated) {
        log.i(logtag::sub, QStringLiteral("обновление по кнопке"));
    }
    try {
        std::optional<SubFetch> result;
        std::optional<SubError> failure;
        try {
            result = co_await _host.client().fetch(link);
        } catch (const SubError& error) {
            failure = error;
        }
        if (failure && failure->kind() == SubErrorKind::keyReset) {
            // An answer about a link that is no longer ours (signed out, or a new sign-in
            // meanwhile) must not touch the account that replaced it.
            if (_url != link) {
                co_return false;
            }
            log.w(logtag::sub, QStringLiteral("ключ сменён — нужна новая ссылка (бот ") +
                                   failure->bot().value_or("?") + QStringLiteral(")"));
            if (_host.busy()) {
                co_await _host.stop(QStringLiteral("ключ сменён"));
                // The stop is awaited, and a sign-out or new sign-in may have happened meanwhile;
                // the new account must not be shown the old one's reset key.
                if (_url != link) {
                    co_return false;
                }
            }
            _host.keyReset(failure->bot());
            co_return false;
        }
        // The direct way failed, so the tunnel's local port is tried if there is one. A second
        // failure leaves the result empty and ends the refresh without touching _sub or the cache.
        if (failure && failure->kind() == SubErrorKind::network) {
            if (const auto port = _host.tunnelPort()) {
                try {
                    result = co_await _host.client().fetch(link, *port);
                } catch (const SubError&) {
                    result.reset();
                }
            }
        }
        if (!result || _url != link) {
            co_return false;
        }
        _sub = keepInfo(result->sub, _sub);
        _storage.saveSubCache(result->cache);
        // Asked after the fetch, since a connection may have started or ended while it ran.
        const bool busy = _host.busy();
        if (!_sub->notice) {
            if (busy) {
                _host.publish();
            } else {
                _host.apply();
            }
            co_return true;
        }
        // A notice ends a running connection, and the phase is then rebuilt from the account
        // instead of from what the connection left. When idle, applying the notice is enough.
        if (busy) {
            co_await _host.stop(QStringLiteral("сервер прислал заглушку"));
            _host.resetPhase();
        } else {
            _host.apply();
        }
        co_return true;
    } catch (...) {
        log.e(logtag::sub, failureText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> AccountDuty::refreshChanged() {
    const QString before = endpointSignature(_sub);
    const bool took = co_await refresh();
    // A notice, an empty server list or an unchanged signature counts as no change, so the caller
    // learns whether there is anything new to try.
    const bool changed =
        took && _sub && !_sub->notice && !_sub->usable().isEmpty() && endpointSignature(_sub) != before;
    log.i(logtag::sub, QStringLiteral("все маршруты молчали — подписку перечитали: ") +
                           (changed ? QStringLiteral("серверы сменились") : QStringLiteral("без изменений")));
    co_return changed;
}

QCoro::Task<std::optional<QString>> AccountDuty::login(QString input) {
    std::optional<QString> result;
    bool failed = false;
    try {
        result = co_await _login(input);
    } catch (...) {
        log.e(logtag::login, failureText(std::current_exception()));
        failed = true;
    }
    if (failed) {
        co_return loginUnreachableText();
    }
    co_return result;
}

// Works in two halves: up to the stop nothing of the current account changes and every failure
// returns a text; after it the new link, cache and subscription are stored. Errors other than
// SubError pass through to login().
QCoro::Task<std::optional<QString>> AccountDuty::_login(QString input) {
    const auto target = SubscriptionClient::parseLoginInput(input);
    if (!target) {
        log.w(logtag::login, QStringLiteral("ввод не похож ни на ссылку, ни на код"));
        co_return unknownKeyText();
    }
    QString url;
    std::optional<SubError> failure;
    if (target->code) {
        // The code becomes a secret before it is sent, so that later log lines cannot show it.
        log.addSecret(target->code);
        log.i(logtag::login, QStringLiteral("вход по коду из бота"));
        try {
            url = co_await _host.client().resolveCode(*target->code);
        } catch (const SubError& error) {
            failure = error;
        }
        if (failure) {
            log.w(logtag::login, QStringLiteral("код не принят: ") + failure->message());
        }
    } else {
        url = *target->url;
        const QUrl parsed(url, QUrl::TolerantMode);
        const QString host =
            parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : QStringLiteral("?");
        log.i(logtag::login, QStringLiteral("вход по ссылке (") + host + QStringLiteral(")"));
    }
    std::optional<SubFetch> fetched;
    if (!failure) {
        log.addSecret(tokenOf(url));
        try {
            fetched = co_await _host.client().fetch(url);
        } catch (const SubError& error) {
            failure = error;
        }
    }
    if (failure) {
        const QString message = failure->userMessage();
        if (failure->kind() == SubErrorKind::network) {
            co_return co_await _loginNetError(message);
        }
        co_return message;
    }
    if (fetched->sub.usable().isEmpty() && fetched->sub.notices.isEmpty()) {
        log.w(logtag::login, QStringLiteral("в подписке нет ни серверов, ни уведомлений"));
        co_return unknownKeyText();
    }
    co_await _host.stop(QStringLiteral("вход с ключом"));
    if (_url && *_url != url) {
        _host.forgetBest();
    }
    _url = url;
    _storage.saveSubUrl(url);
    _storage.saveSubCache(fetched->cache);
    _sub = fetched->sub;
    // Comes after _url and _sub are set, because the phase is derived from them.
    _host.resetPhase();
    startRefreshes();
    log.i(logtag::login, QStringLiteral("ключ принят: годных профилей ") +
                             QString::number(_sub->usable().size()) + QStringLiteral(", дней ") +
                             QString::number(_sub->info.daysLeft(_host.now())));
    co_return std::nullopt;
}

// Replaces the message only when the check finds a login page; any other status, or a check that
// throws, returns the message as given.
QCoro::Task<QString> AccountDuty::_loginNetError(QString message) {
    try {
        const NetCheck check = co_await _host.checkNetwork();
        if (check.status == NetStatus::captive) {
            co_return QStringLiteral(
                "Wi-Fi просит войти. Откройте страницу входа сети (метро, кафе, отель), пройдите "
                "её и попробуйте ещё раз.");
        }
    } catch (...) {
        // The original message stands.
    }
    co_return message;
}

QCoro::Task<void> AccountDuty::logout() {
    try {
        // The connection is stopped while the account still exists; only then are the timer, the
        // files and the fields cleared. If the stop throws, none of them is removed.
        co_await _host.stop(QStringLiteral("выход из аккаунта"));
        _refreshTimer.reset();
        _storage.remove(QStringLiteral("account.json"));
        _storage.remove(QStringLiteral("cache/sub.json"));
        _host.forgetBest();
        _url.reset();
        _sub.reset();
        log.i(logtag::app, QStringLiteral("выход из аккаунта"));
        log.clearSecrets();
        // With _url already empty the account's phase is now the signed-out one.
        _host.resetPhase();
    } catch (...) {
        log.e(logtag::app, QStringLiteral("logout: ") + failureText(std::current_exception()));
    }
}

} // namespace torrelin
