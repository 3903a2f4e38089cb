/*
 * Carries out sign-in, trial, deletion, sign-out and invitation as coroutines over the engine and
 * the service. The engine holds the signed-in state: a client for account calls is built per use
 * from its stored link, the trial hands the link it receives to the ordinary sign-in, and deletion
 * ends in the ordinary sign-out. A throw from an awaited engine or service call becomes message
 * text or a debug line, so the flow goes on to its own ending. For sign-in and the trial an absent
 * result means success.
 */
#include "app/accountactions.h"

#include "app/controller.h"
#include "app/controllerutil.h"
#include "core/base/text.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

// The co_return after the throw is never reached, but it makes the function a coroutine. The
// exception is therefore kept in the task and surfaces where the caller awaits it, not at the call
// itself.
QCoro::Task<Tariffs> AccountApi::tariffs() {
    throw std::runtime_error("тарифы недоступны");
    co_return Tariffs{};
}

QCoro::Task<QString> AccountApi::renew(qint64, qint64) {
    throw std::runtime_error("оплата недоступна");
    co_return QString();
}

QCoro::Task<std::optional<QString>> AccountApi::lastPaymentStatus() {
    co_return std::nullopt;
}

// The last text also covers "error", the value deleteAccount() starts from, so it speaks only of
// the key on the device. It fits because deleteAccount() picks the text after logout().
QString deletionText(const QString& outcome) {
    if (outcome == u"deleted") {
        return QStringLiteral("Аккаунт удалён");
    }
    if (outcome == u"scheduled") {
        return QStringLiteral("Аккаунт удалится через 7 дней — в Telegram пришла кнопка «Отменить»");
    }
    return QStringLiteral("Ключ удалён с устройства. Чтобы удалить аккаунт на сервере, напишите в поддержку");
}

// A count of zero, the default in TrialOutcome, or below drops the number from the text; 7 gives
// "Готово! 7 дн. бесплатно".
QString trialReadyText(int days) {
    if (days > 0) {
        return QStringLiteral("Готово! ") + QString::number(days) +
               QStringLiteral(" дн. бесплатно — нажмите большую кнопку");
    }
    return QStringLiteral("Аккаунт создан — нажмите большую кнопку");
}

QString invitationText(const ReferralLink& referral) {
    return QStringLiteral("Пользуюсь Torrelin — быстрый VPN в одну кнопку, работает даже когда "
                          "мобильный интернет ограничен. Держи 7 дней бесплатно по моему "
                          "приглашению: ") +
           referral.link + QStringLiteral(" (код ") + referral.code + QStringLiteral(")");
}

AccountActions::AccountActions(AppController& controller) : _c(controller) {}

std::unique_ptr<AccountApi> AccountActions::api() const {
    if (!hasApi()) {
        return nullptr;
    }
    // The lambda keeps a plain pointer and asks for the tunnel port when it is called, not now, so
    // the engine must outlive the client. Dereferencing subUrl() relies on the hasApi() check
    // above.
    VpnEngineApi* engine = &_c.engine();
    return _c.options().service->account(*engine->subUrl(), [engine] { return engine->tunnelPort(); });
}

bool AccountActions::hasApi() const {
    if (_c.options().demo || !_c.options().service) {
        return false;
    }
    const auto link = _c.engine().subUrl();
    return link && !link->isEmpty();
}

QCoro::Task<std::optional<QString>> AccountActions::login(QString text) {
    // An empty answer would read as success, and an import link would toast "added".
    if (_loggingIn) {
        co_return QStringLiteral("Вход уже выполняется — подождите");
    }
    text = trimBlanks(text);
    if (text.isEmpty()) {
        co_return QStringLiteral("Вставьте ссылку-подписку или код из бота");
    }
    // Set with no suspension since the check above, so two calls cannot both get past it. The
    // catch below keeps a throw from skipping the line that clears the flag, which would refuse
    // every later sign-in.
    _loggingIn = true;
    emit _c.changed();
    std::optional<QString> message;
    try {
        message = co_await _c.engine().login(text);
    } catch (...) {
        message = QStringLiteral("Не получилось войти: ") + errorText(std::current_exception());
    }
    // Pages and the push target change only after a successful sign-in; a failed one leaves the
    // user where they were.
    if (!message) {
        _c.nav().reset();
        _c.notifications().configure();
    }
    _loggingIn = false;
    emit _c.changed();
    co_return message;
}

QCoro::Task<std::optional<QString>> AccountActions::registerTrial(QString code) {
    const QString ref = trimBlanks(code);
    TrialOutcome outcome;
    if (const auto& service = _c.options().service) {
        try {
            // A blank code goes out as absent, not as an empty string.
            const std::optional<QString> refArg = ref.isEmpty() ? std::nullopt : std::optional(ref);
            outcome = co_await service->registerTrial(_c.options().device, refArg);
        } catch (...) {
            debugLine(QStringLiteral("register failed: ") + errorText(std::current_exception()));
        }
    }
    // A throw above leaves the outcome at its defaults, so it ends here with the general text, as
    // does a missing service.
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
    // The friend's code is dropped only once the sign-in has worked, so a trial that failed can be
    // tried again with it.
    _friendCode.reset();
    _c.notices().setToast(trialReadyText(outcome.days));
    co_return std::nullopt;
}

QCoro::Task<QString> AccountActions::deleteAccount() {
    // Stays "error" when there is no client or the call throws.
    QString outcome = QStringLiteral("error");
    if (auto account = api()) {
        try {
            outcome = co_await account->deleteAccount();
        } catch (...) {
            debugLine(QStringLiteral("deleteAccount failed: ") + errorText(std::current_exception()));
        }
    }
    // Must follow the service call, because api() needs the stored link that signing out gives up.
    co_await logout();
    const QString text = deletionText(outcome);
    _c.notices().setToast(text);
    co_return text;
}

QCoro::Task<void> AccountActions::logout() {
    try {
        co_await _c.engine().logout();
    } catch (...) {
        debugLine(QStringLiteral("logout failed: ") + errorText(std::current_exception()));
    }
    // Reached even when the engine's sign-out threw, so the local clean-up does not depend on it.
    _c.nav().reset();
    _c.edits().dropPending();
    co_await _c.notifications().reset();
    _c.notifications().configure();
    emit _c.changed();
}

QCoro::Task<void> AccountActions::inviteFriend() {
    std::optional<ReferralLink> referral;
    if (auto account = api()) {
        try {
            referral = co_await account->referral();
        } catch (...) {
            debugLine(QStringLiteral("referral failed: ") + errorText(std::current_exception()));
        }
    }
    // Covers three cases alike: no client, a failed call and a service without a referral to give.
    if (!referral) {
        _c.addresses().open(_c.addresses().botLink());
        co_return;
    }
    const QString text = invitationText(*referral);
    Desktop* desktop = _c.desktop();
    bool shared = false;
    if (desktop) {
        try {
            shared = desktop->shareText(QStringLiteral("Torrelin — 7 дней в подарок"), text);
        } catch (...) {
            debugLine(QStringLiteral("share failed: ") + errorText(std::current_exception()));
        }
    }
    // A share that was declined and one that threw both fall back to the clipboard.
    if (!shared) {
        if (desktop) {
            desktop->copyText(text);
        }
        _c.notices().setToast(QStringLiteral("Текст приглашения скопирован — отправьте его другу"));
    }
}

} // namespace torrelin
