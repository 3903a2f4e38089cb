/*
 * Turns a snapshot of the engine into the support text, one fact or group of facts per line, with
 * the log tail at the end. A missing value either drops its line or is printed as a placeholder.
 * Nothing is masked here, so the caller must redact the result before it is shown or sent.
 */
#include "core/engine/supportreport.h"

#include "core/base/deviceinfo.h"
#include "core/base/log.h"

namespace torrelin {

QString supportReport(const ReportSnapshot& s) {
    QString out;
    // Adds the newline itself, so the last line ends in one too.
    const auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    line(QStringLiteral("Torrelin ") + s.appVersion + QStringLiteral(" · ") + s.os + QStringLiteral(" · ") +
         DeviceInfo::asciiModel(s.model));
    line(QStringLiteral("Устройство: ") + s.shortHwid);
    // The date is taken in local time: an expiry at 22:30 UTC on the 5th is printed as the 6th at
    // UTC+3.
    if (s.expire) {
        line(QStringLiteral("Подписка до: ") +
             s.expire->toLocalTime().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" (осталось ") +
             QString::number(s.daysLeft) + QStringLiteral(" дн.)"));
    } else {
        line(QStringLiteral("Подписка до: нет данных"));
    }
    if (!s.notices.isEmpty()) {
        line(QStringLiteral("Сообщения сервера: ") + s.notices.join(QStringLiteral(" | ")));
    }
    QString state = QStringLiteral("Состояние: ") + name(s.phase) + QStringLiteral("; режим: ") +
                    (s.mode ? name(*s.mode) : QStringLiteral("—")) + QStringLiteral("; маршрут: ") +
                    s.route.value_or(QStringLiteral("—"));
    if (s.profileRemarks) {
        state += QStringLiteral(" (") + *s.profileRemarks + QStringLiteral(", ") +
                 s.profileTransport.value_or(QStringLiteral("?")) + QStringLiteral(")");
    }
    line(state);
    if (s.notice) {
        line(QStringLiteral("Подсказка: ") + *s.notice);
    }
    if (s.downMbps) {
        line(QStringLiteral("Скорость: ") + fmtMbps(*s.downMbps));
    }
    // The title decides whether there is an error line, because errorKind has a default and cannot
    // show that nothing failed.
    if (s.errorTitle) {
        line(QStringLiteral("Ошибка (") + name(s.errorKind) + QStringLiteral("): ") + *s.errorTitle +
             QStringLiteral(" — ") + s.errorText.value_or(QString()));
    }
    line(QStringLiteral("Сеть: ") + s.network + QStringLiteral("; ядро: ") +
         (s.coreFound ? QStringLiteral("есть") : QStringLiteral("нет")) + QStringLiteral("; страна: ") +
         s.country.value_or(QStringLiteral("авто")) + QStringLiteral("; мимо VPN: ") +
         QString::number(s.directDomains));
    if (s.updateVersion) {
        line(QStringLiteral("Доступно обновление: ") + *s.updateVersion);
    }
    line(QStringLiteral("— журнал —"));
    for (const QString& entry : s.logTail) {
        line(entry);
    }
    return out;
}

} // namespace torrelin
