/*
 * Runs the engine's diagnosis as a coroutine and keeps the latest result with its finish time and
 * duration, calling the change callback at both ends of a run.
 */
#include "app/diagrun.h"

#include "app/controllerutil.h"

namespace torrelin {

DiagnosticsRun::DiagnosticsRun(VpnEngineApi& engine, std::function<QDateTime()> now,
                               std::function<void()> changed)
    : _engine(engine), _now(std::move(now)), _changed(std::move(changed)) {}

QCoro::Task<void> DiagnosticsRun::start() {
    if (_running) {
        co_return;
    }
    const int run = ++_run;
    _running = true;
    // The old result goes at once, while `_at` and `_took` keep the previous run's values until
    // this one ends.
    _result.reset();
    _changed();
    const QDateTime started = _now();
    QList<DiagStep> result;
    try {
        result = co_await _engine.diagnose();
    } catch (...) {
        result = {DiagStep{QStringLiteral("Проверка"), false,
                           QStringLiteral("не удалось выполнить: ") +
                               controllerutil::errorText(std::current_exception())}};
    }
    if (run == _run) {
        const QDateTime finished = _now();
        _result = result;
        _at = finished;
        _took = std::chrono::milliseconds(started.msecsTo(finished));
    }
    _running = false;
    _changed();
}

} // namespace torrelin
