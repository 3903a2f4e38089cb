#pragma once

#include "platform/internetsettings.h"

#include <map>
#include <string>
#include <vector>

namespace torrelin::platform::linux_os {

// GNOME's proxy settings (org.gnome.system.proxy and its http, https, ftp and socks children)
// read and written through the gsettings tool, mapped onto the per-connection model:
// mode none/manual/auto gives the flags, the hosts the server list, ignore-hosts the bypass.
class GnomeProxy {
public:
    // All keys of the proxy schemas as "schema key" -> GVariant text, in one run of the tool.
    OsResult<std::map<std::string, std::string>> readAll() const;
    OsResult<ConnectionProxy> query() const;
    OsStatus set(const ConnectionProxy& settings) const;
    OsStatus setFlags(std::uint32_t flags) const;

    // The GVariant text forms the tool reads and prints.
    static std::string quote(const std::string& text);
    static std::optional<std::string> unquote(const std::string& text);
    static std::vector<std::string> parseStringArray(const std::string& text);
    static std::string stringArray(const std::vector<std::string>& items);
};

// Runs gsettings with the arguments; its standard output, or the failure.
OsResult<std::string> runGsettings(const std::vector<std::string>& args);

} // namespace torrelin::platform::linux_os
