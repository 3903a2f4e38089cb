// Where a route that stopped answering broke, for the log.

#include "core/engine/brokenhop.h"

#include "core/base/log.h"

namespace torrelin {

// Names the stretch of a route where it broke, from the core's state, a TCP ping to the server,
// the core's error log and the probe's HTTP status. logBrokenHop gathers these and writes the
// verdict to the log, while brokenHopVerdict only decides. Its tests run from the nearest hop to
// the farthest and the first match wins, so "tls handshake timeout" is reported as a handshake
// problem, not as a timeout.
QString brokenHopVerdict(bool alive, const std::optional<Endpoint>& ep, std::optional<qint64> tcp,
                         const QString& low, int status) {
    const QString hostPort = ep ? ep->hostPort() : QStringLiteral("?");
    const QString tcpText = tcp ? QString::number(*tcp) : QStringLiteral("?");
    // The words are lower case, so the log text must be lowered by the caller.
    const auto has = [&low](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&low](const char* w) { return low.contains(QLatin1String(w)); });
    };
    if (!alive) {
        return QStringLiteral("ядро упало");
    }
    // Without an endpoint no ping was made, so a missing time proves nothing and the later tests
    // decide.
    if (ep && !tcp) {
        return QStringLiteral("клиент → сервер: TCP до ") + hostPort +
               QStringLiteral(" не проходит (блок по IP/порту или сервер лежит)");
    }
    if (has({"reality", "handshake", "tls"})) {
        return QStringLiteral("рукопожатие TLS/Reality с ") + hostPort + QStringLiteral(" (TCP ок ") +
               tcpText + QStringLiteral(" мс) — вероятно DPI");
    }
    if (has({"reset", "eof", "broken pipe"})) {
        return QStringLiteral("соединение с ") + hostPort + QStringLiteral(" сбрасывается (TCP ок ") +
               tcpText + QStringLiteral(" мс) — вероятно DPI");
    }
    if (has({"timeout", "deadline", "i/o"})) {
        return QStringLiteral("таймаут внутри туннеля (TCP ок ") + tcpText +
               QStringLiteral(" мс): сервер не отвечает по протоколу или нет выхода в интернет");
    }
    if (status != 0) {
        return QStringLiteral("выход сервера: ответ HTTP ") + QString::number(status) +
               QStringLiteral(" вместо 204");
    }
    return QStringLiteral("туннель до ") + hostPort + QStringLiteral(" (TCP ок ") + tcpText +
           QStringLiteral(" мс), причина не ясна");
}

// Profile and instance are taken by value so they live in the coroutine across the ping; the
// prober is a plain pointer and must outlive it.
QCoro::Task<void> logBrokenHop(const Probe* prober, Profile profile, std::shared_ptr<XrayInstance> instance,
                               HttpProbe probe) {
    const QString tag = QStringLiteral("hop");
    try {
        const bool alive = instance && instance->alive();
        const QString errors = instance ? instance->errorLogTail(2000) : QString();
        const auto ep = profile.primary();
        std::optional<qint64> tcp;
        if (ep) {
            tcp = co_await prober->tcpPing(ep->host, static_cast<quint16>(ep->port));
        }
        const QString verdict = brokenHopVerdict(alive, ep, tcp, errors.toLower(), probe.status);
        log.w(tag, profile.remarks + QStringLiteral(": обрыв на участке — ") + verdict);
        if (!errors.isEmpty()) {
            const QStringList lines = errors.split(QLatin1Char('\n'));
            // At most the last six lines: of 10 lines it starts at 4, and for 4 lines the -2 is
            // raised to 0.
            log.w(tag,
                  QStringLiteral("xray: ") + lines.mid(std::max<qsizetype>(0, lines.size() - 6)).join(" | "));
        }
    } catch (const std::exception& error) {
        log.w(tag, QStringLiteral("анализ обрыва: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace torrelin
