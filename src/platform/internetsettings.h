#pragma once

#include "platform/oserror.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torrelin::platform {

// WinINet per-connection flag bits.
inline constexpr std::uint32_t kProxyTypeDirect = 1;
inline constexpr std::uint32_t kProxyTypeProxy = 2; // the "use a proxy server" bit
inline constexpr std::uint32_t kProxyTypeAutoProxyUrl = 4;
inline constexpr std::uint32_t kProxyTypeAutoDetect = 8;

// One connection's proxy options as WinINet keeps them per connection. Empty texts are
// reported as absent.
struct ConnectionProxy {
    std::uint32_t flags = kProxyTypeDirect;
    std::optional<std::string> server; // "host:port" or "http=h:p;https=h:p;socks=h:p"
    std::optional<std::string> bypass; // ";"-separated, "<local>" for plain host names

    bool operator==(const ConnectionProxy&) const = default;
};

// The per-user Internet Settings registry values, the LAN fallback when WinINet refuses.
struct RegistryProxy {
    std::uint32_t enable = 0;            // "ProxyEnable"
    std::optional<std::string> server;   // "ProxyServer"; absent when missing or empty
    std::optional<std::string> override; // "ProxyOverride"; absent when missing or empty

    bool operator==(const RegistryProxy&) const = default;
};

// The user's system proxy settings: the LAN settings plus one set per dial-up/VPN entry.
// Texts are UTF-8. A connection is named by its dial-up entry name; absent names the LAN.
//
// Windows: WinINet per-connection options (wininet.dll, loaded on first use; a load failure
// is remembered and reported by every later call as an OsStep::load error), rasapi32.dll for
// the dial-up entries, and the Internet Settings registry key. Linux: GNOME's
// org.gnome.system.proxy settings as the LAN connection; there are no dial-up entries and no
// registry, so those calls answer as the missing Windows facility would.
class InternetSettings {
public:
    using Connection = std::optional<std::string>;

    virtual ~InternetSettings() = default;

    // The three options of one connection. The flags are asked for as shown in the Internet
    // Options dialog first and, when the system refuses that, as the plain flags.
    virtual OsResult<ConnectionProxy> query(const Connection& connection) = 0;

    // Sets flags, server and bypass of one connection in one call; absent texts are set empty.
    virtual OsStatus set(const Connection& connection, const ConnectionProxy& settings) = 0;

    // Sets only the flags of one connection, leaving server and bypass as they are.
    virtual OsStatus setFlags(const Connection& connection, std::uint32_t flags) = 0;

    // The bypass list set while our proxy is on, in this system's own syntax: local names,
    // loopback and the private ranges stay off the proxy. Windows: WinINet's wildcards and
    // "<local>"; Linux: the address ranges GNOME matches (it knows no "127.*").
    virtual std::string localBypass() const = 0;

    // Tells running programs that the settings changed, then asks them to refresh. Does
    // nothing (successfully) when the proxy library was never loaded or could not be.
    virtual OsStatus notifyChanged() = 0;

    // Names of the dial-up/VPN phone-book entries, empty names skipped. No entries, and a
    // missing dial-up library, give an empty list; only a failed listing is an error.
    virtual OsResult<std::vector<std::string>> dialUpEntries() = 0;

    // The Internet Settings registry values ("ProxyEnable" 0 when missing).
    virtual OsResult<RegistryProxy> readRegistry() = 0;

    // Writes "ProxyEnable", and "ProxyServer"/"ProxyOverride" or deletes them when absent
    // (a value already missing counts as deleted). All three are attempted; the result is
    // the first failure, an OsStep::open failure when the key could not be opened.
    virtual OsStatus writeRegistry(const RegistryProxy& values) = 0;
};

} // namespace torrelin::platform
