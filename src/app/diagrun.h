#pragma once

#include "core/base/engineapi.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace torrelin {

// One diagnostics run at a time and the result of the last one to finish.
class DiagnosticsRun {
public:
    DiagnosticsRun(VpnEngineApi& engine, std::function<QDateTime()> now, std::function<void()> changed);

    // A press while a run is on its way is ignored.
    QCoro::Task<void> start();

    bool running() const { return _running; }
    std::optional<QList<DiagStep>> result() const { return _result; }
    std::optional<QDateTime> at() const { return _at; }
    std::optional<std::chrono::milliseconds> took() const { return _took; }
    // Counts the runs started, so a screen can tell a new result from the old one.
    int run() const { return _run; }

private:
    VpnEngineApi& _engine;
    std::function<QDateTime()> _now;
    std::function<void()> _changed;
    bool _running = false;
    std::optional<QList<DiagStep>> _result;
    std::optional<QDateTime> _at;
    std::optional<std::chrono::milliseconds> _took;
    int _run = 0;
};

} // namespace torrelin
