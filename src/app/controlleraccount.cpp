// The controller's account and settings actions: sign-in, trial, deletion, invitations,
// outside addresses, and the settings helpers the screens call.
#include "app/controller.h"

#include "app/controllerutil.h"
#include "app/domainutils.h"
#include "core/base/text.h"

#include <QRegularExpression>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

// The co_return after the throw is never reached, but it makes this body a coroutine. Without it
// the exception would leave the call itself; with it the task carries the exception to whoever
// awaits it. renew() is built the same way.
QCoro::Task<Tariffs> AccountApi::tariffs() {
    throw std::runtime_error("тарифы недоступны");
    co_return Tariffs{};
}

QCoro::Task<QString> AccountApi::renew(qint64, qint64) {
    throw std::runtime_error("оплата недоступна");
    co_return QString();
}

// No status is an ordinary answer here, so unlike the two methods above it doesn't throw.
QCoro::Task<std::optional<QString>> AccountApi::lastPaymentStatus() {
    co_return std::nullopt;
}

// The caller owns the client and has to check for null, as deleteAccount() and inviteFriend() do.
// Each call builds a new client from the link stored at that moment.
std::unique_ptr<AccountApi> AppController::api() const {
    if (!hasApi()) {
        return nullptr;
    }
    VpnEngineApi* engine = &_engine;
    // hasApi() has just proved that the service and the link exist. The lambda reads the tunnel
    // port whenever it is called, so a changed port is picked up. It holds a plain engine pointer,
    // so the engine must outlive the client.
    return _o.service->account(*_engine.subUrl(), [engine] { return engine->tunnelPort(); });
}

bool AppController::hasApi() const {
    if (_o.demo || !_o.service) {
        return false;
    }
    const auto link = _engine.subUrl();
    return link && !link->isEmpty();
}

// A letter first, then 2 to 31 letters, digits or underscores, so 3 to 32 characters in all.
// "my_bot" passes; "my-bot" and "1bot" don't.
bool AppController::isPlainHandle(const QString& handle) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{2,31}$"));
    return plain.match(handle).hasMatch();
}

bool AppController::isOpenableUrl(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" || scheme == u"http") {
        return !url.host().isEmpty();
    }
    // The messenger's own links ("tg:resolve?domain=...") open the installed client.
    return scheme == u"tg";
}

// A leading "@" is dropped before the check, so "@my_bot" gives "my_bot". A missing or malformed
// handle falls back to the build setting, which is returned unchecked.
QString AppController::botHandle() const {
    if (_state.info && _state.info->bot) {
        QString handle = trimBlanks(*_state.info->bot);
        if (handle.startsWith(u'@')) {
            handle.remove(0, 1);
        }
        if (isPlainHandle(handle)) {
            return handle;
        }
    }
    return _o.build.botHandle;
}

QString AppController::botLink() const {
    return QStringLiteral("https://t.me/") + botHandle();
}

QString AppController::supportUrl() const {
    if (_state.info && _state.info->supportUrl) {
        QString link = trimBlanks(*_state.info->supportUrl);
        // A link the opener would refuse is no support link at all; the bot always answers.
        if (!link.isEmpty() && isOpenableUrl(QUrl(link, QUrl::TolerantMode))) {
            return link;
        }
    }
    return botLink();
}

bool AppController::openUrl(const QString& url) {
    // Trimmed and parsed the same way as in supportUrl(), so a link accepted there isn't refused
    // here for its form.
    const QUrl target(trimBlanks(url), QUrl::TolerantMode);
    if (!isOpenableUrl(target)) {
        debugLine(QStringLiteral("openUrl: не открываем адрес со схемой «") + target.scheme() +
                  QStringLiteral("»"));
        return false;
    }
    try {
        if (_desktop && _desktop->openUrl(target)) {
            return true;
        }
        debugLine(QStringLiteral("openUrl failed: адрес не открылся"));
    } catch (...) {
        debugLine(QStringLiteral("openUrl failed: ") + errorText(std::current_exception()));
    }
    return false;
}

// An empty result means success, any text is the failure to show. registerTrial() relies on this
// too, as it signs in through this method.
QCoro::Task<std::optional<QString>> AppController::login(QString text) {
    // An empty answer would read as success, and an import link would toast "added".
    if (_loggingIn) {
        co_return QStringLiteral("Вход уже выполняется — подождите");
    }
    text = trimBlanks(text);
    if (text.isEmpty()) {
        co_return QStringLiteral("Вставьте ссылку-подписку или код из бота");
    }
    _loggingIn = true;
    _notify();
    std::optional<QString> message;
    try {
        message = co_await _engine.login(text);
    } catch (...) {
        message = QStringLiteral("Не получилось войти: ") + errorText(std::current_exception());
    }
    // Only a successful sign-in goes home and sets up push for the new account. After a failure
    // the user stays on the same page and can correct the text.
    if (!message) {
        _tab = AppTab::home;
        _pages.clear();
        configurePush();
    }
    _loggingIn = false;
    _notify();
    co_return message;
}

