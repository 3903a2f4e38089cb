// The plain-text problem report for support.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"

namespace torrelin {

QString VpnEngine::reportText() {
    return log.redact(_buildReport());
}

QString VpnEngine::_buildReport() {
    QString out;
    const auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    try {
        const DeviceInfo& dev = device();
        line(QStringLiteral("Torrelin ") + _setup.build.appVersion + QStringLiteral(" · ") + dev.os +
             QStringLiteral(" · ") + DeviceInfo::asciiModel(dev.model));
        line(QStringLiteral("Устройство: ") + dev.shortHwid());
        if (_sub && _sub->info.expire) {
            line(QStringLiteral("Подписка до: ") +
                 _sub->info.expire->toLocalTime().toString(QStringLiteral("dd.MM.yyyy")) +
                 QStringLiteral(" (осталось ") + QString::number(_sub->info.daysLeft(_now())) +
                 QStringLiteral(" дн.)"));
        } else {
            line(QStringLiteral("Подписка до: нет данных"));
        }
        if (_sub && !_sub->notices.isEmpty()) {
            line(QStringLiteral("Сообщения сервера: ") + _sub->notices.join(QStringLiteral(" | ")));
        }
        QString state = QStringLiteral("Состояние: ") + name(_phase) + QStringLiteral("; режим: ") +
                        (_mode ? name(*_mode) : QStringLiteral("—")) + QStringLiteral("; маршрут: ") +
                        _route.value_or(QStringLiteral("—"));
        if (_profile) {
            const auto ep = _profile->primary();
            state += QStringLiteral(" (") + _profile->remarks + QStringLiteral(", ") +
                     (ep ? ep->transport() : QStringLiteral("?")) + QStringLiteral(")");
        }
        line(state);
        if (_notice) {
            line(QStringLiteral("Подсказка: ") + *_notice);
        }
        if (_downMbps) {
            line(QStringLiteral("Скорость: ") + fmtMbps(*_downMbps));
        }
        if (_errorTitle) {
            line(QStringLiteral("Ошибка (") + name(_errorKind) + QStringLiteral("): ") + *_errorTitle +
                 QStringLiteral(" — ") + _errorText.value_or(QString()));
        }
        line(QStringLiteral("Сеть: ") + _network + QStringLiteral("; ядро: ") +
             (_xray->exists() ? QStringLiteral("есть") : QStringLiteral("нет")) +
             QStringLiteral("; страна: ") + _settings.country.value_or(QStringLiteral("авто")) +
             QStringLiteral("; мимо VPN: ") + QString::number(_settings.directDomains.size()));
        if (_update) {
            line(QStringLiteral("Доступно обновление: ") + _update->version);
        }
        line(QStringLiteral("— журнал —"));
        for (const QString& entry : log.tail()) {
            line(entry);
        }
    } catch (...) {
        line(QStringLiteral("ошибка отчёта: ") + errorText(std::current_exception()));
    }
    return out;
}

} // namespace torrelin
