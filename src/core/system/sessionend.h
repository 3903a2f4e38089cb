#pragma once

#include "platform/internetsettings.h"

#include <cstdint>
#include <string_view>

namespace torrelin {

// What the runner does with the system proxy when Windows ends the user's session: a proxy
// still pointing at our local ports is switched to direct, so that the next session does not
// start with a dead proxy, and switched back if the session end is cancelled.
// Plain standard C++: the runner calls it from its window procedure.
class SessionEndProxy {
public:
    explicit SessionEndProxy(platform::InternetSettings& internet) : _internet(internet) {}

    // Session end queried, or really happening: switch a proxy of ours to direct and remember
    // the flags it had. A second check finds the proxy direct and keeps the first value.
    void switchOff();
    // Session end: really ending runs the check again; cancelled gives the saved flags back
    // while the server is still ours and the proxy still off.
    void sessionEnded(bool ending);

    // 0 while nothing is saved.
    std::uint32_t savedFlags() const { return _savedFlags; }

    // Our server list: it begins with "http=127.0.0.1:" and holds a "socks=127.0.0.1:" entry.
    static bool isOurs(std::string_view server);

private:
    platform::InternetSettings& _internet;
    std::uint32_t _savedFlags = 0;
};

} // namespace torrelin
