#include "core/engine/wording.h"

#include "core/base/text.h"

namespace torrelin {

QString routeNameFor(const Profile& profile, const std::optional<SubData>& sub) {
    switch (profile.kind) {
    case ProfileKind::auto_:
        return QStringLiteral("Авто · Европа");
    case ProfileKind::country:
        return countryNameRu(profile.country).value_or(stripLeadingSymbols(profile.remarks));
    case ProfileKind::bypass: {
        int n = 1;
        if (sub) {
            const auto list = sub->bypass();
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list.at(i).remarks == profile.remarks) {
                    n = int(i) + 1;
                    break;
                }
            }
        }
        return QStringLiteral("Сложная сеть · канал ") + QString::number(n);
    }
    default:
        return stripLeadingSymbols(profile.remarks);
    }
}

QString stepNameFor(const Profile& profile, const std::optional<SubData>& sub) {
    QString route = routeNameFor(profile, sub);
    if (profile.kind == ProfileKind::country) {
        const QString own = stripLeadingSymbols(profile.remarks);
        if (!own.isEmpty() && own != route) {
            return route + QStringLiteral(" · ") + own;
        }
    }
    return route;
}

QString countryTitle(const QString& code, const std::optional<SubData>& sub) {
    if (const auto ru = countryNameRu(code)) {
        return *ru;
    }
    if (sub) {
        for (const Profile& p : sub->countries()) {
            if (p.country && p.country->toUpper() == code.toUpper()) {
                return stripLeadingSymbols(p.remarks);
            }
        }
    }
    return code;
}

QString notAnswering(const QString& code, const std::optional<SubData>& sub) {
    // The names that are plural in Russian: "США", "Нидерланды".
    const QString upper = code.toUpper();
    const bool plural = upper == QStringLiteral("US") || upper == QStringLiteral("NL");
    return countryTitle(code, sub) +
           (plural ? QStringLiteral(" не отвечают") : QStringLiteral(" не отвечает"));
}

QString fallbackTitle(const Profile& profile, const std::optional<SubData>& sub) {
    if (profile.kind == ProfileKind::country) {
        return countryTitle(profile.country.value_or(QString()), sub);
    }
    if (profile.kind == ProfileKind::auto_) {
        return QStringLiteral("самый быстрый сервер Европы");
    }
    return QStringLiteral("«") + profile.label() + QStringLiteral("»");
}

QString countryFallbackNotice(const QString& chosen, const Profile& profile,
                              const std::optional<SubData>& sub) {
    return notAnswering(chosen, sub) + QStringLiteral(" — подключили ") + fallbackTitle(profile, sub);
}

std::pair<QString, QString> noticeErrorText(NoticeKind kind, const QStringList& notices) {
    QStringList lines;
    for (const QString& n : notices) {
        const QString line = stripLeadingSymbols(n);
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    if (kind == NoticeKind::limit) {
        return {QStringLiteral("Достигнут лимит устройств"),
                lines.size() >= 2
                    ? lines.mid(1).join(QLatin1Char('\n'))
                    : QStringLiteral("Удалите лишнее устройство в личном кабинете или докупите ещё одно.")};
    }
    if (kind == NoticeKind::noServers) {
        return {QStringLiteral("Нет доступных серверов"),
                QStringLiteral("Мы уже чиним. Попробуйте через несколько минут.")};
    }
    if (lines.isEmpty()) {
        return {QStringLiteral("Подписка недоступна"), QStringLiteral("Напишите в поддержку — разберёмся.")};
    }
    return {lines.first(), lines.mid(1).join(QLatin1Char('\n'))};
}

} // namespace torrelin
