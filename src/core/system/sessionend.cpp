#include "core/system/sessionend.h"

namespace torrelin {

bool SessionEndProxy::isOurs(std::string_view server) {
    constexpr std::string_view prefix = "http=127.0.0.1:";
    return server.substr(0, prefix.size()) == prefix &&
           server.find("socks=127.0.0.1:") != std::string_view::npos;
}

void SessionEndProxy::switchOff() {
    // Any failure leaves everything as it is: the session end is never held up.
    const auto now = _internet.query(std::nullopt);
    if (!now || !now->server || !isOurs(*now->server) || !(now->flags & platform::kProxyTypeProxy)) {
        return;
    }
    if (_internet.setFlags(std::nullopt, platform::kProxyTypeDirect)) {
        (void)_internet.notifyChanged();
    }
    _savedFlags = now->flags;
}

void SessionEndProxy::sessionEnded(bool ending) {
    if (ending) {
        switchOff();
        return;
    }
    const std::uint32_t saved = _savedFlags;
    _savedFlags = 0;
    if (saved == 0) {
        return;
    }
    const auto now = _internet.query(std::nullopt);
    if (!now || !now->server || !isOurs(*now->server) || (now->flags & platform::kProxyTypeProxy)) {
        return;
    }
    // Running programs learn of the change only through the notices, as when switching off.
    if (_internet.setFlags(std::nullopt, saved)) {
        (void)_internet.notifyChanged();
    }
}

} // namespace torrelin
