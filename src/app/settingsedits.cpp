/*
 * Applies setting changes optimistically: a switch, a chosen country or a typed site becomes a
 * whole new AppSettings, which `update` shows as pending before the engine has taken it. Each edit
 * starts from `current`, which prefers the pending value, so a second quick edit builds on the
 * first instead of undoing it. The autostart entry lives outside the engine and is written through
 * a callback, and the two autostart switches keep it in step with the settings.
 */
#include "app/settingsedits.h"

#include "app/controllerutil.h"
#include "app/domainutils.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

SettingsEdits::SettingsEdits(VpnEngineApi& engine, const EngineStatus& status, Setup setup)
    : _engine(engine), _status(status), _s(std::move(setup)) {}

// Until init is done the engine is not asked and plain defaults are returned.
AppSettings SettingsEdits::current() const {
    if (_pending) {
        return *_pending;
    }
    return _status.initDone() ? _engine.settings() : AppSettings{};
}

std::optional<CountryOption> SettingsEdits::country() const {
    const auto setting = current().country;
    if (!setting) {
        return std::nullopt;
    }
    for (const auto& option : _status.countries()) {
        if (option.matches(setting)) {
            return option;
        }
    }
    // No offered country matches, so the option is built from the setting itself: "de" also fills
    // the optional code, while a longer name leaves it empty.
    return CountryOption{*setting, setting->size() == 2 ? std::optional<QString>(*setting) : std::nullopt};
}

QCoro::Task<void> SettingsEdits::update(AppSettings settings) {
    _pending = settings;
    _s.changed();
    try {
        co_await _engine.updateSettings(settings);
    } catch (...) {
        debugLine(QStringLiteral("updateSettings failed: ") + errorText(std::current_exception()));
    }
    // A later edit may have replaced the pending value during the wait, and that one must stay
    // shown. A failed update clears its own value too, so the screens fall back to what the engine
    // holds.
    if (_pending == settings) {
        _pending.reset();
    }
    _s.changed();
}

QCoro::Task<std::optional<QString>> SettingsEdits::addDomain(QString text) {
    const auto domain = normalizeDomain(text);
    if (!domain) {
        co_return QStringLiteral("Не похоже на адрес сайта");
    }
    const AppSettings now = current();
    if (now.directDomains.contains(*domain)) {
        co_return QStringLiteral("Этот сайт уже в списке");
    }
    // g++ 12 mishandles braced temporaries inside co_await expressions: build the value first.
    AppSettings::Changes change;
    change.directDomains = now.directDomains + QStringList{*domain};
    const AppSettings next = now.copyWith(change);
    co_await update(next);
    co_return std::nullopt;
}

QCoro::Task<void> SettingsEdits::removeDomain(QString domain) {
    const AppSettings now = current();
    QStringList left = now.directDomains;
    left.removeAll(domain);
    AppSettings::Changes change;
    change.directDomains = left;
    const AppSettings next = now.copyWith(change);
    co_await update(next);
}

QCoro::Task<void> SettingsEdits::setCountry(std::optional<CountryOption> option) {
    const AppSettings now = current();
    AppSettings::Changes change;
    if (option) {
        // An option without a code is stored by its name, and `country` later matches that text
        // against the offered list.
        change.country = option->code.value_or(option->name);
    } else {
        change.clearCountry = true;
    }
    const AppSettings next = now.copyWith(change);
    co_await update(next);
}

QCoro::Task<void> SettingsEdits::setStartWithWindows(bool on) {
    bool value = on;
    if (!_s.demo && _s.setAutostart) {
        bool ok = false;
        try {
            ok = _s.setAutostart(on, current().startMinimized);
        } catch (...) {
            debugLine(QStringLiteral("autostart failed: ") + errorText(std::current_exception()));
        }
        if (!ok) {
            value = !on; // the switch snaps back
        }
    }
    AppSettings::Changes change;
    change.startWithWindows = value;
    const AppSettings next = current().copyWith(change);
    co_await update(next);
}

QCoro::Task<void> SettingsEdits::setStartMinimized(bool on) {
    AppSettings::Changes change;
    change.startMinimized = on;
    const AppSettings next = current().copyWith(change);
    // The setting is stored first, whatever happens to the entry. The entry is rewritten only when
    // autostart is on, because writing it would otherwise turn autostart on.
    co_await update(next);
    if (_s.demo || !_s.setAutostart || !current().startWithWindows) {
        co_return;
    }
    try {
        if (!_s.setAutostart(true, on)) {
            debugLine(QStringLiteral("autostart: не удалось переписать команду"));
        }
    } catch (...) {
        debugLine(QStringLiteral("autostart rewrite failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> SettingsEdits::migrateStartMinimized() {
    UiPrefs& prefs = *_s.prefs;
    if (prefs.autostartMigrated || !_status.initDone() || _status.engineError()) {
        co_return;
    }
    prefs.autostartMigrated = true;
    // Only a stored flag makes this once per installation.
    if (!prefs.save()) {
        co_return;
    }
    const AppSettings now = current();
    if (now.startWithWindows && !now.startMinimized) {
        AppSettings::Changes change;
        change.startMinimized = true;
        const AppSettings next = now.copyWith(change);
        co_await update(next);
    }
}

} // namespace torrelin
