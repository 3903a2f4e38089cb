#pragma once

// Helpers for tests that run a proxy core: the fake core's path and configurations, free
// loopback ports, a plain HTTP target to reach through a core, and the process table.

#include "core/base/models.h"
#include "core/proxy/xrayrunner.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace torrelin::test {

QString fakeCorePath();

// Free TCP ports on 127.0.0.1, all different.
QList<quint16> freePorts(int count);

// A profile configuration as a subscription would give it: the proxy outbound "proxy" whose
// server address chooses the fake core's behaviour (fixtures/fake-core/fakecore.h), then
// "direct" (freedom) and "block" (blackhole).
Json fakeProfile(const QString& serverAddress = QStringLiteral("server.example.test"), int serverPort = 443);

// A plain HTTP server on 127.0.0.1 in its own thread: "/hello" answers kHelloBody,
// "/bytes/<n>" answers n bytes; anything else is a 404 the test sees.
class TargetServer {
public:
    static constexpr const char* kHelloBody = "hello through the core";
    TargetServer();
    ~TargetServer();
    quint16 port() const;
    QString url(const QString& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

struct Fetched {
    int status = -1; // -1: no HTTP answer at all
    std::string body;
};
// GET through an HTTP proxy on 127.0.0.1 (absolute-form request). Blocking: the proxy is
// another process, so nothing in this one needs to run meanwhile.
Fetched getViaHttpProxy(quint16 proxyPort, const QString& url);

// Pids of the running processes whose executable is `exe` and whose parent is this process
// (the system's process table), so that suites running side by side do not see each other's.
QList<qint64> childProcessesOf(const QString& exe);
bool processRuns(qint64 pid);
// Ends the process at once, as a crash would: no signal or message it could answer.
void killProcess(qint64 pid);
// How long the tests give a started fake core to listen: short, so a core that never does
// fails fast, but past what a process start costs on this system.
std::chrono::milliseconds coreReadyBound();

} // namespace torrelin::test
