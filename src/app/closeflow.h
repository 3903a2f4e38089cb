#pragma once

#include "app/navigation.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace torrelin {

class AppController;

// The window's close button: to the tray, or out, asking once which the user means.
class CloseFlow {
public:
    explicit CloseFlow(AppController& controller);

    // Registered by the root screen: the close question; absent answer = dismissed.
    std::function<QCoro::Task<std::optional<CloseChoice>>()> askTrayHint;

    QCoro::Task<void> request();
    bool asking() const { return _asking; }

private:
    AppController& _c;
    bool _asking = false;
};

} // namespace torrelin
