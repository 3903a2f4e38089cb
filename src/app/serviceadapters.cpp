/*
 * Adapts the service API and the push bridge to the interfaces the controller works with, so that
 * the controller sees only its own types. `AppApiService` builds an `AppApiAccount` around a new
 * `AppApi` for each account and makes the anonymous calls itself; `PushBridgeChannel` forwards to
 * a bridge it refers to but does not own. Apart from the conversion between the two sets of types,
 * calls and results pass straight through.
 */
#include "app/serviceadapters.h"

namespace torrelin {

namespace {

class AppApiAccount : public AccountApi {
public:
    explicit AppApiAccount(AppApi api) : _api(std::move(api)) {}

    QCoro::Task<QList<SupportEntry>> supportList() override {
        const QList<SupportMsg> messages = co_await _api.supportList();
        QList<SupportEntry> entries;
        entries.reserve(messages.size());
        for (const SupportMsg& m : messages) {
            // Filled by position, so the order must follow the fields of `SupportEntry`.
            entries.append(SupportEntry{m.id, m.fromUser, m.text, m.createdAt});
        }
        co_return entries;
    }
    QCoro::Task<bool> supportSend(QString text) override {
        co_return co_await _api.supportSend(std::move(text));
    }
    QCoro::Task<std::optional<ReferralLink>> referral() override {
        const std::optional<Referral> found = co_await _api.referral();
        // A missing referral stays absent instead of becoming a link with empty fields.
        if (!found) {
            co_return std::nullopt;
        }
        co_return ReferralLink{found->code, found->link};
    }
    QCoro::Task<QString> deleteAccount() override { co_return co_await _api.deleteAccount(); }
    QCoro::Task<bool> report(Json fields) override { co_return co_await _api.report(std::move(fields)); }
    QCoro::Task<void> connected() override { co_await _api.connected(); }
    QCoro::Task<Tariffs> tariffs() override { co_return co_await _api.tariffs(); }
    QCoro::Task<QString> renew(qint64 planId, qint64 months) override {
        co_return co_await _api.renew(planId, months);
    }
    QCoro::Task<std::optional<QString>> lastPaymentStatus() override {
        co_return co_await _api.lastPaymentStatus();
    }

private:
    AppApi _api;
};

} // namespace

AppApiService::AppApiService(DeviceInfo device, AppApiSettings settings)
    : _device(std::move(device)), _settings(std::move(settings)) {}

std::unique_ptr<AccountApi> AppApiService::account(QString subUrl,
                                                   std::function<std::optional<quint16>()> tunnelPort) {
    // The device and settings are not moved, because later accounts need them too. The port
    // function is handed on uncalled, which lets the port be looked up at the time of use.
    return std::make_unique<AppApiAccount>(AppApi(subUrl, _device, std::move(tunnelPort), _settings));
}

QCoro::Task<TrialOutcome> AppApiService::registerTrial(DeviceInfo device, std::optional<QString> ref) {
    // Uses the device passed in, not `_device`; the settings are the shared ones.
    const RegisterResult result =
        co_await AppApi::registerDevice(std::move(device), std::move(ref), _settings);
    TrialOutcome outcome;
    outcome.subUrl = result.subUrl;
    outcome.days = static_cast<int>(result.days);
    outcome.error = result.message;
    co_return outcome;
}

QCoro::Task<void> AppApiService::pushOpened(QString id) {
    co_await AppApi::pushOpened(std::move(id), _device, _settings);
}

PushConfig PushBridgeChannel::toConfig(const PushTarget& target) {
    // The values are matched by position: swapping two strings such as `token` and `hwid` would
    // still compile.
    return PushConfig{target.base,  target.token,   target.hwid,   target.os,
                      target.model, target.version, target.catsOff};
}

void PushBridgeChannel::configure(PushTarget target) {
    _bridge.configure(toConfig(target));
}

QCoro::Task<void> PushBridgeChannel::reset() {
    co_await _bridge.reset();
}

QCoro::Task<bool> PushBridgeChannel::enabled() {
    // The bridge answers synchronously; the coroutine exists only to fit the interface.
    co_return _bridge.enabled();
}

void PushBridgeChannel::openSettings() {
    _bridge.openSettings();
}

} // namespace torrelin
