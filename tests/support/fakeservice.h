#pragma once

#include "support/testserver.h"

namespace torrelin::test {

// The service's HTTPS side as the tests need it: subscriptions under "/sub/<key>" and the
// short-code redirect under "/k/<code>", each scripted per test. Further APIs join the same
// route table (`route`, `routePrefix`).
class FakeService : public TestServer {
public:
    explicit FakeService(quint16 port = 0) : TestServer(Scheme::https, port) {}

    QString subUrl(const QString& key) const { return url(QStringLiteral("/sub/") + key); }
    QString codeBase() const { return url(QStringLiteral("/k/")); }

    void serveSub(const QString& key, int status, QByteArray body,
                  QList<std::pair<QString, QString>> headers = {},
                  QString contentType = QStringLiteral("text/plain; charset=utf-8")) {
        route(QStringLiteral("/sub/") + key,
              reply(status, std::move(body), std::move(headers), std::move(contentType)));
    }
    // The service's answer to a key that was replaced.
    void serveKeyReset(const QString& key, const QString& bot) {
        const QByteArray body = R"({"status":"key_reset","bot":")" + bot.toUtf8() + R"("})";
        route(QStringLiteral("/sub/") + key, reply(410, body, {}, QStringLiteral("application/json")));
    }
    // "/k/<code>" answers `status` with `location` when it is not empty.
    void serveCode(const QString& code, int status, const QString& location = {}) {
        route(QStringLiteral("/k/") + code, location.isEmpty() ? reply(status) : redirect(status, location));
    }
};

} // namespace torrelin::test
