#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <optional>

namespace torrelin {

class AppController;

// The big button and the engine actions beside it, with their failures kept from the screens.
class Connection {
public:
    explicit Connection(AppController& controller);

    QCoro::Task<void> connect();
    // A second press within the double-click time is the same press; on an account stop the
    // button asks the service again instead.
    QCoro::Task<void> toggle();
    QCoro::Task<void> measureSpeed();
    // False when the refresh failed or one was already on its way.
    QCoro::Task<bool> refresh();
    bool refreshing() const { return _refreshing; }

private:
    AppController& _c;
    bool _refreshing = false;
    std::optional<QDateTime> _lastToggle;
};

} // namespace torrelin
