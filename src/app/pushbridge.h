#pragma once

#include "app/uiprefs.h"
#include "core/service/appapi.h"
#include "platform/notifications.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

struct PushTiming {
    std::chrono::milliseconds pollPeriod{std::chrono::minutes(15)};
};

// The service's news and account messages as desktop notifications. The rest of the program
// talks to this interface only.
class PushBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PushBridge() override = default;

    // Store the config, start the periodic poll if it is not running, and poll at once.
    virtual void configure(PushConfig config) = 0;
    // One poll; nothing without a config or while a poll runs.
    virtual QCoro::Task<void> pollNow() = 0;
    // Forget the config, stop polling and clear the stored cursor.
    virtual QCoro::Task<void> reset() = 0;
    // Whether notifications are allowed.
    virtual bool enabled() const = 0;
    // The system's notification settings; errors are ignored.
    virtual void openSettings() = 0;

signals:
    // A poll has ended, whatever its outcome.
    void pollFinished();
};

// Polls the service (every 15 minutes and on every configure) and shows each new item as a
// notification whose click hands a "torrelin://open" link to `onOpen`.
class WindowsPush : public PushBridge {
    Q_OBJECT
public:
    using OpenLink = std::function<void(const QString& link)>;

    WindowsPush(UiPrefs& prefs, OpenLink onOpen, std::unique_ptr<platform::Notifications> toasts,
                AppApiSettings api, PushTiming timing = {}, QObject* parent = nullptr);

    void configure(PushConfig config) override;
    QCoro::Task<void> pollNow() override;
    QCoro::Task<void> reset() override;
    bool enabled() const override { return true; }
    void openSettings() override;

    const std::optional<PushConfig>& config() const { return _config; }
    bool polling() const { return _polling; }
    bool timerActive() const { return _timer != nullptr && _timer->isActive(); }

    // "torrelin://open?to=<action>&msg=<id>", both query-encoded.
    static QString deepLink(const PushItem& item);
    // The same item always gets the same id, so it replaces its own notification.
    static std::uint32_t notificationId(const QString& itemId);

private:
    bool _init();

    UiPrefs& _prefs;
    OpenLink _onOpen;
    std::unique_ptr<platform::Notifications> _toasts;
    AppApiSettings _api;
    PushTiming _timing;
    std::optional<PushConfig> _config;
    std::unique_ptr<QTimer> _timer;
    bool _ready = false;
    bool _polling = false;
    // Bumped by every configure and reset: a poll that started under an older one drops its result.
    quint64 _generation = 0;
    bool _pollAgain = false;
};

// The program's push bridge over the system's notification facility.
std::unique_ptr<PushBridge> createPushBridge(UiPrefs& prefs, WindowsPush::OpenLink onOpen,
                                             AppApiSettings api);

} // namespace torrelin
