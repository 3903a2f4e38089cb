#pragma once

#include "platform/oserror.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace torrelin::platform {

// The desktop's notification facility. Texts are UTF-8.
class Notifications {
public:
    // The payload of the notification the user clicked.
    using Clicked = std::function<void(const std::string& payload)>;

    virtual ~Notifications() = default;

    // Makes the facility ready and names the click handler. An error where the desktop offers
    // none; calling it again after a failure tries again.
    virtual OsStatus init(Clicked onClicked) = 0;

    // Shows one notification without waiting for it; a later one with the same id replaces it.
    // Only after a successful init.
    virtual void show(std::uint32_t id, const std::string& title, const std::string& body,
                      const std::string& payload) = 0;
};

// The system's own facility: org.freedesktop.Notifications on the session bus (Linux), the
// notification area's balloons (Windows). Defined once per system.
std::unique_ptr<Notifications> createNotifications();

} // namespace torrelin::platform
