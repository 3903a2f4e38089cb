// The controller's support chat and notification duties: reply polling, sending, push set-up.
#include "app/controller.h"

#include "app/controllerutil.h"

#include <QUrl>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

// Searches from the end, so it relies on the service listing messages from oldest to newest.
// Returns nothing when the user alone has written.
std::optional<SupportEntry> lastFromSupport(const QList<SupportEntry>& messages) {
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (!it->fromUser) {
            return *it;
        }
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<void> AppController::checkSupport() {
    auto account = api();
    if (!account) {
        co_return;
    }
    try {
        const QList<SupportEntry> messages = co_await account->supportList();
        const auto last = lastFromSupport(messages);
        // Compared by id with the reply last marked as seen, which is kept in the preferences and
        // so survives a restart.
        const bool unseen = last && last->id != _o.prefs->supportSeen;
        // The first check after start only learns the conversation; a toast needs news.
        if (unseen && messages.size() != _supportMessages.size() && !_supportMessages.isEmpty()) {
            QString text = last->text;
            // A reply of 75 characters is shown as its first 60 and an ellipsis.
            if (text.size() > 60) {
                text = text.left(60) + QStringLiteral("…");
            }
            // Written directly rather than through setToast; the single _notify below announces
            // the toast, the unread flag and the messages together.
            _toast = QStringLiteral("Ответ поддержки: ") + text;
        }
        _supportUnread = unseen;
        _supportMessages = messages;
        _notify();
    } catch (...) {
        // A failed fetch leaves the previous messages and unread flag as they were.
        debugLine(QStringLiteral("support: ") + errorText(std::current_exception()));
    }
}

void AppController::markSupportSeen() {
    // Works from the messages already loaded, without asking the service. A reply that arrives
    // after the last check has another id and will still show as unread.
    if (const auto last = lastFromSupport(_supportMessages)) {
        _o.prefs->supportSeen = last->id;
        _o.prefs->save();
    }
    _supportUnread = false;
    _notify();
}

// Returns nothing on success, otherwise the text to show the user.
QCoro::Task<std::optional<QString>> AppController::sendSupport(QString text) {
    auto account = api();
    if (!account) {
        co_return QStringLiteral("Сначала войдите по ссылке-подписке");
    }
    _sendingSupport = true;
    _notify();
    std::optional<QString> result;
    try {
        const bool taken = co_await account->supportSend(text);
        // The service declining the message and the connection failing give different texts.
        if (!taken) {
            result = QStringLiteral("Не отправилось — попробуйте ещё раз");
        }
    } catch (...) {
        debugLine(QStringLiteral("support send: ") + errorText(std::current_exception()));
        result = QStringLiteral("Нет связи с сервером — попробуйте ещё раз");
    }
    if (!result) {
        // Reloads the conversation after an accepted message, while the sending flag is still set.
        // checkSupport handles fetch errors itself, so a failed reload does not turn the sent
        // message into an error.
        co_await checkSupport();
    }
    _sendingSupport = false;
    _notify();
    co_return result;
}

QCoro::Task<void> AppController::askNotifications() {
    if (_o.push) {
        try {
            const bool enabled = co_await _o.push->enabled();
            // The system settings open only when notifications are off; the state is then read
            // again in either case.
            if (!enabled) {
                _o.push->openSettings();
            }
        } catch (...) {
            debugLine(QStringLiteral("notifications: ") + errorText(std::current_exception()));
        }
    }
    co_await refreshNotifState();
}

QCoro::Task<void> AppController::refreshNotifState() {
    if (!_o.push) {
        co_return;
    }
    try {
        const bool enabled = co_await _o.push->enabled();
        // Listeners are notified only on a change, so repeated checks cause no needless redraws.
        if (enabled != _notifEnabled) {
            _notifEnabled = enabled;
            _notify();
        }
    } catch (...) {
        debugLine(QStringLiteral("notifications: ") + errorText(std::current_exception()));
    }
}

void AppController::setPushCategory(const QString& category, bool on) {
    QStringList& off = _o.prefs->pushOff;
    // Removing first keeps the category in the list at most once, however often it is switched
    // off. The list holds disabled categories, so switching on is just the removal.
    off.removeAll(category);
    if (!on) {
        off.append(category);
    }
    _o.prefs->save();
    // Hands the changed list to the push channel at once.
    configurePush();
    _notify();
}

void AppController::configurePush() {
    if (_o.demo || !_o.push) {
        return;
    }
    // Test runs on build machines must not poll the real service.
    if (_o.env(QStringLiteral("CI")) == u"true" || _o.env(QStringLiteral("GITHUB_ACTIONS")) == u"true") {
        return;
    }
    PushTarget target;
    const auto link = _engine.subUrl();
    const QUrl url(link.value_or(QString()), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (link && url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty()) {
        // Keeps the scheme, host and port. A link with port 8443 and path /sub/abc gives a base
        // ending in :8443 and the token abc.
        target.base =
            url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                .toString();
        // Empty parts are skipped so that a trailing slash does not produce an empty token:
        // /sub/abc/ still gives abc.
        const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
        if (!segments.isEmpty()) {
            target.token = segments.last();
        }
    } else {
        // Without a usable web link the channel asks the service site and carries no token.
        target.base = QStringLiteral("https://") + _o.build.siteHost;
    }
    target.hwid = _o.device.hwid;
    target.os = _o.device.os;
    target.model = _o.device.model;
    target.version = _o.build.appVersion;
    target.catsOff = _o.prefs->pushOff;
    try {
        _o.push->configure(std::move(target));
    } catch (...) {
        debugLine(QStringLiteral("push configure: ") + errorText(std::current_exception()));
    }
}

} // namespace torrelin
