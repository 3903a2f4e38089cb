#pragma once

#include "core/base/buildsettings.h"
#include "support/testserver.h"

namespace torrelin::test {

// Stand-ins for every outside check endpoint, one loopback server per role, each with the
// path its role uses. They start healthy (`healthy()`); a test rescripts the roles it studies.
class ProbeServers {
public:
    // Each role on a port of its own; with `firstPort`, on that one and the seven after it
    // in the order below (the sandbox's fixed endpoints).
    explicit ProbeServers(quint16 firstPort = 0);

    TestServer msftPortal;    // "/msft/connecttest.txt"
    TestServer gstaticPortal; // "/generate_204"
    TestServer foreignA;      // "/generate_204"
    TestServer foreignB;      // "/generate_204"
    TestServer domestic;      // "/"
    TestServer publicIp;      // "/"
    TestServer speedCdn;      // "/__down?bytes=1000000"
    TestServer speedFile;     // "/1mb.test"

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
