#pragma once

#include "core/base/buildsettings.h"
#include "support/testserver.h"

namespace torrelin::test {

// Stand-ins for every outside check endpoint, one loopback server per role, each with the
// path its role uses. They start healthy (`healthy()`); a test rescripts the roles it studies.
class ProbeServers {
public:
    ProbeServers();

    TestServer msftPortal{TestServer::Scheme::http};    // "/msft/connecttest.txt"
    TestServer gstaticPortal{TestServer::Scheme::http}; // "/generate_204"
    TestServer foreignA{TestServer::Scheme::https};     // "/generate_204"
    TestServer foreignB{TestServer::Scheme::https};     // "/generate_204"
    TestServer domestic{TestServer::Scheme::https};     // "/"
    TestServer publicIp{TestServer::Scheme::https};     // "/"
    TestServer speedCdn{TestServer::Scheme::https};     // "/__down?bytes=1000000"
    TestServer speedFile{TestServer::Scheme::http};     // "/1mb.test"

    static inline const QString kMsftPath = QStringLiteral("/msft/connecttest.txt");
    static inline const QString k204Path = QStringLiteral("/generate_204");

    // Every role answering as on an open internet connection.
    void healthy();
    // The built-in settings with every check endpoint pointing at these servers.
    BuildSettings settings(const BuildSettings& base = BuildSettings::defaults()) const;
    // Requests that reached no route on any of the servers.
    QStringList unrouted() const;
};

} // namespace torrelin::test