// Creates the account on the server, then signs in with the link it returned. As in login(), an
// empty result means success. The code is optional: a blank one is passed as no code at all.
QCoro::Task<std::optional<QString>> AppController::registerTrial(QString code) {
    const QString ref = trimBlanks(code);
    TrialOutcome outcome;
    if (_o.service) {
        try {
            const std::optional<QString> refArg = ref.isEmpty() ? std::nullopt : std::optional(ref);
            outcome = co_await _o.service->registerTrial(_o.device, refArg);
        } catch (...) {
            debugLine(QStringLiteral("register failed: ") + errorText(std::current_exception()));
        }
    }
    // The link decides the outcome. With no service or after an exception the outcome is still the
    // default one, so the general message is used unless the server gave its own error text.
    if (!outcome.subUrl || outcome.subUrl->isEmpty()) {
        if (outcome.error && !outcome.error->isEmpty()) {
            co_return outcome.error;
        }
        co_return QStringLiteral("Не удалось создать аккаунт");
    }
    const QString link = *outcome.subUrl;
    const std::optional<QString> message = co_await login(link);
    if (message) {
        co_return message;
    }
    // The friend code has served its purpose once the sign-in succeeds; after any failure above it
    // is kept for another try.
    _friendCode.reset();
    setToast(outcome.days > 0 ? QStringLiteral("Готово! ") + QString::number(outcome.days) +
                                    QStringLiteral(" дн. бесплатно — нажмите большую кнопку")
                              : QStringLiteral("Аккаунт создан — нажмите большую кнопку"));
    co_return std::nullopt;
}

// The server request goes first because api() needs the stored subscription link, and logout()
// follows whatever the answer was. The "error" set at the start therefore also covers a missing
// client and an exception, and the last text below tells the user that only the device was
// cleared.
QCoro::Task<QString> AppController::deleteAccount() {
    QString outcome = QStringLiteral("error");
    if (auto account = api()) {
        try {
            outcome = co_await account->deleteAccount();
        } catch (...) {
            debugLine(QStringLiteral("deleteAccount failed: ") + errorText(std::current_exception()));
        }
    }
    co_await logout();
    QString text;
    if (outcome == u"deleted") {
        text = QStringLiteral("Аккаунт удалён");
    } else if (outcome == u"scheduled") {
        text = QStringLiteral("Аккаунт удалится через 7 дней — в Telegram пришла кнопка «Отменить»");
    } else {
        text = QStringLiteral(
            "Ключ удалён с устройства. Чтобы удалить аккаунт на сервере, напишите в поддержку");
    }
    setToast(text);
    co_return text;
}

// The in-app page needs a service client. Demo mode, a missing service or a missing link leads to
// the site's cabinet instead.
void AppController::openRenew() {
    if (!hasApi()) {
        openUrl(QStringLiteral("https://") + _o.build.siteHost + QStringLiteral("/cabinet/"));
        return;
    }
    openPage(AppPage::renew);
}

QCoro::Task<void> AppController::inviteFriend() {
    std::optional<ReferralLink> referral;
    if (auto account = api()) {
        try {
            referral = co_await account->referral();
        } catch (...) {
            debugLine(QStringLiteral("referral failed: ") + errorText(std::current_exception()));
        }
    }
    // Without a personal link there is nothing to invite with, so the bot is opened instead. This
    // covers a missing client, a failed request and an empty answer.
    if (!referral) {
        openUrl(botLink());
        co_return;
    }
    const QString text = QStringLiteral("Пользуюсь Torrelin — быстрый VPN в одну кнопку, работает даже когда "
                                        "мобильный интернет ограничен. Держи 7 дней бесплатно по моему "
                                        "приглашению: ") +
                         referral->link + QStringLiteral(" (код ") + referral->code + QStringLiteral(")");
    bool shared = false;
    if (_desktop) {
        try {
            shared = _desktop->shareText(QStringLiteral("Torrelin — 7 дней в подарок"), text);
        } catch (...) {
            debugLine(QStringLiteral("share failed: ") + errorText(std::current_exception()));
        }
    }
    // Reached when sharing was declined or threw; the clipboard is the fallback, and the toast
    // tells the user to send the text himself.
    if (!shared) {
        if (_desktop) {
            _desktop->copyText(text);
        }
        setToast(QStringLiteral("Текст приглашения скопирован — отправьте его другу"));
    }
}

