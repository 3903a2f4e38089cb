#pragma once

#include "core/base/storage.h"
#include "core/proxy/xrayrunner.h"
#include "core/system/sysproxy.h"
#include "platform/filelock.h"

#include <QString>

#include <memory>
#include <optional>

namespace torrelin {

// Whether this copy may switch off a system proxy: one it switched on itself in this run, or
// a saved state a crash left while no other copy runs (another copy's state is its own).
bool mayRestoreProxy(bool proxyOn, bool sole, bool savedStateExists);
// The logon command that repairs a proxy left on, for the program at `exe`; none when the
// autostart entry already starts it at logon or `exe` is no shipped program (a test host).
std::optional<QString> logonCommand(bool startWithWindows, const QString& exe);

// This copy's claim on the engine's machine-wide things (the cores in the pid file, the system
// proxy): the instance lock, whether the claim is sole, and the clean-up after an earlier copy
// that a held lock makes ours.
class InstanceClaim {
public:
    InstanceClaim(const Storage& storage, XrayRunner& xray, SysProxy& proxy)
        : _storage(storage), _xray(xray), _proxy(proxy) {}

    // Takes the lock; once held, what an earlier copy left is ours to clean up before our
    // first core. False while another copy holds it.
    bool take();
    // Another copy holds the lock: its cores, pid file and system proxy stay its own.
    void standAside();
    bool sole() const { return _sole; }
    bool mayRestoreProxy(bool proxyOn) const;
    // Kills an earlier copy's cores and repairs its proxy, once per lock taken.
    void clearLeftovers();
    void release() { _lock.reset(); }

private:
    bool _acquire();

    const Storage& _storage;
    XrayRunner& _xray;
    SysProxy& _proxy;
    std::unique_ptr<platform::FileLock> _lock;
    bool _sole = true;          // no other copy holds the instance lock
    bool _leftoversDue = false; // the lock is ours and an earlier copy's remains are not yet cleared
};

} // namespace torrelin
