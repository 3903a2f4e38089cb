#pragma once

#include "app/controllerservice.h"
#include "app/desktop.h"
#include "app/navigation.h"
#include "app/uiprefs.h"
#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/engineapi.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// Every duration the controller waits for or compares against.
struct ControllerTiming {
    std::chrono::milliseconds freezeTick{2000};
    std::chrono::milliseconds supportPoll{600'000};
    std::chrono::milliseconds autoUpdateTick{300'000};
    std::chrono::milliseconds doubleClick{350};
    std::chrono::milliseconds reportRepeat{30 * 60'000};
    std::chrono::milliseconds freezeMin{6000};
    std::chrono::milliseconds freezeMax{60'000};
    std::chrono::milliseconds quietUpdateFresh{15 * 60'000};
    std::chrono::milliseconds idleBeforeUpdate{10 * 60'000};
};

// What the import question shows before a deep link replaces the account.
struct ImportQuestion {
    QString host;   // host of the new link; empty for a bot code
    QString masked; // the new link or code with its secret part hidden
};

// Between the screens and the engine: navigation, spinners, one-shot toasts, every user action
// turned into engine and service calls with their failure texts, and the application's own
// duties (silent update, freeze detector, reports, support replies, deep links, closing).
// It talks to the engine only through VpnEngineApi, so it runs the same over either engine.
// Nothing here throws to the screens.
class AppController : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool demo = false;
        // Writes the autostart entry (enable, minimized); success. Absent in demo mode.
        std::function<bool(bool, bool)> setAutostart;
        std::shared_ptr<UiPrefs> prefs; // a fresh default one when absent
        std::shared_ptr<ServiceClient> service;
        std::shared_ptr<PushChannel> push; // absent in demo mode
        DeviceInfo device;
        BuildSettings build; // the version is named in reports and the support chat
        ControllerTiming timing;
        std::function<QDateTime()> now;
        // Reads an environment variable ("CI", "GITHUB_ACTIONS").
        std::function<QString(const QString&)> env;
        // Awaited after init before the first service calls (support, push, notifications):
        // the first HTTPS request loads the TLS library, which start-up keeps off the way to
        // the first frame. Absent: they start with init.
        std::function<QCoro::Task<void>()> beforeServiceCalls;
    };

    AppController(VpnEngineApi& engine, Options options);
    ~AppController() override;

    void setDesktop(Desktop* desktop);
    Desktop* desktop() const { return _desktop; }

    // Registered by the root screen: the close question; absent answer = dismissed.
    std::function<QCoro::Task<std::optional<CloseChoice>>()> askTrayHint;
    // Registered by the root screen: may a deep link replace the current account? False when
    // the question is dismissed.
    std::function<QCoro::Task<bool>(ImportQuestion)> askImport;

    QCoro::Task<void> init();

    // --- getters for the screens ---
    VpnEngineApi& engine() const { return _engine; }
    bool demo() const { return _o.demo; }
    // The controller's clock, for screens that count days.
    QDateTime now() const { return _now(); }
    const BuildSettings& build() const { return _o.build; }
    UiPrefs& prefs() const { return *_o.prefs; }
    const ConnState& state() const { return _state; }
    bool initDone() const { return _initDone; }
    std::optional<QString> engineError() const { return _engineError; }
    AppSettings settings() const;
    std::optional<AppSettings> pendingSettings() const { return _pendingSettings; }
    AppTab tab() const { return _tab; }
    QList<AppPage> pages() const { return _pages; }
    std::optional<AppPage> page() const;
    bool hasAccount() const;
    QList<CountryOption> countries() const;
    std::optional<LiveSpeed> liveSpeed() const;
    std::optional<CountryOption> selectedCountry() const;
    // A fresh service client on the stored link; absent in demo mode or without a link.
    std::unique_ptr<AccountApi> api() const;
    bool hasApi() const;
    bool hasPush() const { return _o.push != nullptr; }
    QString supportUrl() const;
    // The bot handle of the subscription when it is a plain handle, else the setting's.
    QString botHandle() const;
    QString botLink() const;
    std::optional<QString> announce() const;
    bool loggingIn() const { return _loggingIn; }
    bool refreshing() const { return _refreshing; }
    bool checkingUpdate() const { return _checkingUpdate; }
    bool installing() const { return _installing; }
    bool sendingSupport() const { return _sendingSupport; }
    bool diagRunning() const { return _diagRunning; }
    std::optional<QList<DiagStep>> diagResult() const { return _diagResult; }
    std::optional<QDateTime> diagAt() const { return _diagAt; }
    std::optional<std::chrono::milliseconds> diagTook() const { return _diagTook; }
    int diagRun() const { return _diagRun; }
    bool askingClose() const { return _askingClose; }
    QList<SupportEntry> supportMessages() const { return _supportMessages; }
    bool supportUnread() const { return _supportUnread; }
    bool notifEnabled() const { return _notifEnabled; }
    std::optional<QString> friendCode() const { return _friendCode; }
    std::optional<QString> toast() const { return _toast; }
    void setToast(std::optional<QString> text);
    std::optional<QString> takeToast();

    // --- navigation ---
    void selectTab(AppTab tab);
    void openPage(AppPage page);
    bool back();
    void showDemo(QList<AppPage> pages = {}, AppTab tab = AppTab::home);

    // --- engine actions ---
    QCoro::Task<void> connect();
    QCoro::Task<void> toggle();
    QCoro::Task<void> measureSpeed();
    QCoro::Task<bool> refresh();
    QCoro::Task<void> logout();
    QCoro::Task<void> updateSettings(AppSettings settings);
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate();
    QCoro::Task<std::optional<QString>> installUpdate();
    QCoro::Task<void> runDiagnostics();
    void openLogDir();
    QString reportText();

    // --- account ---
    QCoro::Task<std::optional<QString>> login(QString text);
    QCoro::Task<std::optional<QString>> registerTrial(QString code);
    QCoro::Task<QString> deleteAccount();
    void openRenew();
    QCoro::Task<void> inviteFriend();
    // Opens an outside address; only https, http and tg. False when refused or failed.
    bool openUrl(const QString& url);

    // --- settings helpers ---
    QCoro::Task<std::optional<QString>> addDomain(QString text);
    QCoro::Task<void> removeDomain(QString domain);
    QCoro::Task<void> setCountry(std::optional<CountryOption> option);
    QCoro::Task<void> setStartWithWindows(bool on);
    QCoro::Task<void> setStartMinimized(bool on);
    QCoro::Task<void> migrateStartMinimized();
    void dismissAnnounce();

    // --- support and notifications ---
    QCoro::Task<void> checkSupport();
    void markSupportSeen();
    QCoro::Task<std::optional<QString>> sendSupport(QString text);
    QCoro::Task<void> askNotifications();
    QCoro::Task<void> refreshNotifState();
    void setPushCategory(const QString& category, bool on);
    void configurePush();

    // --- links, closing, reports, updates ---
    QCoro::Task<void> handleLink(QString link);
    QCoro::Task<void> requestClose();
    QCoro::Task<void> sendReport(QString kind, QString title, QString detail = {},
                                 std::optional<QString> key = std::nullopt);
    void reportCrash(const QString& error, const QString& stack);
    void freezeTick();
    QCoro::Task<void> autoUpdateTick();
    bool takeQuietUpdate();
    void updateOnScreen();

    // The one bot-handle rule, shared with screens that show a handle from the server.
    static bool isPlainHandle(const QString& handle);
    static bool isOpenableUrl(const QUrl& url);

signals:
    // Every change the screens draw.
    void changed();

private:
    void _notify() { emit changed(); }
    QDateTime _now() const;
    void _onEngineState(const ConnState& state);
    void _automaticReports(const ConnState& old, const ConnState& now);
    QCoro::Task<void> _firstConnection();
    QCoro::Task<void> _serviceCalls();
    QCoro::Task<void> _pushOpen(QUrl url);
    QCoro::Task<void> _importLink(QString value);
    void _startTimers();

    VpnEngineApi& _engine;
    Options _o;
    QPointer<Desktop> _desktop;

    std::optional<QString> _toast;
    bool _initDone = false;
    std::optional<QString> _engineError;
    ConnState _state;
    std::optional<AppSettings> _pendingSettings;
    AppTab _tab = AppTab::home;
    QList<AppPage> _pages;
    bool _loggingIn = false;
    bool _refreshing = false;
    bool _checkingUpdate = false;
    bool _installing = false;
    bool _sendingSupport = false;
    std::optional<QDateTime> _lastToggle;
    bool _diagRunning = false;
    std::optional<QList<DiagStep>> _diagResult;
    std::optional<QDateTime> _diagAt;
    std::optional<std::chrono::milliseconds> _diagTook;
    int _diagRun = 0;
    std::optional<QString> _dismissedAnnounce;
    bool _askingClose = false;
    std::optional<bool> _onScreen;
    qint64 _lastFreezeTick = 0; // ms since the epoch
    qint64 _freezeClock() const;
    QHash<QString, QDateTime> _reportTimes;
    std::optional<QDateTime> _lowSpeedSince;
    QList<SupportEntry> _supportMessages;
    bool _supportUnread = false;
    bool _notifEnabled = true;
    std::optional<QString> _friendCode;

    QTimer _freezeTimer;
    QTimer _supportTimer;
    QTimer _updateTimer;
};

} // namespace torrelin
