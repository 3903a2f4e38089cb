// Sign-in, sign-out, subscription refresh and the service's notices.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

#include <QUrl>

namespace torrelin {

namespace {

// Keeps the engine's account in step with the subscription service: a sign-in turns a link or code
// into a fetched subscription, a timer or a button fetches it again, and a sign-out erases it.
// These paths share _subUrl, _sub and _draft; _applySubState derives the draft's phase from the
// first two, and _publish follows once the draft is consistent. Other work can run while a
// coroutine awaits, so a refresh compares the link it began with to _subUrl before it writes. The
// sign-in, the sign-out and the refresh catch their failures, which end in the log or as a text
// for the user.
QString subUserMessage(const SubError& error) {
    return error.userMessage();
}

// A notice without an expiry keeps the account's known facts (expiry, traffic) from before.
SubData keepInfo(SubData fresh, const std::optional<SubData>& old) {
    // All of this must hold: the answer is a notice, it has no expiry, and the old data had one.
    // An answer with servers and no expiry keeps its own info, so an old end date cannot stick to
    // it. The info is replaced whole, not field by field.
    if (fresh.notice && !fresh.info.expire && old && old->info.expire) {
        fresh.info = old->info;
    }
    return fresh;
}

} // namespace

// The earliest of the three stops ends the token. For "/sub/abc?x=1#t" the rest is "abc?x=1#t":
// "/" is not found, "?" at 3 sets the end to 3, "#" at 7 is later and changes nothing, so the
// result is "abc". A link without "/sub/" gives no value, while one that ends right after it gives
// an empty string.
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

// The token is registered apart from the link because it can turn up in a log line without the
// rest of the address.
void VpnEngine::_registerSecrets() {
    if (_subUrl) {
        log.addSecret(tokenOf(*_subUrl));
        log.addSecret(_subUrl);
    }
}

void VpnEngine::_startRefreshTimer() {
    // Assigning a new timer destroys the previous one, so a repeated sign-in restarts the period
    // instead of leaving two timers running. The first refresh comes one full period later.
    _refreshTimer = std::make_unique<QTimer>();
    _refreshTimer->setInterval(_setup.timing.refreshPeriod);
    QObject::connect(_refreshTimer.get(), &QTimer::timeout, this, [this] {
        // The engine is passed as a parameter because a coroutine keeps its parameters in its own
        // frame; a capture would vanish with the temporary lambda while the refresh is still
        // suspended.
        launch([](VpnEngine* self) -> QCoro::Task<void> { co_await self->_refresh(); }(this),
               QStringLiteral("refresh"));
    });
    _refreshTimer->start();
}

// Returns true when the account itself blocks a connection (no link, or a notice) and false
// otherwise. With publish off the caller can finish its own changes to the draft and publish once.
bool VpnEngine::_applySubState(bool publish) {
    if (!_subUrl) {
        _draft.phase = VpnPhase::noAccount;
        _clearError();
        if (publish) {
            _publish();
        }
        return true;
    }
    if (!_sub || !_sub->notice) {
        // Only phases that came from the account are lifted here. A connection in progress stays,
        // and so does an error without the _noticeError mark, since a good subscription does not
        // disprove a failed connection.
        if (isAccountStop(_draft.phase) || _draft.phase == VpnPhase::noAccount ||
            (_draft.phase == VpnPhase::error && _draft.errorTitle && _noticeError)) {
            _draft.phase = VpnPhase::ready;
            _clearError();
        }
        if (publish) {
            _publish();
        }
        return false;
    }
    const NoticeKind kind = *_sub->notice;
    log.w(logtag::sub, QStringLiteral("сервер прислал заглушку: ") + name(kind) + QStringLiteral(" (") +
                           _sub->notices.join(QStringLiteral(" | ")) + QStringLiteral(")"));
    // An account phase carries only its own texts: an earlier failure's would be read as its.
    _clearError();
    switch (kind) {
    case NoticeKind::deleted:
        _draft.phase = VpnPhase::deleted;
        break;
    case NoticeKind::expired:
        _draft.phase = VpnPhase::expired;
        break;
    case NoticeKind::freeOver:
        _draft.phase = VpnPhase::freeOver;
        break;
    case NoticeKind::keyReset:
        _draft.phase = VpnPhase::keyReset;
        break;
    case NoticeKind::trialUsed:
        _draft.phase = VpnPhase::trialUsed;
        _draft.errorText = _sub->info.hint;
        break;
    case NoticeKind::limit:
        _draft.phase = VpnPhase::deviceLimit;
        break;
    // Notices without a phase of their own become an error with a title. The mark set here lets a
    // later answer without a notice clear this error.
    default: {
        const auto [title, text] = noticeErrorText(kind, _sub->notices);
        _draft.phase = VpnPhase::error;
        _draft.errorTitle = title;
        _draft.errorText = text;
        _draft.errorKind = ErrorKind::generic;
        _noticeError = true;
        break;
    }
    }
    if (publish) {
        _publish();
    }
    return true;
}

QCoro::Task<void> VpnEngine::refresh() {
    try {
        co_await _refresh(true);
    } catch (...) {
        log.e(logtag::sub, QStringLiteral("refresh: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<bool> VpnEngine::_refresh(bool userInitiated) {
    return _refreshing.run([this, userInitiated] { return _doRefresh(userInitiated); });
}

// True means a fresh subscription was stored, even one that carries a notice. No link, a failed
// fetch, a reset key or a link changed meanwhile all give false.
QCoro::Task<bool> VpnEngine::_doRefresh(bool userInitiated) {
    if (!_subUrl) {
        co_return false;
    }
    const QString link = *_subUrl;
    if (userInitiated) {
        log.i(logtag::sub, QStringLiteral("обновление по кнопке"));
    }
    try {
        std::optional<SubFetch> result;
        std::optional<SubError> failure;
        try {
            result = co_await _client().fetch(link);
        } catch (const SubError& error) {
            // The error is kept for later because co_await is not allowed inside a catch block,
            // and the steps below have to wait.
            failure = error;
        }
        if (failure && failure->kind() == SubErrorKind::keyReset) {
            // An answer about a link that is no longer ours (signed out, or a new sign-in
            // meanwhile) must not touch the account that replaced it.
            if (_subUrl != link) {
                co_return false;
            }
            log.w(logtag::sub, QStringLiteral("ключ сменён — нужна новая ссылка (бот ") +
                                   failure->bot().value_or("?") + QStringLiteral(")"));
            if (_connected() || _draft.phase == VpnPhase::connecting) {
                co_await _stopAll(QStringLiteral("ключ сменён"));
                _clearRoute();
                // Stopping takes time too, so the link is compared again before the phase is
                // changed.
                if (_subUrl != link) {
                    co_return false;
                }
            }
            _draft.phase = VpnPhase::keyReset;
            _clearError();
            // Set after _clearError, which would otherwise wipe it.
            _draft.errorText = failure->bot();
            _publish();
            co_return false;
        }
        // Only a network failure is tried again through the running tunnel; other kinds of failure
        // are not retried. If this try fails too, the result stays empty and the old subscription
        // is kept.
        if (failure && failure->kind() == SubErrorKind::network) {
            if (const auto port = _tunnelPort()) {
                try {
                    result = co_await _client().fetch(link, *port);
                } catch (const SubError&) {
                    result.reset();
                }
            }
        }
        if (!result || _subUrl != link) {
            co_return false;
        }
        // keepInfo reads the old _sub before the assignment replaces it.
        _sub = keepInfo(result->sub, _sub);
        _storage.saveSubCache(result->cache);
        const bool busy = _connected() || _draft.phase == VpnPhase::connecting;
        if (!_sub->notice) {
            // A live connection is not touched by a good answer: only the new data is published,
            // and the phase stays.
            if (busy) {
                _publish();
            } else {
                _applySubState();
            }
            co_return true;
        }
        if (busy) {
            co_await _stopAll(QStringLiteral("сервер прислал заглушку"));
            _clearRoute();
            _draft.phase = VpnPhase::ready;
        }
        _applySubState();
        co_return true;
    } catch (...) {
        log.e(logtag::sub, failureText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> VpnEngine::_refreshChanged() {
    // Taken before the refresh, which replaces _sub.
    const QString before = endpointSignature(_sub);
    const bool took = co_await _refresh();
    const bool changed =
        took && _sub && !_sub->notice && !_sub->usable().isEmpty() && endpointSignature(_sub) != before;
    log.i(logtag::sub, QStringLiteral("все маршруты молчали — подписку перечитали: ") +
                           (changed ? QStringLiteral("серверы сменились") : QStringLiteral("без изменений")));
    co_return changed;
}

QCoro::Task<std::optional<QString>> VpnEngine::login(QString input) {
    std::optional<QString> result;
    bool failed = false;
    try {
        result = co_await _runLogin(input);
    } catch (...) {
        log.e(logtag::login, failureText(std::current_exception()));
        failed = true;
    }
    if (failed) {
        co_return loginUnreachableText();
    }
    co_return result;
}

// The current account is untouched until the new subscription has been fetched and accepted, so a
// failed attempt leaves the earlier sign-in and its connection as they were.
QCoro::Task<std::optional<QString>> VpnEngine::_runLogin(QString input) {
    const auto target = SubscriptionClient::parseLoginInput(input);
    if (!target) {
        log.w(logtag::login, QStringLiteral("ввод не похож ни на ссылку, ни на код"));
        co_return unknownKeyText();
    }
    QString url;
    std::optional<SubError> failure;
    if (target->code) {
        log.addSecret(target->code);
        log.i(logtag::login, QStringLiteral("вход по коду из бота"));
        try {
            url = co_await _client().resolveCode(*target->code);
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
            fetched = co_await _client().fetch(url);
        } catch (const SubError& error) {
            failure = error;
        }
    }
    if (failure) {
        const QString message = subUserMessage(*failure);
        if (failure->kind() == SubErrorKind::network) {
            co_return co_await _loginNetError(message);
        }
        co_return message;
    }
    // A subscription with no servers but with a notice is accepted, so that an expired account can
    // sign in and see why it cannot connect.
    if (fetched->sub.usable().isEmpty() && fetched->sub.notices.isEmpty()) {
        log.w(logtag::login, QStringLiteral("в подписке нет ни серверов, ни уведомлений"));
        co_return unknownKeyText();
    }
    co_await _stopAll(QStringLiteral("вход с ключом"));
    // Compared before _subUrl is overwritten. Signing in again with the same link keeps the
    // remembered routes.
    if (_subUrl && *_subUrl != url) {
        _selector->clearBest();
    }
    _subUrl = url;
    _storage.saveSubUrl(url);
    _storage.saveSubCache(fetched->cache);
    _sub = fetched->sub;
    // The phase is set to ready first because _applySubState leaves a connection's phase or
    // failure alone; a notice then overrides it.
    _draft.phase = VpnPhase::ready;
    _clearRoute();
    _clearError();
    _applySubState(false);
    _publish();
    _startRefreshTimer();
    log.i(logtag::login, QStringLiteral("ключ принят: годных профилей ") +
                             QString::number(_sub->usable().size()) + QStringLiteral(", дней ") +
                             QString::number(_sub->info.daysLeft(_now())));
    co_return std::nullopt;
}

QCoro::Task<void> VpnEngine::logout() {
    try {
        co_await _stopAll(QStringLiteral("выход из аккаунта"));
        _refreshTimer.reset();
        _storage.remove(QStringLiteral("account.json"));
        _storage.remove(QStringLiteral("cache/sub.json"));
        _selector->clearBest();
        _subUrl.reset();
        _sub.reset();
        log.i(QStringLiteral("app"), QStringLiteral("выход из аккаунта"));
        // Secrets are dropped after the link is gone and the sign-out is logged, so redaction
        // covers the lines before this point.
        log.clearSecrets();
        _draft.phase = VpnPhase::noAccount;
        _clearRoute();
        _clearError();
        _publish();
    } catch (...) {
        log.e(QStringLiteral("app"), QStringLiteral("logout: ") + failureText(std::current_exception()));
    }
}

} // namespace torrelin
