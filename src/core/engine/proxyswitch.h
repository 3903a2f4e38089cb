#pragma once

#include "core/engine/corekeeper.h"
#include "core/engine/instanceclaim.h"
#include "core/system/sysproxy.h"

namespace torrelin {

// The system proxy as the connection holds it: switched on to the main core's ports with the
// logon command that repairs it, moved with the core, and given back when the connection ends,
// unless what is there is another copy's.
class ProxySwitch {
public:
    ProxySwitch(SysProxy& proxy, const InstanceClaim& claim) : _proxy(proxy), _claim(claim) {}

    // Switched on in this run, also when the switch was only half done.
    bool on() const { return _on; }
    // The proxy points at `ports` (now, or already); false when the system refused it.
    bool switchOn(PortPair ports, bool startWithWindows);
    // The main core moved to `ports`: a proxy that is on follows at once.
    void follow(PortPair ports);
    // The autostart setting changed: a proxy that is on gets the fitting repair command.
    void renewGuard(bool startWithWindows);
    // The connection ended: the user's proxy comes back when this copy may restore it.
    void giveBack();
    // The last switch failed because the user's settings could not be saved first.
    bool lastEnableUnsaved() const { return _proxy.lastEnableUnsaved(); }

private:
    SysProxy& _proxy;
    const InstanceClaim& _claim;
    bool _on = false;
};

} // namespace torrelin
