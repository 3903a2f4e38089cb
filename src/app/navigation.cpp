/*
 * Turns the navigation and close-choice enumerators into text. The `name` overloads give Latin
 * identifiers spelled like the enumerators, while `pageTitle` gives the Russian heading a user
 * reads, so the two must not be mixed up when a stable key is needed. The functions keep no state
 * and can be called in any order.
 */
#include "app/navigation.h"

namespace torrelin {

// Switches without a default: a new enumerator without a name is a compiler warning.
QString name(AppTab value) {
    switch (value) {
    case AppTab::home:
        return QStringLiteral("home");
    case AppTab::split:
        return QStringLiteral("split");
    case AppTab::subs:
        return QStringLiteral("subs");
    case AppTab::help:
        return QStringLiteral("help");
    }
    // Reached only when the value was cast from a number outside the enumerators; the caller then
    // gets a null string, for which `isEmpty()` is true as well.
    return {};
}

QString name(AppPage value) {
    switch (value) {
    case AppPage::settings:
        return QStringLiteral("settings");
    case AppPage::country:
        return QStringLiteral("country");
    case AppPage::diag:
        return QStringLiteral("diag");
    case AppPage::apps:
        return QStringLiteral("apps");
    case AppPage::guide:
        return QStringLiteral("guide");
    case AppPage::support:
        return QStringLiteral("support");
    case AppPage::renew:
        return QStringLiteral("renew");
    }
    return {};
}

QString pageTitle(AppPage value) {
    switch (value) {
    case AppPage::settings:
        return QStringLiteral("Настройки");
    case AppPage::country:
        return QStringLiteral("Страна");
    case AppPage::diag:
        return QStringLiteral("Проверка соединения");
    case AppPage::apps:
        return QStringLiteral("Приложения мимо VPN");
    case AppPage::guide:
        return QStringLiteral("Инструкции");
    case AppPage::support:
        return QStringLiteral("Поддержка");
    case AppPage::renew:
        return QStringLiteral("Продлить подписку");
    }
    return {};
}

QString name(CloseChoice value) {
    switch (value) {
    case CloseChoice::tray:
        return QStringLiteral("tray");
    case CloseChoice::exit:
        return QStringLiteral("exit");
    }
    return {};
}

} // namespace torrelin
