#include "core/engine/proxyswitch.h"

#include <QCoreApplication>

namespace torrelin {

namespace {

std::optional<QString> logonCommandHere(bool startWithWindows) {
    return logonCommand(startWithWindows, QCoreApplication::applicationFilePath());
}

} // namespace

bool ProxySwitch::switchOn(PortPair ports, bool startWithWindows) {
    const auto [socks, http] = ports;
    _proxy.setGuardCommand(logonCommandHere(startWithWindows));
    if (_on && _proxy.isOurs(http, socks)) {
        return true;
    }
    const bool ok = _proxy.enable(http, socks);
    // Set also on failure, so that the clean-up switches off whatever was half done.
    _on = true;
    return ok;
}

void ProxySwitch::follow(PortPair ports) {
    if (_on) {
        _proxy.enable(ports.second, ports.first);
    }
}

void ProxySwitch::renewGuard(bool startWithWindows) {
    if (_on) {
        _proxy.setGuardCommand(logonCommandHere(startWithWindows));
        _proxy.updateGuard();
    }
}

void ProxySwitch::giveBack() {
    if (_claim.mayRestoreProxy(_on)) {
        _proxy.disable();
        _on = false;
    }
}

} // namespace torrelin
