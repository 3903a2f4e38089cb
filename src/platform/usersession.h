#pragma once

#include "platform/oserror.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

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

    // The single-instance guard's local server name, one per user and session. Windows: pipe
    // names are machine-wide, so the name holds the user's SID and the session id. Linux: a
    // socket in the user's private runtime folder.
    virtual std::string instanceName() = 0;

    // Whether the other end of a connected local socket runs as this user (Windows: also in
    // this session); false when that cannot be told. `handle` is the socket's descriptor as Qt
    // gives it: the pipe's HANDLE on Windows, the socket on Linux. Arguments (an import link
    // holds the key) go only to a server that passes.
    virtual bool peerIsThisUser(std::intptr_t handle) = 0;
};

} // namespace torrelin::platform
