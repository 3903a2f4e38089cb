#pragma once

#include "app/enginestatus.h"
#include "app/uiprefs.h"
#include "core/base/engineapi.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// The settings as the screens change them: a change shows at once and stays shown until the
// engine has it, and the helpers turn a switch or a typed site into the whole new value.
class SettingsEdits {
public:
    struct Setup {
        std::shared_ptr<UiPrefs> prefs;
        bool demo = false;
        // Writes the autostart entry (enable, minimized); success. Absent in demo mode.
        std::function<bool(bool, bool)> setAutostart;
        std::function<void()> changed;
    };
    SettingsEdits(VpnEngineApi& engine, const EngineStatus& status, Setup setup);

    AppSettings current() const;
    std::optional<AppSettings> pending() const { return _pending; }
    // The offered country the setting names, or one made from the setting when none does.
    std::optional<CountryOption> country() const;
    void dropPending() { _pending.reset(); }

    QCoro::Task<void> update(AppSettings settings);
    // The text to show when the site is refused.
    QCoro::Task<std::optional<QString>> addDomain(QString text);
    QCoro::Task<void> removeDomain(QString domain);
    QCoro::Task<void> setCountry(std::optional<CountryOption> option);
    QCoro::Task<void> setStartWithWindows(bool on);
    QCoro::Task<void> setStartMinimized(bool on);
    // Once per installation: an autostart from before the minimized switch starts minimized.
    QCoro::Task<void> migrateStartMinimized();

private:
    VpnEngineApi& _engine;
    const EngineStatus& _status;
    Setup _s;
    std::optional<AppSettings> _pending;
};

} // namespace torrelin
