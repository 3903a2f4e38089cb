#pragma once

#include "core/base/engineapi.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace torrelin {

// The engine as the screens read it: how its init ended, the state it last published and what
// it has only after init; and whether anyone can see the window, which it is told once a change.
class EngineStatus {
public:
    explicit EngineStatus(VpnEngineApi& engine);

    // The engine's init; a failure is kept as the text shown instead of thrown.
    QCoro::Task<void> init();
    bool initDone() const { return _initDone; }
    std::optional<QString> engineError() const { return _engineError; }

    const ConnState& state() const { return _state; }
    // Takes a state the engine published; the one it replaces.
    ConnState publish(ConnState state);

    bool hasAccount() const;
    QList<CountryOption> countries() const;
    std::optional<LiveSpeed> liveSpeed() const;

    void setOnScreen(bool on);

private:
    VpnEngineApi& _engine;
    bool _initDone = false;
    std::optional<QString> _engineError;
    ConnState _state;
    std::optional<bool> _onScreen;
};

} // namespace torrelin
