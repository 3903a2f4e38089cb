#pragma once

#include "app/controllerservice.h"
#include "app/uiprefs.h"
#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// Whom the push poller asks: the subscription link's own server with its token, or the
// service site without one.
PushTarget pushTarget(const std::optional<QString>& link, const BuildSettings& build,
                      const DeviceInfo& device, const QStringList& catsOff);

// The push poller's set-up and the system's notification permission.
class Notifications {
public:
    struct Setup {
        std::shared_ptr<PushChannel> push; // absent in demo mode
        std::shared_ptr<UiPrefs> prefs;
        BuildSettings build;
        DeviceInfo device;
        bool demo = false;
        std::function<QString(const QString&)> env;
        std::function<std::optional<QString>()> link; // the stored subscription link
        std::function<void()> changed;
    };
    explicit Notifications(Setup setup);

    bool has() const { return _s.push != nullptr; }
    // Whether the system lets the program notify, as last asked.
    bool enabled() const { return _enabled; }
    // Asks the system, and opens its settings when notifications are off.
    QCoro::Task<void> ask();
    // Asks the system once per installation, after the first connection.
    QCoro::Task<void> askOnce();
    QCoro::Task<void> refreshState();
    void setCategory(const QString& category, bool on);
    void configure();
    // Forgets the poller's place, as after sign-out.
    QCoro::Task<void> reset();

private:
    Setup _s;
    bool _enabled = true;
};

} // namespace torrelin
