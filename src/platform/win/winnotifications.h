#pragma once

// Notification-area balloons, which Windows 10/11 shows as toasts. They need no registration
// (no shortcut, no activator), so they work from a portable copy too. The system does not say
// which balloon was clicked, so a click opens the payload of the last one shown.

#include "platform/notifications.h"
#include "platform/win/winutil.h"

#include <string>

namespace torrelin::platform::win_os {

class BalloonNotifications : public Notifications {
public:
    // The message the notification icon posts to our window.
    static constexpr UINT kCallbackMessage = WM_APP + 0x51;
    static constexpr UINT kIconId = 1;

    BalloonNotifications() = default;
    ~BalloonNotifications() override;
    BalloonNotifications(const BalloonNotifications&) = delete;
    BalloonNotifications& operator=(const BalloonNotifications&) = delete;

    OsStatus init(Clicked onClicked) override;
    void show(std::uint32_t id, const std::string& title, const std::string& body,
              const std::string& payload) override;

    HWND window() const { return _window; }
    // Why the last balloon could not be shown, empty when it was.
    const std::string& lastError() const { return _lastError; }

private:
    static LRESULT CALLBACK _windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void _removeIcon();

    HWND _window = nullptr;
    bool _iconAdded = false;
    Clicked _clicked;
    std::string _lastPayload;
    std::string _lastError;
};

} // namespace torrelin::platform::win_os
