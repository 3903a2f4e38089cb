#pragma once

#include "app/accountactions.h"
#include "app/addresses.h"
#include "app/closeflow.h"
#include "app/connection.h"
#include "app/controllerservice.h"
#include "app/deeplinks.h"
#include "app/desktop.h"
#include "app/diagrun.h"
#include "app/enginestatus.h"
#include "app/navigator.h"
#include "app/notices.h"
#include "app/notifications.h"
#include "app/reports.h"
#include "app/settingsedits.h"
#include "app/supportchat.h"
#include "app/uiprefs.h"
#include "app/updates.h"
#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/engineapi.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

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

// Between the screens and the engine: the owned parts each screen talks to (the engine's
// status, navigation, the big button, account, settings, support chat, notifications, notices,
// diagnostics, updates, reports, deep links, closing, outside addresses), which reach each other
// through this face. It talks to the engine only through VpnEngineApi, so it runs the same over
// either engine. Nothing here throws to the screens.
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
    QCoro::Task<void> init();

    // --- the owned parts ---
    EngineStatus& status() { return _status; }
    Navigator& nav() { return _nav; }
    AccountActions& account() { return _account; }
    SettingsEdits& edits() { return _edits; }
    SupportChat& support() { return _support; }
    Notifications& notifications() { return _notifications; }
    Notices& notices() { return _notices; }
    DiagnosticsRun& diag() { return _diag; }
    Updates& updates() { return _updates; }
    Reports& reports() { return _reports; }
    DeepLinks& links() { return _links; }
    CloseFlow& closing() { return _closing; }
    Connection& connection() { return _connection; }
    Addresses& addresses() { return _addresses; }

    // --- what every part reads ---
    const Options& options() const { return _o; }
    VpnEngineApi& engine() const { return _engine; }
    UiPrefs& prefs() const { return *_o.prefs; }
    // The controller's clock, for screens that count days.
    QDateTime now() const;

signals:
    // Every change the screens draw.
    void changed();

private:
    void _onEngineState(const ConnState& state);
    QCoro::Task<void> _serviceCalls();

    // Declared before the parts, which read it while they are built.
    VpnEngineApi& _engine;
    Options _o;
    QPointer<Desktop> _desktop;

    EngineStatus _status;
    Navigator _nav;
    AccountActions _account;
    SettingsEdits _edits;
    SupportChat _support;
    Notifications _notifications;
    Notices _notices;
    DiagnosticsRun _diag;
    Updates _updates;
    Reports _reports;
    DeepLinks _links;
    CloseFlow _closing;
    Connection _connection;
    Addresses _addresses;
};

} // namespace torrelin
