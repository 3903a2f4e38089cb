#pragma once

#include "app/controllerservice.h"
#include "app/pushbridge.h"
#include "core/service/appapi.h"

#include <memory>

namespace torrelin {

// The service API behind the controller's seam: one fresh AppApi per account use, the
// anonymous calls (trial, push opened) made with the same settings and device.
class AppApiService : public ServiceClient {
public:
    AppApiService(DeviceInfo device, AppApiSettings settings);

    std::unique_ptr<AccountApi> account(QString subUrl,
                                        std::function<std::optional<quint16>()> tunnelPort) override;
    QCoro::Task<TrialOutcome> registerTrial(DeviceInfo device, std::optional<QString> ref) override;
    QCoro::Task<void> pushOpened(QString id) override;

private:
    DeviceInfo _device;
    AppApiSettings _settings;
};

// The push bridge behind the controller's seam. The bridge is not owned: start-up keeps it.
class PushBridgeChannel : public PushChannel {
public:
    explicit PushBridgeChannel(PushBridge& bridge) : _bridge(bridge) {}

    void configure(PushTarget target) override;
    QCoro::Task<void> reset() override;
    QCoro::Task<bool> enabled() override;
    void openSettings() override;

    static PushConfig toConfig(const PushTarget& target);

private:
    PushBridge& _bridge;
};

} // namespace torrelin
