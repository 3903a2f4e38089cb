/*
 * Turns facts already gathered into titled pass-or-fail lines for the connection check.
 * `diagnosticLines` joins the network, server, tunnel and core lines in that order, and each of
 * those builders works from its arguments alone. A missing measurement becomes a failed line with
 * its own wording, so the user sees that it was not obtained.
 */
#include "core/engine/diagnostics.h"

#include "core/base/log.h"

#include <QRegularExpression>

namespace torrelin {

namespace {

DiagStep line(const QString& title, bool ok, const QString& detail) {
    return DiagStep{title, ok, detail};
}

QString limitText(NetStatus status) {
    switch (status) {
    case NetStatus::offline:
        return QStringLiteral("не проверить без интернета");
    case NetStatus::jammed:
        return QStringLiteral("есть — работаем в режиме «Сложная сеть»");
    case NetStatus::normal:
        return QStringLiteral("не обнаружено — идём в Европу");
    case NetStatus::captive:
        return QStringLiteral("не проверить до входа в Wi-Fi");
    }
    return {};
}

} // namespace

QList<DiagStep> networkLines(const NetCheck& net) {
    QList<DiagStep> steps;
    const NetStatus st = net.status;
    steps << line(QStringLiteral("Интернет"), st != NetStatus::offline && st != NetStatus::captive,
                  st == NetStatus::offline ? QStringLiteral("нет сети")
                  : st == NetStatus::captive ? QStringLiteral("закрыт страницей входа Wi-Fi")
                                             : fmtSeconds(net.elapsed));
    // A captive status is certain, so the text asks for the login. A portal seen while the foreign
    // check failed is only a likely cause, hence the softer wording. With status jammed,
    // `portalSeen` true and `foreignOk` false, the result has three lines instead of two.
    if (st == NetStatus::captive || (net.portalSeen && !net.foreignOk)) {
        steps << line(QStringLiteral("Вход в Wi-Fi"), false,
                      st == NetStatus::captive
                          ? QStringLiteral("сеть просит войти — откройте страницу входа и пройдите её")
                          : QStringLiteral("похоже, сеть просит войти — откройте любой сайт в браузере"));
    }
    // Passes for normal alone: offline and captive also show as failed, because the restriction
    // could not be checked.
    steps << line(QStringLiteral("Ограничение связи"), st == NetStatus::normal, limitText(st));
    return steps;
}

DiagStep serverLine(bool hasServer, std::optional<qint64> ms) {
    if (!hasServer) {
        return line(QStringLiteral("Сервер"), false, QStringLiteral("нет серверов в подписке"));
    }
    return line(QStringLiteral("Сервер"), ms.has_value(),
                ms ? QString::number(*ms) + QStringLiteral(" мс") : QStringLiteral("не отвечает"));
}

DiagStep coreLine(const std::optional<QString>& versionOutput) {
    return line(QStringLiteral("Ядро"), versionOutput.has_value(),
                versionOutput ? coreShortVersion(*versionOutput) : QStringLiteral("не найдено"));
}

QList<DiagStep> tunnelLines(const std::optional<TunnelFacts>& tunnel) {
    if (!tunnel) {
        return {line(QStringLiteral("Через VPN"), false, QStringLiteral("нет серверов"))};
    }
    const TunnelFacts& t = *tunnel;
    // Without a core nothing behind it could be measured, yet the same three titles are returned
    // as in the full case.
    if (!t.coreStarted) {
        return {line(QStringLiteral("Через VPN"), false, QStringLiteral("ядро не запустилось")),
                line(QStringLiteral("Скорость"), false, QStringLiteral("не измерить")),
                line(QStringLiteral("IP скрыт"), false, QStringLiteral("не проверить"))};
    }
    QList<DiagStep> out;
    out << line(QStringLiteral("Через VPN"), t.answerMs.has_value(),
                t.answerMs
                    ? QStringLiteral("работает · ") + QString::number(*t.answerMs) + QStringLiteral(" мс")
                    : QStringLiteral("нет ответа"));
    out << line(QStringLiteral("Скорость"), t.mbps.has_value(),
                t.mbps ? QStringLiteral("↓") + fmtMbps(*t.mbps) : QStringLiteral("не измерить"));
    // Both addresses must be known and differ; one missing address proves nothing, so it does not
    // count as hidden.
    const bool hidden = t.directIp && t.tunnelIp && *t.directIp != *t.tunnelIp;
    const QString masked = Probe::maskIp(t.tunnelIp);
    // The tunnel address is tested before the direct one, so when both are missing the line reads
    // "не проверить". The last wording is reached only when both are known and equal.
    out << line(QStringLiteral("IP скрыт"), hidden,
                hidden        ? QStringLiteral("да · виден ") + masked
                : !t.tunnelIp ? QStringLiteral("не проверить")
                : !t.directIp ? QStringLiteral("виден ") + masked
                              : QStringLiteral("нет — адрес не меняется"));
    return out;
}

QList<DiagStep> diagnosticLines(const DiagFacts& facts) {
    return networkLines(facts.net) << serverLine(facts.hasServer, facts.serverMs) << tunnelLines(facts.tunnel)
                                   << coreLine(facts.coreVersion);
}

QString coreShortVersion(const QString& output) {
    // At least one dot is required: "Xray 25.1" matches, while "Xray 25" does not and falls
    // through to the plain cut below.
    static const QRegularExpression xrayVersion(QStringLiteral("Xray\\s+(\\d+(?:\\.\\d+)+)"));
    const auto m = xrayVersion.match(output);
    if (m.hasMatch()) {
        return QStringLiteral("Xray ") + m.captured(1);
    }
    return output.size() <= 40 ? output : output.left(40);
}

} // namespace torrelin
