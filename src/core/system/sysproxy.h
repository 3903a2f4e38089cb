#pragma once

#include "core/base/models.h"
#include "core/base/storage.h"
#include "platform/internetsettings.h"
#include "platform/logoncommands.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace torrelin {

// One connection's proxy settings as saved in "proxy_state.json".
struct ProxySnapshot {
    int proxyEnable = 0;
    std::optional<QString> proxyServer;
    std::optional<QString> proxyOverride;
    std::optional<std::uint32_t> flags; // written only when known

    // What a connection with nothing to save is restored to: direct.
    static ProxySnapshot defaults();
    static ProxySnapshot fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const ProxySnapshot&) const = default;
};

// Points the user's system proxy (LAN and every dial-up entry) at the local core while a
// connection is up and puts the user's own settings back afterwards, touching only settings
// that still look like ours. What it replaces is saved in "proxy_state.json" before anything
// changes; while the file exists a run-once logon command is kept registered, so that an
// interrupted session is cleaned up at the next logon.
class SysProxy {
public:
    static constexpr auto kStateFile = "proxy_state.json";
    static constexpr auto kRunOnceName = "Torrelin.RestoreProxy";

    SysProxy(Storage storage, platform::InternetSettings& internet, platform::LogonCommands& logon);

    // The command registered for the next logon while the proxy is ours; absent = none.
    const std::optional<QString>& guardCommand() const { return _guardCommand; }
    void setGuardCommand(std::optional<QString> command) { _guardCommand = std::move(command); }

    // True when the LAN settings were applied. Nothing is changed when the user's settings
    // could not be saved first (`lastEnableUnsaved` then tells so).
    bool enable(int httpPort, int socksPort);
    bool lastEnableUnsaved() const { return _lastEnableUnsaved; }
    // True when the LAN restore succeeded or nothing needed restoring.
    bool disable();
    // The LAN settings now in force.
    std::optional<ProxySnapshot> current();
    // The LAN proxy is on and its server is ours (exactly ours for these ports).
    bool isOurs();
    bool isOurs(int httpPort, int socksPort);
    // Start-up clean-up after a previous run.
    void restoreIfStale();
    // Re-registers (or removes) the logon command after guardCommand changed, while the
    // state file exists.
    void updateGuard();

    static QString serverString(int httpPort, int socksPort);
    static bool looksOurs(const QString& server);
    // The bypass list set while connected, in the system's syntax.
    QString bypassList() const;

private:
    using Connection = platform::InternetSettings::Connection;

    bool _enable(int httpPort, int socksPort);
    // `anyOfOurs`: every local proxy string of ours counts, not only the ones written since
    // the settings were saved (start-up, when no core of ours runs).
    bool _disable(bool anyOfOurs);
    bool _disableCaught(bool anyOfOurs);
    std::optional<ProxySnapshot> _current();
    std::optional<ProxySnapshot> _query(const Connection& connection);
    std::optional<ProxySnapshot> _read(const Connection& connection);
    std::optional<ProxySnapshot> _readRegistry();
    bool _set(const Connection& connection, std::uint32_t flags, const std::optional<QString>& server,
              const std::optional<QString>& bypass);
    bool _writeRegistry(int enable, const std::optional<QString>& server,
                        const std::optional<QString>& bypass);
    void _notify();
    QStringList _dialUpEntries();
    void _setRunOnce();
    void _removeRunOnce();
    void _noteLoadFailure(const platform::OsError& error);

    Storage _storage;
    platform::InternetSettings& _internet;
    platform::LogonCommands& _logon;
    std::optional<QString> _guardCommand;
    bool _loadFailureLogged = false;
    bool _lastEnableUnsaved = false;
};

} // namespace torrelin