// --- settings helpers ---

QCoro::Task<std::optional<QString>> AppController::addDomain(QString text) {
    const auto domain = normalizeDomain(text);
    if (!domain) {
        co_return QStringLiteral("Не похоже на адрес сайта");
    }
    // The normalized form is both compared and stored, so the duplicate check doesn't depend on
    // how the user typed the address.
    const AppSettings current = settings();
    if (current.directDomains.contains(*domain)) {
        co_return QStringLiteral("Этот сайт уже в списке");
    }
    // g++ 12 mishandles braced temporaries inside co_await expressions: build the value first.
    AppSettings::Changes change;
    change.directDomains = current.directDomains + QStringList{*domain};
    const AppSettings next = current.copyWith(change);
    co_await updateSettings(next);
    co_return std::nullopt;
}

QCoro::Task<void> AppController::removeDomain(QString domain) {
    const AppSettings current = settings();
    QStringList left = current.directDomains;
    // Matches whole strings exactly, so the caller passes the domain as it stands in the list. An
    // unknown one leaves the list as it was, and the settings are stored again unchanged.
    left.removeAll(domain);
    AppSettings::Changes change;
    change.directDomains = left;
    const AppSettings next = current.copyWith(change);
    co_await updateSettings(next);
}

QCoro::Task<void> AppController::setCountry(std::optional<CountryOption> option) {
    const AppSettings current = settings();
    AppSettings::Changes change;
    if (option) {
        // The code is preferred and the name is used when there is none. selectedCountry() later
        // looks this value up again through matches().
        change.country = option->code.value_or(option->name);
    } else {
        // An unset change.country means "leave as it is", so removing the country needs a flag of
        // its own.
        change.clearCountry = true;
    }
    const AppSettings next = current.copyWith(change);
    co_await updateSettings(next);
}

// The system entry is written first and the setting follows its result. In demo mode, or with no
// writer, the setting alone changes.
QCoro::Task<void> AppController::setStartWithWindows(bool on) {
    bool value = on;
    if (!_o.demo && _o.setAutostart) {
        bool ok = false;
        try {
            ok = _o.setAutostart(on, settings().startMinimized);
        } catch (...) {
            debugLine(QStringLiteral("autostart failed: ") + errorText(std::current_exception()));
        }
        if (!ok) {
            // Turning on with a failed write stores false, and turning off with a failed write
            // stores true, so the setting keeps matching the entry that is still there.
            value = !on; // the switch snaps back
        }
    }
    AppSettings::Changes change;
    change.startWithWindows = value;
    // Read after the autostart call and changed in one field, so the other settings go through as
    // they are now.
    const AppSettings next = settings().copyWith(change);
    co_await updateSettings(next);
}

// Here the setting is stored first and stays even if the autostart command can't be rewritten;
// that failure is only logged.
QCoro::Task<void> AppController::setStartMinimized(bool on) {
    AppSettings::Changes change;
    change.startMinimized = on;
    const AppSettings next = settings().copyWith(change);
    co_await updateSettings(next);
    // The minimized choice is part of the autostart command, so the command is rewritten, but only
    // when autostart is on. Otherwise passing true below would switch it on unasked.
    if (_o.demo || !_o.setAutostart || !settings().startWithWindows) {
        co_return;
    }
    try {
        if (!_o.setAutostart(true, on)) {
            debugLine(QStringLiteral("autostart: не удалось переписать команду"));
        }
    } catch (...) {
        debugLine(QStringLiteral("autostart rewrite failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> AppController::migrateStartMinimized() {
    UiPrefs& prefs = *_o.prefs;
    // With an engine that hasn't started, the settings can't be relied on. Leaving the flag unset
    // lets a later start do the migration.
    if (prefs.autostartMigrated || !_initDone || _engineError) {
        co_return;
    }
    // Set before the settings are touched. If saving fails, the flag still holds in memory, so
    // this run doesn't try again.
    prefs.autostartMigrated = true;
    // Only a stored flag makes this once per installation.
    if (!prefs.save()) {
        co_return;
    }
    const AppSettings current = settings();
    // Autostart on with minimized off becomes minimized on. Any other pair is left alone, and
    // since the flag is already stored, a user who later turns minimized off keeps that choice.
    if (current.startWithWindows && !current.startMinimized) {
        AppSettings::Changes change;
        change.startMinimized = true;
        const AppSettings next = current.copyWith(change);
        co_await updateSettings(next);
    }
}

} // namespace torrelin
