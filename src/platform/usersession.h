#pragma once

#include "platform/oserror.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace torrelin::platform {

// Tick counts wrap every 49.7 days; the difference stays right across one wrap.
constexpr std::uint32_t tickDifference(std::uint32_t earlier, std::uint32_t later) {
    return later - earlier;
}

// The logged-on user's desktop session.
class UserSession {
public:
    virtual ~UserSession() = default;

    using IdleAnswer = std::function<void(OsResult<std::chrono::milliseconds>)>;

    // Time since the last keyboard or mouse input, in milliseconds modulo 2^32, handed to
    // `done` exactly once. Windows: GetLastInputInfo and GetTickCount, answered before the
    // call returns. Linux: GNOME's idle monitor over D-Bus, answered from the event loop when
    // the reply arrives (within a bound); an error where the desktop offers none.
    virtual void idleTime(IdleAnswer done) = 0;

    // The "AppsUseLightTheme" DWORD (0 = dark apps) of the current user's
    // Software/Microsoft/Windows/CurrentVersion/Themes/Personalize key.
    // Linux: GNOME's colour scheme, "prefer-dark" as 0.
    virtual OsResult<std::uint32_t> appsUseLightTheme() = 0;
};

} // namespace torrelin::platform
