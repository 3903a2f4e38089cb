/*
 * Shows notifications as balloons on a temporary notification-area icon and reports clicks on
 * them. Initialisation creates a hidden window for the icon's messages; showing a balloon adds the
 * icon if needed and remembers the payload; the window procedure takes the icon away when the
 * balloon ends and hands the payload to the click callback. Initialisation must come first, on a
 * thread that runs a message loop, since the messages arrive through that thread.
 */
#include "platform/win/winnotifications.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <memory>

namespace torrelin::platform::win_os {

namespace {

const wchar_t* const kWindowClass = L"Torrelin.Notifications";

// shell32 is loaded on first use, so the layer links only what it always needs.
using ShellNotifyIcon = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);

ShellNotifyIcon shellNotifyIcon() {
    // The lookup runs once per process and its result is kept, a null one included, so a failed
    // load is not tried again.
    static const ShellNotifyIcon function = [] {
        HMODULE shell = LoadLibraryW(L"shell32.dll");
        return shell ? reinterpret_cast<ShellNotifyIcon>(
                           reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconW")))
                     : nullptr;
    }();
    return function;
}

// Fills a fixed-size field of the icon data, keeping one unit for the terminator. The tooltip
// field has 128 units, so a text of 200 is cut to 127.
template <std::size_t N> void copyTruncated(wchar_t (&target)[N], const std::string& utf8) {
    const std::wstring text = wide(utf8);
    const std::size_t length = std::min(text.size(), N - 1);
    std::wmemcpy(target, text.data(), length);
    target[length] = L'\0';
}

NOTIFYICONDATAW iconData(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = BalloonNotifications::kIconId;
    return data;
}

} // namespace

BalloonNotifications::~BalloonNotifications() {
    // The icon goes first: the shell identifies it by its window, which must still exist for
    // NIM_DELETE.
    _removeIcon();
    if (_window) {
        DestroyWindow(_window);
    }
}

OsStatus BalloonNotifications::init(Clicked onClicked) {
    _clicked = std::move(onClicked);
    // A repeated call replaces the callback and keeps the existing window.
    if (_window) {
        return success();
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &BalloonNotifications::_windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // The class may remain from an earlier object in this process. It can be shared, because the
    // window procedure finds its object through each window's user data.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return errorOf(OsStep::call, "RegisterClassEx", GetLastError());
    }
    // A message-only window: the shell sends the icon's messages there, and the thread's
    // message loop (the app's one event loop) dispatches them.
    _window = CreateWindowExW(0, kWindowClass, L"Torrelin", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
    if (!_window) {
        return errorOf(OsStep::call, "CreateWindowEx", GetLastError());
    }
    // Messages sent during CreateWindowExW arrive before this pointer is set, so the window
    // procedure must accept a null object.
    SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!shellNotifyIcon()) {
        const DWORD code = GetLastError();
        DestroyWindow(_window);
        // Left null, so a later init starts over and show reports that it is not initialised.
        _window = nullptr;
        return errorOf(OsStep::load, "Shell_NotifyIcon", code);
    }
    return success();
}

void BalloonNotifications::show(std::uint32_t, const std::string& title, const std::string& body,
                                const std::string& payload) {
    if (!_window) {
        _lastError = "not initialised";
        return;
    }
    _lastPayload = payload;
    ShellNotifyIcon notify = shellNotifyIcon();
    // The icon exists only while a balloon is up, so the shell's own tray icon stays the one
    // the user sees.
    if (!_iconAdded) {
        NOTIFYICONDATAW add = iconData(_window);
        add.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        add.uCallbackMessage = kCallbackMessage;
        add.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!add.hIcon) {
            add.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
        }
        copyTruncated(add.szTip, "Torrelin");
        if (!notify(NIM_ADD, &add)) {
            _lastError = errorOf(OsStep::call, "Shell_NotifyIcon(NIM_ADD)", GetLastError()).text();
            return;
        }
        NOTIFYICONDATAW version = iconData(_window);
        version.uVersion = NOTIFYICON_VERSION_4;
        // Must follow NIM_ADD, as it applies to an existing icon. It selects the message layout
        // that the window procedure decodes.
        notify(NIM_SETVERSION, &version);
        _iconAdded = true;
    }
    NOTIFYICONDATAW balloon = iconData(_window);
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    copyTruncated(balloon.szInfoTitle, title);
    // The shell takes an empty text as a request to remove the balloon, so an empty body is sent
    // as one space.
    copyTruncated(balloon.szInfo, body.empty() ? std::string(" ") : body);
    if (!notify(NIM_MODIFY, &balloon)) {
        _lastError = errorOf(OsStep::call, "Shell_NotifyIcon(NIM_MODIFY)", GetLastError()).text();
        return;
    }
    _lastError.clear();
}

void BalloonNotifications::_removeIcon() {
    if (_iconAdded && _window) {
        NOTIFYICONDATAW data = iconData(_window);
        if (auto notify = shellNotifyIcon()) {
            notify(NIM_DELETE, &data);
        }
    }
    _iconAdded = false;
}

LRESULT CALLBACK BalloonNotifications::_windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<BalloonNotifications*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kCallbackMessage) {
        // With NOTIFYICON_VERSION_4 the event is in the low word of lParam.
        switch (LOWORD(lParam)) {
        case NIN_BALLOONUSERCLICK: {
            // Copied because the callback may show another balloon, which overwrites the member.
            // Removing the icon before the callback also lets that new balloon add its own icon
            // without losing it here.
            const std::string payload = self->_lastPayload;
            self->_removeIcon();
            if (self->_clicked && !payload.empty()) {
                self->_clicked(payload);
            }
            return 0;
        }
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
            self->_removeIcon();
            return 0;
        default:
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace torrelin::platform::win_os

namespace torrelin::platform {

std::unique_ptr<Notifications> createNotifications() {
    return std::make_unique<win_os::BalloonNotifications>();
}

} // namespace torrelin::platform
