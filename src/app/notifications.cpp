/*
 * Tells the push channel whom to poll and tracks whether the system allows notifications.
 * `configure` builds the target from the current link and the switched-off categories, and
 * `setCategory` saves its change before calling it. `ask` and `askOnce` both end in
 * `refreshState`, which stores the answer. Exceptions from the channel are logged and go no
 * further.
 */
#include "app/notifications.h"

#include "app/controllerutil.h"

#include <QUrl>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

PushTarget pushTarget(const std::optional<QString>& link, const BuildSettings& build,
                      const DeviceInfo& device, const QStringList& catsOff) {
    PushTarget target;
    const QUrl url(link.value_or(QString()), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (link && url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty()) {
        // The base keeps only scheme, host and any port. The token is the last non-empty part of
        // the path: `/sub/abc/` gives `abc`.
        target.base =
            url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                .toString();
        const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
        if (!segments.isEmpty()) {
            target.token = segments.last();
        }
    } else {
        target.base = QStringLiteral("https://") + build.siteHost;
    }
    target.hwid = device.hwid;
    target.os = device.os;
    target.model = device.model;
    target.version = build.appVersion;
    target.catsOff = catsOff;
    return target;
}

Notifications::Notifications(Setup setup) : _s(std::move(setup)) {}

QCoro::Task<void> Notifications::ask() {
    if (_s.push) {
        try {
            const bool enabled = co_await _s.push->enabled();
            if (!enabled) {
                _s.push->openSettings();
            }
        } catch (...) {
            debugLine(QStringLiteral("notifications: ") + errorText(std::current_exception()));
        }
    }
    co_await refreshState();
}

QCoro::Task<void> Notifications::askOnce() {
    UiPrefs& prefs = *_s.prefs;
    if (prefs.notifAsked || !_s.push) {
        co_return;
    }
    // Saved before the system is asked, so neither a failure nor a second call during the wait
    // leads to another question.
    prefs.notifAsked = true;
    prefs.save();
    try {
        // The answer is dropped here; `refreshState` asks again and stores it.
        co_await _s.push->enabled();
    } catch (...) {
        debugLine(QStringLiteral("notifications: ") + errorText(std::current_exception()));
    }
    co_await refreshState();
}

QCoro::Task<void> Notifications::refreshState() {
    if (!_s.push) {
        co_return;
    }
    try {
        const bool enabled = co_await _s.push->enabled();
        // `_enabled` starts as true, so a first answer of "allowed" calls no callback.
        if (enabled != _enabled) {
            _enabled = enabled;
            _s.changed();
        }
    } catch (...) {
        debugLine(QStringLiteral("notifications: ") + errorText(std::current_exception()));
    }
}

void Notifications::setCategory(const QString& category, bool on) {
    QStringList& off = _s.prefs->pushOff;
    // Removed in both cases, so switching a category off twice still lists it once.
    off.removeAll(category);
    if (!on) {
        off.append(category);
    }
    _s.prefs->save();
    configure();
    _s.changed();
}

void Notifications::configure() {
    if (_s.demo || !_s.push) {
        return;
    }
    // Test runs on build machines must not poll the real service.
    if (_s.env(QStringLiteral("CI")) == u"true" || _s.env(QStringLiteral("GITHUB_ACTIONS")) == u"true") {
        return;
    }
    try {
        // The link is read anew on each call, inside the `try`, so a failure to read it is logged
        // too.
        _s.push->configure(pushTarget(_s.link(), _s.build, _s.device, _s.prefs->pushOff));
    } catch (...) {
        debugLine(QStringLiteral("push configure: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> Notifications::reset() {
    if (!_s.push) {
        co_return;
    }
    try {
        co_await _s.push->reset();
    } catch (...) {
        debugLine(QStringLiteral("push reset failed: ") + errorText(std::current_exception()));
    }
}

} // namespace torrelin
