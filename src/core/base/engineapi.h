#pragma once

#include "core/base/livespeed.h"
#include "core/base/models.h"
#include "core/base/updateinfo.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace torrelin {

// What the controller may ask of an engine. The real engine and the demo engine both
// implement it, so the controller and the screens never know which one runs.
//
// Every published state is emitted through `changed` (queued delivery is the listener's
// choice); `state()` returns the last one emitted from then on. Futures may overlap: the
// engine serialises what must be serialised. Public operations never throw.
class VpnEngineApi : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VpnEngineApi() override = default;

    virtual ConnState state() const = 0;
    virtual AppSettings settings() const = 0;
    virtual bool hasAccount() const = 0;
    // Absent unless the phase is protected or bypass.
    virtual std::optional<LiveSpeed> liveSpeed() const = 0;
    virtual QString logDir() const = 0;
    // Exit countries of the current subscription, without duplicates.
    virtual QList<CountryOption> countries() const = 0;
    virtual std::optional<QString> subUrl() const = 0;
    // The running core's HTTP inbound, only while connected and the core is alive.
    virtual std::optional<quint16> tunnelPort() const = 0;

    // May throw; the caller keeps running with the error text.
    virtual QCoro::Task<void> init() = 0;
    virtual QCoro::Task<void> connect() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> toggle() = 0;
    // Absent: signed in. Otherwise a message for the user.
    virtual QCoro::Task<std::optional<QString>> login(QString input) = 0;
    virtual QCoro::Task<void> logout() = 0;
    virtual QCoro::Task<void> refresh() = 0;
    virtual QCoro::Task<void> measureSpeed() = 0;
    virtual QCoro::Task<void> updateSettings(AppSettings settings) = 0;
    virtual QCoro::Task<std::optional<UpdateInfo>> checkUpdate() = 0;
    // Absent: the installer runs and the application must exit now. Otherwise a message.
    virtual QCoro::Task<std::optional<QString>> installUpdate() = 0;
    virtual QCoro::Task<QList<DiagStep>> diagnose() = 0;
    // May throw; callers substitute a fallback.
    virtual QString reportText() = 0;
    virtual void setOnScreen(bool onScreen) = 0;
    // Clears what a crashed earlier copy may have left (its cores, a system proxy pointing at
    // them). Nothing of it changes the first picture, so the window calls this right after its
    // first frame; the engine runs it itself before it starts any core.
    virtual void clearLeftovers() {}
    virtual QCoro::Task<void> shutdown() = 0;

signals:
    void changed(const torrelin::ConnState& state);
};

} // namespace torrelin
