/*
 * Passes the big button and the actions beside it to the engine, turning a throw into a debug line
 * or a false result. A press goes through a double-click filter and then becomes either a toggle
 * or a refresh.
 */
#include "app/connection.h"

#include "app/controller.h"
#include "app/controllerutil.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

Connection::Connection(AppController& controller) : _c(controller) {}

QCoro::Task<void> Connection::connect() {
    try {
        co_await _c.engine().connect();
    } catch (...) {
        debugLine(QStringLiteral("connect failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> Connection::toggle() {
    const QDateTime now = _c.now();
    // A clock set back counts as a long gap rather than blocking the button.
    if (_lastToggle) {
        const qint64 gap = _lastToggle->msecsTo(now);
        // With the default 350 ms a press 200 ms later is dropped, and one at exactly 350 ms
        // counts. Dropped presses do not move _lastToggle: of presses at 0, 200 and 400 ms the
        // third is accepted.
        if (gap >= 0 && gap < _c.options().timing.doubleClick.count()) {
            co_return;
        }
    }
    _lastToggle = now;
    if (isAccountStop(_c.status().state().phase)) {
        co_await refresh();
        co_return;
    }
    try {
        co_await _c.engine().toggle();
    } catch (...) {
        debugLine(QStringLiteral("toggle failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> Connection::measureSpeed() {
    try {
        co_await _c.engine().measureSpeed();
    } catch (...) {
        debugLine(QStringLiteral("measureSpeed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<bool> Connection::refresh() {
    if (_refreshing) {
        co_return false;
    }
    // Cleared on the failure path too, because the catch below lets nothing skip it; otherwise
    // every later refresh would return false.
    _refreshing = true;
    emit _c.changed();
    bool ok = true;
    try {
        co_await _c.engine().refresh();
    } catch (...) {
        ok = false;
        debugLine(QStringLiteral("refresh failed: ") + errorText(std::current_exception()));
    }
    _refreshing = false;
    emit _c.changed();
    co_return ok;
}

} // namespace torrelin
