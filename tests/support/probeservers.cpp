/*
 * Sets up eight local servers, scripts them with healthy answers and points the program's check
 * settings at them. The constructor fixes the ports and then installs the routes. healthy() and
 * settings() have to agree on each role's path, or a probe built from the settings would miss its
 * route.
 */
#include "support/probeservers.h"

namespace torrelin::test {

namespace {

quint16 nth(quint16 first, int n) {
    // Zero is passed on for every role instead of turning into ports 1, 2 and so on; a first port
    // of 18000 gives 18000 to 18007.
    return first == 0 ? 0 : static_cast<quint16>(first + n);
}

} // namespace

// The offsets follow the declaration order of the members, so a role that moves in the class needs
// its offset moved with it.
ProbeServers::ProbeServers(quint16 first)
    : msftPortal(TestServer::Scheme::http, nth(first, 0)),
      gstaticPortal(TestServer::Scheme::http, nth(first, 1)),
      foreignA(TestServer::Scheme::https, nth(first, 2)), foreignB(TestServer::Scheme::https, nth(first, 3)),
      domestic(TestServer::Scheme::https, nth(first, 4)), publicIp(TestServer::Scheme::https, nth(first, 5)),
      speedCdn(TestServer::Scheme::https, nth(first, 6)), speedFile(TestServer::Scheme::http, nth(first, 7)) {
    healthy();
}

void ProbeServers::healthy() {
    msftPortal.route(kMsftPath, TestServer::reply(200, "Microsoft Connect Test"));
    gstaticPortal.route(k204Path, TestServer::reply(204));
    foreignA.route(k204Path, TestServer::reply(204));
    foreignB.route(k204Path, TestServer::reply(204));
    domestic.route(QStringLiteral("/"),
                   TestServer::reply(200, "<html>ok</html>", {}, QStringLiteral("text/html")));
    // The answer comes from a range reserved for documentation, so it cannot match a real host's
    // address.
    publicIp.route(QStringLiteral("/"), TestServer::reply(200, "203.0.113.7\n"));
    // The route is registered without the query that settings() adds. The body is a fixed 1000000
    // bytes, the same number the query asks for.
    speedCdn.route(QStringLiteral("/__down"), TestServer::reply(200, QByteArray(1000000, 'x')));
    speedFile.route(QStringLiteral("/1mb.test"), TestServer::reply(200, QByteArray(1000000, 'x')));
}

BuildSettings ProbeServers::settings(const BuildSettings& base) const {
    // Works on a copy, so everything but the endpoints keeps its value from `base`.
    BuildSettings s = base;
    s.portalUrls = {msftPortal.url(kMsftPath), gstaticPortal.url(k204Path)};
    s.foreign204 = {foreignA.url(k204Path), foreignB.url(k204Path)};
    s.domesticUrl = domestic.url(QStringLiteral("/"));
    s.publicIpUrl = publicIp.url(QStringLiteral("/"));
    s.speedUrls = {speedCdn.url(QStringLiteral("/__down?bytes=1000000")),
                   speedFile.url(QStringLiteral("/1mb.test"))};
    return s;
}

QStringList ProbeServers::unrouted() const {
    QStringList all;
    // A new role must be added here as well, or its stray requests would go unnoticed.
    for (const TestServer* server :
         {&msftPortal, &gstaticPortal, &foreignA, &foreignB, &domestic, &publicIp, &speedCdn, &speedFile}) {
        all += server->unrouted();
    }
    return all;
}

} // namespace torrelin::test
