/*
 * Keeps how the engine's init ended and the state last published, and answers account, country and
 * speed queries with empty values until init is over.
 */
#include "app/enginestatus.h"

#include "app/controllerutil.h"

#include <utility>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

EngineStatus::EngineStatus(VpnEngineApi& engine) : _engine(engine) {}

QCoro::Task<void> EngineStatus::init() {
    try {
        co_await _engine.init();
    } catch (...) {
        _engineError = errorText(std::current_exception());
        debugLine(QStringLiteral("engine.init failed: ") + *_engineError);
    }
    // Set after a failure too, so the getters below then ask the engine even though its init
    // threw.
    _initDone = true;
}

ConnState EngineStatus::publish(ConnState state) {
    return std::exchange(_state, std::move(state));
}

bool EngineStatus::hasAccount() const {
    return _initDone && _engine.hasAccount();
}

QList<CountryOption> EngineStatus::countries() const {
    return _initDone ? _engine.countries() : QList<CountryOption>{};
}

std::optional<LiveSpeed> EngineStatus::liveSpeed() const {
    return _initDone ? _engine.liveSpeed() : std::nullopt;
}

void EngineStatus::setOnScreen(bool on) {
    if (_onScreen == on) {
        return;
    }
    // Stored before the call: if the engine throws, the same value is not sent to it again.
    _onScreen = on;
    try {
        _engine.setOnScreen(on);
    } catch (...) {
        debugLine(QStringLiteral("setOnScreen: ") + errorText(std::current_exception()));
    }
}

} // namespace torrelin
