/*
 * Builds the Russian texts a person reads while connecting, after a failure, at sign-in and when
 * asking for an update. The functions keep no state: what a name depends on comes in as the
 * Profile and the optional SubData. routeNameFor is the base of stepNameFor, which
 * steps::connecting puts on the checklist, while countryTitle feeds notAnswering and
 * fallbackTitle, and countryFallbackNotice joins those two into one sentence. For a connection
 * that failed, failureOf reduces the collected facts to a single Failure, and failureWords turns
 * that into a title, a text and the error kind.
 */
#include "core/engine/wording.h"

#include "core/base/text.h"

namespace torrelin {

QString routeNameFor(const Profile& profile, const std::optional<SubData>& sub) {
    switch (profile.kind) {
    case ProfileKind::auto_:
        return QStringLiteral("Авто · Европа");
    case ProfileKind::country:
        // A country without a Russian name, or a profile without a code that yields one, is shown
        // by its remarks with the leading symbols stripped.
        return countryNameRu(profile.country).value_or(stripLeadingSymbols(profile.remarks));
    case ProfileKind::bypass: {
        // The channel number is the one-based place in the subscription's bypass list, so a match
        // at index 1 reads "канал 2". Without a subscription, or when no entry matches, it stays
        // 1.
        int n = 1;
        if (sub) {
            const auto list = sub->bypass();
            for (qsizetype i = 0; i < list.size(); ++i) {
                // Entries are matched by remarks alone, so two entries with equal remarks both get
                // the number of the first.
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
        // The route name may already be these remarks, when routeNameFor found no Russian name.
        // Comparing them avoids "X · X"; a differing label such as "Берлин 2" gives "Германия ·
        // Берлин 2".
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
            // Both sides are upper-cased, so "de" matches "DE". The first matching server in the
            // list supplies the title, and servers without a code are skipped.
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
    // The verb follows the code and not the title, so it stays plural even where countryTitle
    // falls back to a server label. A new country with a plural name has to be added here.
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
    // Other kinds, the bypass among them, appear under their own label in quotes, without the
    // channel number that routeNameFor would give.
    return QStringLiteral("«") + profile.label() + QStringLiteral("»");
}

QString countryFallbackNotice(const QString& chosen, const Profile& profile,
                              const std::optional<SubData>& sub) {
    // With "US" chosen and the automatic route connected this reads "США не отвечают — подключили
    // самый быстрый сервер Европы".
    return notAnswering(chosen, sub) + QStringLiteral(" — подключили ") + fallbackTitle(profile, sub);
}

std::pair<QString, QString> noticeErrorText(NoticeKind kind, const QStringList& notices) {
    QStringList lines;
    for (const QString& n : notices) {
        const QString line = stripLeadingSymbols(n);
        // Notices left empty by the stripping are dropped here, so the positions used below count
        // lines that have text.
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    // The fixed title takes the place of the first line. Three lines give the second and third as
    // the text; one or none gives the standard advice instead.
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
    // The first line becomes the title and the others the text, which is empty when there is just
    // one line.
    return {lines.first(), lines.mid(1).join(QLatin1Char('\n'))};
}

FailureWords failureWords(Failure failure) {
    const QString notConnected = QStringLiteral("Не удалось подключиться");
    // There is no default on purpose of coverage: each Failure has its own case, and a new one
    // needs its words here or it gets the bare title after the switch.
    switch (failure) {
    case Failure::noServerList:
        return {QStringLiteral("Нет связи с сервером"),
                QStringLiteral("Не удалось загрузить список серверов. Попробуем ещё раз."),
                ErrorKind::generic};
    case Failure::coreMissing:
        return {QStringLiteral("Не найдено ядро"),
                QStringLiteral("Файл core\\xray.exe пропал — переустановите приложение."), ErrorKind::core};
    case Failure::coreBlocked:
        return {QStringLiteral("VPN не запускается"),
                QStringLiteral("Windows не даёт запустить core\\xray.exe — обычно его блокирует антивирус. "
                               "Добавьте папку Torrelin в исключения антивируса или переустановите "
                               "приложение."),
                ErrorKind::core};
    case Failure::captive:
        return {QStringLiteral("Wi-Fi просит войти"),
                QStringLiteral("Откройте страницу входа сети (метро, кафе, отель), пройдите её — и мы "
                               "подключимся сами."),
                ErrorKind::captive};
    case Failure::offline:
        return {QStringLiteral("Нет интернета"),
                QStringLiteral("Проверьте Wi-Fi или кабель — подключимся, как только сеть появится."),
                ErrorKind::offline};
    case Failure::allDown:
        return {notConnected,
                QStringLiteral("Все маршруты сейчас недоступны. Попробуем ещё раз или нажмите «Повторить»."),
                ErrorKind::allDown};
    // This and the next case share the title and kind of allDown, so code that looks at the kind
    // alone can't tell the three apart; the difference is in the text.
    case Failure::bypassUsedUp:
        return {notConnected,
                QStringLiteral("Связь сейчас ограничена, а режим «Сложная сеть» на этот месяц израсходован. "
                               "Как только связь станет обычной — подключимся сами."),
                ErrorKind::allDown};
    case Failure::noBypass:
        return {notConnected,
                QStringLiteral("Связь сейчас ограничена, а режима «Сложная сеть» в подписке нет. Обновите "
                               "подписку или напишите в поддержку."),
                ErrorKind::allDown};
    case Failure::proxyUnsaved:
        return {notConnected,
                QStringLiteral("Не удалось сохранить ваши настройки прокси, поэтому VPN не "
                               "включён. Проверьте свободное место на диске и перезапустите "
                               "приложение."),
                ErrorKind::generic};
    case Failure::proxyRefused:
        return {notConnected,
                QStringLiteral("Windows не дал включить системный прокси. Перезапустите приложение."),
                ErrorKind::generic};
    case Failure::unexpected:
        return {notConnected, QStringLiteral("Произошла ошибка. Попробуем ещё раз сами через минуту."),
                ErrorKind::generic};
    case Failure::otherCopy:
        return {QStringLiteral("Torrelin уже запущен"),
                QStringLiteral("Подключение держит другая копия Torrelin на этом компьютере. "
                               "Закройте её и нажмите «Повторить»."),
                ErrorKind::generic};
    }
    return {notConnected, QString(), ErrorKind::generic};
}

// The order of the checks is the priority. A core that failed at every start explains the silence
// whatever the network looked like, and a sign-in page comes before any verdict about a jammed
// network.
Failure failureOf(const SilentRoutes& silent) {
    if (silent.everyCoreFailed) {
        return Failure::coreBlocked;
    }
    if (silent.portalWithoutAbroad) {
        return Failure::captive;
    }
    // The two bypass reasons need a jammed network and no bypass routes. Jammed with 2 routes
    // gives allDown; jammed with 0 gives bypassUsedUp or noBypass, depending on the flag.
    if (!silent.jammed || silent.bypassRoutes > 0) {
        return Failure::allDown;
    }
    return silent.bypassUsedUp ? Failure::bypassUsedUp : Failure::noBypass;
}

namespace steps {

QString checkingNetwork() {
    return QStringLiteral("Проверяем сеть");
}

QString noNetwork(bool captive) {
    return captive ? QStringLiteral("Wi-Fi просит войти") : QStringLiteral("Нет интернета");
}

QString networkUp() {
    return QStringLiteral("Интернет есть");
}

QString firstMode(bool jammed) {
    return jammed ? QStringLiteral("Связь ограничена — режим «Сложная сеть»")
                  : QStringLiteral("Связь в порядке — идём в Европу");
}

QString europeSilent() {
    return QStringLiteral("Европа не отвечает — пробуем «Сложную сеть»");
}

QString bypassSilent(qsizetype bypassRoutes) {
    // With a count of 0 there was nothing to try, so the line speaks of the subscription instead
    // of a bypass that did not answer.
    return bypassRoutes > 0 ? QStringLiteral("«Сложная сеть» не отвечает — пробуем Европу")
                            : QStringLiteral("«Сложной сети» нет в подписке — пробуем Европу");
}

QString serversRenewed() {
    return QStringLiteral("Список серверов обновился — пробуем новые");
}

QString chosenCountrySilent(const QString& code, const std::optional<SubData>& sub) {
    return notAnswering(code, sub) + QStringLiteral(" — пробуем другие страны");
}

QString connecting(const Profile& profile, const std::optional<SubData>& sub) {
    return QStringLiteral("Подключаемся · ") + stepNameFor(profile, sub);
}

QString coreDidNotStart() {
    return QStringLiteral("ядро не запустилось");
}

QString answeredIn(qint64 ms) {
    return QString::number(ms) + QStringLiteral(" мс");
}

QString noAnswer() {
    return QStringLiteral("не отвечает");
}

} // namespace steps

QString unknownKeyText() {
    return QStringLiteral("Не нашли такой ключ. Проверьте ссылку или код из бота.");
}

QString loginUnreachableText() {
    return QStringLiteral("Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.");
}

// Each answer has its own text; the empty string after the switch is left for a value outside the
// enumeration.
QString updateAnswerText(UpdateAnswer answer) {
    switch (answer) {
    case UpdateAnswer::alreadyDownloading:
        return QStringLiteral("Обновление уже скачивается.");
    case UpdateAnswer::installFailed:
        return QStringLiteral("Не удалось установить обновление. Попробуйте ещё раз.");
    case UpdateAnswer::upToDate:
        return QStringLiteral("У вас последняя версия.");
    case UpdateAnswer::downloadFailed:
        return QStringLiteral("Не удалось скачать обновление. Проверьте интернет и попробуйте ещё раз.");
    }
    return QString();
}

} // namespace torrelin
