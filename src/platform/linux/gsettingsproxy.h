#pragma once

#include "platform/internetsettings.h"

#include <memory>
#include <string>

namespace torrelin::platform::linux_os {

// GNOME's settings store through GIO's GSettings, in process. Reads come from dconf's
// memory-mapped database and writes are queued to the dconf service, so no call here waits
// for another process; a missing schema or key is reported, never an abort.
//
// A string key of an installed schema (an enumeration key gives its nick).
OsResult<std::string> readSettingsString(const std::string& schema, const std::string& key);

// Waits until every queued write has reached the store. The one synchronous step, taken when
// the layer goes away at exit (after the event loop has stopped) and by tests that look at
// the store from another process.
void flushSettings();

// GNOME's proxy settings (org.gnome.system.proxy and its http, https, ftp and socks children)
// mapped onto the per-connection model: mode none/manual/auto gives the flags, the hosts the
// server list, ignore-hosts the bypass.
class GnomeProxy {
public:
    GnomeProxy();
    ~GnomeProxy();
    GnomeProxy(const GnomeProxy&) = delete;
    GnomeProxy& operator=(const GnomeProxy&) = delete;

    OsResult<ConnectionProxy> query();
    OsStatus set(const ConnectionProxy& settings);
    OsStatus setFlags(std::uint32_t flags);

private:
    struct Schemas;
    // Opens the schemas on first use; the error when they are not installed.
    std::optional<OsError> _open();

    std::unique_ptr<Schemas> _schemas;
};

} // namespace torrelin::platform::linux_os
