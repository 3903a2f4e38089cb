#pragma once

#include "app/navigation.h"
#include "core/base/buildsettings.h"
#include "core/base/engineapi.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

class AppController;

// Every delay of the scripted engine; the shipped demo uses the defaults, tests shorten them.
struct DemoTiming {
    std::chrono::milliseconds login{700};
    std::chrono::milliseconds refresh{600};
    std::chrono::milliseconds checkUpdate{900};
    std::chrono::milliseconds diagnose{1400};
    std::chrono::milliseconds speed{1200};
    std::chrono::milliseconds installStep{180};
    // The three pauses of the connect script.
    std::chrono::milliseconds connectNetwork{700};
    std::chrono::milliseconds connectRoute{800};
    std::chrono::milliseconds connectSpeed{1000};
};

// How a demo engine starts: the phase and extras of its scenario.
struct DemoOptions {
    VpnPhase phase = VpnPhase::ready;
    QStringList directDomains;
    ErrorKind errorKind = ErrorKind::generic;
    std::optional<QString> notice;
    std::optional<UpdateInfo> update;
    std::optional<double> updateProgress;
    bool free = false;
    DemoTiming timing;
    std::function<QDateTime()> now;
    // Site host, bot handle and bot link of the sample account.
    BuildSettings build;
};

// An engine that touches nothing outside the process: no core, no proxy, no network, no files.
// It lets every screen and state be shown on demand, and stands in behind the fatal screen.
class DemoEngine : public VpnEngineApi {
    Q_OBJECT
public:
    using Options = DemoOptions;

    explicit DemoEngine(bool animate, Options options = {});
    ~DemoEngine() override;

    ConnState state() const override { return _state; }
    AppSettings settings() const override { return _settings; }
    bool hasAccount() const override { return _state.phase != VpnPhase::noAccount; }
    std::optional<LiveSpeed> liveSpeed() const override;
    QString logDir() const override { return QStringLiteral("."); }
    QList<CountryOption> countries() const override;
    std::optional<QString> subUrl() const override { return std::nullopt; }
    std::optional<quint16> tunnelPort() const override { return std::nullopt; }

    QCoro::Task<void> init() override;
    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> toggle() override;
    QCoro::Task<std::optional<QString>> login(QString input) override;
    QCoro::Task<void> logout() override;
    QCoro::Task<void> refresh() override;
    QCoro::Task<void> measureSpeed() override;
    QCoro::Task<void> updateSettings(AppSettings settings) override;
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override;
    QCoro::Task<std::optional<QString>> installUpdate() override;
    QCoro::Task<QList<DiagStep>> diagnose() override;
    QString reportText() override;
    void setOnScreen(bool) override {}
    QCoro::Task<void> shutdown() override;

    bool animated() const { return _animate; }
    // "<local ISO time> <phase name>", one line per published state.
    QStringList eventLog() const { return _events; }
    int pendingTimers() const;

    // The state the demo shows for a phase, as published when it is entered.
    ConnState stateFor(VpnPhase phase, QList<ConnectStep> steps = {}) const;
    SubInfo sampleInfo(VpnPhase phase) const;

    static QList<ConnectStep> defaultConnectingSteps();
    static QList<DiagStep> normalDiagnostics();
    static QList<DiagStep> errorDiagnostics();

private:
    void _after(std::chrono::milliseconds delay, std::function<void()> action);
    void _cancelTimers();
    void _set(ConnState state);
    QCoro::Task<void> _wait(std::chrono::milliseconds delay);
    QDateTime _now() const;

    bool _animate;
    Options _options;
    ConnState _state;
    AppSettings _settings;
    bool _closed = false;
    QList<QPointer<QTimer>> _timers;
    QStringList _events;
};

// What TORRELIN_DEMO names: the phase, the screen and the extras of one demo.
struct DemoScenario {
    VpnPhase phase = VpnPhase::ready;
    QString screen = QStringLiteral("home");
    ErrorKind errorKind = ErrorKind::generic;
    std::optional<QString> notice;
    std::optional<UpdateInfo> update;
    std::optional<double> updateProgress;
    bool free = false;

    // The value is trimmed and compared in lower case; an unknown name gives `ready` at home.
    static DemoScenario parse(const QString& value, const BuildSettings& build);
    // Offer A: an ordinary update; offer B: a mandatory one.
    static UpdateInfo offerA(const BuildSettings& build);
    static UpdateInfo offerB(const BuildSettings& build);
    // Three Russian sites, one of them an internationalised name in punycode.
    static QStringList sampleDirectSites();

    std::unique_ptr<DemoEngine> createEngine(const BuildSettings& build) const;

    // The tab and pages the scenario's screen opens.
    AppTab tab() const;
    QList<AppPage> pages() const;
    void openScreen(AppController& controller) const;

    bool operator==(const DemoScenario&) const = default;
};

} // namespace torrelin
