/*
 * Polls the service for messages and shows them as desktop notifications. `configure` stores the
 * target, starts the timer and polls at once; `pollNow` sends the stored cursor, saves the
 * returned one and passes new items to the notification facility, which `_init` sets up on first
 * need. `_polling` keeps polls from overlapping, `_pollAgain` queues a follow-up, and
 * `_generation` exposes answers that outlived their config.
 */
#include "app/pushbridge.h"

#include "core/base/async.h"
#include "core/base/log.h"

#include <QDesktopServices>
#include <QHash>
#include <QPointer>
#include <QUrl>

namespace torrelin {

namespace {

// Query encoding as the service's links expect it: a blank becomes "+".
QString queryEncode(const QString& text) {
    // A literal plus is already "%2B" by now, so the replacement stays unambiguous: "a b+c"
    // becomes "a+b%2Bc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

} // namespace

WindowsPush::WindowsPush(UiPrefs& prefs, OpenLink onOpen, std::unique_ptr<platform::Notifications> toasts,
                         AppApiSettings api, PushTiming timing, QObject* parent)
    : PushBridge(parent), _prefs(prefs), _onOpen(std::move(onOpen)), _toasts(std::move(toasts)),
      _api(std::move(api)), _timing(timing) {}

QString WindowsPush::deepLink(const PushItem& item) {
    return QStringLiteral("torrelin://open?to=") + queryEncode(item.action) + QStringLiteral("&msg=") +
           queryEncode(item.id);
}

// The mask clears the top bit, so the id lies in 0..2147483647: a hash of 0x80000001 gives 1.
std::uint32_t WindowsPush::notificationId(const QString& itemId) {
    // An explicit seed keeps the value the same in every run.
    return static_cast<std::uint32_t>(qHash(itemId, 0) & 0x7fffffffu);
}

void WindowsPush::configure(PushConfig config) {
    _config = std::move(config);
    ++_generation;
    if (!_timer) {
        _timer = std::make_unique<QTimer>();
        _timer->setInterval(_timing.pollPeriod);
        // The timer is created once; a later `configure` swaps the config but keeps the running
        // rhythm.
        QObject::connect(_timer.get(), &QTimer::timeout, this,
                         [this] { launch(pollNow(), QStringLiteral("push poll")); });
        _timer->start();
    }
    if (_polling) {
        // The poll in flight belongs to the old config; a fresh one follows it.
        _pollAgain = true;
        return;
    }
    launch(pollNow(), QStringLiteral("push poll"));
}

// A poll in flight is not cancelled: the bumped generation makes it drop its answer, and it clears
// `_polling` itself. Clearing the cursor keeps the next account from continuing at this one's
// position.
QCoro::Task<void> WindowsPush::reset() {
    _config.reset();
    ++_generation;
    _pollAgain = false;
    _timer.reset();
    if (!_prefs.pushCursor.isEmpty()) {
        _prefs.pushCursor.clear();
        _prefs.save();
    }
    co_return;
}

QCoro::Task<void> WindowsPush::pollNow() {
    if (!_config || _polling) {
        co_return;
    }
    _polling = true;
    const quint64 generation = _generation;
    // The object can be destroyed while the request is suspended, so no member may be touched
    // after the await until `self` has been checked.
    QPointer<WindowsPush> self(this);
    try {
        const auto result = co_await AppApi::sync(*_config, _prefs.pushCursor, _api);
        if (!self) {
            co_return;
        }
        // A sign-out or a new account while the request ran: this answer belongs to the old one.
        if (result && generation == _generation) {
            // An empty or unchanged cursor leaves the stored one alone and saves a write of the
            // preferences.
            if (!result->cursor.isEmpty() && result->cursor != _prefs.pushCursor) {
                _prefs.pushCursor = result->cursor;
                _prefs.save();
            }
            if (!result->items.isEmpty() && _init()) {
                for (const auto& item : result->items) {
                    _toasts->show(notificationId(item.id), item.title.toStdString(), item.body.toStdString(),
                                  deepLink(item).toStdString());
                }
            }
        }
    } catch (const std::exception& error) {
        if (self) {
            log.w(QStringLiteral("push"), QStringLiteral("проверка: ") + QString::fromUtf8(error.what()));
        }
    }
    if (!self) {
        co_return;
    }
    _polling = false;
    // Several `configure` calls during one poll lead to a single follow-up. `_polling` has to be
    // false by now, or the nested `pollNow` would return at once.
    const bool again = std::exchange(_pollAgain, false) && _config;
    emit pollFinished();
    if (again) {
        co_await pollNow();
    }
}

// Only success is remembered, so after a failure the next poll that brings items tries again.
bool WindowsPush::_init() {
    if (_ready) {
        return true;
    }
    if (!_toasts) {
        return false;
    }
    QPointer<WindowsPush> self(this);
    const auto status = _toasts->init([self](const std::string& payload) {
        if (self && !payload.empty() && self->_onOpen) {
            self->_onOpen(QString::fromStdString(payload));
        }
    });
    if (!status) {
        log.w(QStringLiteral("push"), QStringLiteral("уведомления Windows недоступны: ") +
                                          QString::fromStdString(status.error().text()));
        return false;
    }
    _ready = true;
    return true;
}

void WindowsPush::openSettings() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:notifications")));
}

std::unique_ptr<PushBridge> createPushBridge(UiPrefs& prefs, WindowsPush::OpenLink onOpen,
                                             AppApiSettings api) {
    return std::make_unique<WindowsPush>(prefs, std::move(onOpen), platform::createNotifications(),
                                         std::move(api));
}

} // namespace torrelin
