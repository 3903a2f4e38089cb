/*
 * Maps the facts about the program to the rows, switches and texts of the settings page. Each
 * group of fields is filled from its own facts, and sections that don't apply keep their defaults
 * of false or empty.
 */
#include "ui/views/settings.h"

namespace torrelin {

namespace {

// `key` is the identifier looked up in `pushOff`, while the title and icon are for display;
// changing a key would detach it from the choices stored under it.
struct PushCategory {
    const char* key;
    const char* title;
    const char* icon;
};

// The categories in the order the page lists them.
constexpr PushCategory pushCategories[] = {
    {"news", "Новости и обновления", "info"},
    {"promo", "Акции и подарки", "gift"},
    {"service", "Технические работы", "settings"},
    {"account", "Подписка и оплата", "card"},
};

} // namespace

SettingsView settingsView(const SettingsFacts& f) {
    SettingsView v;
    v.updateCard = f.updateVersion.has_value();
    v.country = f.country ? f.country->name : QStringLiteral("Авто — рекомендуем");
    if (f.country) {
        v.countryFlag = true;
        v.countryCode = f.country->code;
    }
    // The section names the system the program runs on.
    v.system = f.system.isEmpty() ? QStringLiteral("Windows") : f.system;
    // Uses `v.system`, not `f.system`, so the fallback name reaches these texts too.
    v.startTitle = QStringLiteral("Запускать вместе с ") + v.system;
    v.startDetail =
        f.startMinimized
            ? QStringLiteral("при входе в ") + v.system + QStringLiteral(" — тихо, значком в трее")
            : QStringLiteral("при входе в ") + v.system + QStringLiteral(" откроется окно");
    v.notifications = f.hasPush;
    if (f.hasPush) {
        v.askNotifications = !f.notificationsEnabled;
        for (const PushCategory& category : pushCategories) {
            const QString key = QString::fromUtf8(category.key);
            // A category is on unless its key is listed as off, so a new one starts switched on.
            // Rows are listed even while notifications as a whole are disabled.
            v.pushRows << PushRowView{key, QString::fromUtf8(category.title),
                                      QString::fromUtf8(category.icon), !f.pushOff.contains(key)};
        }
    }
    v.copyLink = f.hasLink;
    v.deleteAccount = f.hasApi;
    v.updateSpinner = f.checkingUpdate;
    // A running check wins over a known update: the detail then reads "проверяем…", though
    // `updateCard` stays true.
    v.updateDetail = f.checkingUpdate  ? QStringLiteral("проверяем…")
                     : f.updateVersion ? QStringLiteral("доступна версия ") + *f.updateVersion
                                       : QStringLiteral("установлена версия ") + f.appVersion;
    return v;
}

} // namespace torrelin
