// The settings page's view: its rows and texts for what the controller knows.

#include "ui/views/settings.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// A baseline with nothing but the version set. Each test changes the few facts it is about, so the
// rest of the view is built from defaults.
SettingsFacts plain() {
    SettingsFacts f;
    f.appVersion = QStringLiteral("1.2.3");
    return f;
}

// Turns the rows into text such as "promo off", so one comparison checks their keys, order and
// state together.
QStringList pushRows(const SettingsView& v) {
    QStringList out;
    for (const PushRowView& r : v.pushRows) {
        out << r.key + (r.on ? QStringLiteral(" on") : QStringLiteral(" off"));
    }
    return out;
}

} // namespace

class SettingsViewTest : public QObject {
    Q_OBJECT

private slots:
    void country_data() {
        QTest::addColumn<std::optional<CountryOption>>("country");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("flag");
        // No country means automatic choice: the row shows a recommendation and no flag.
        QTest::newRow("automatic") << std::optional<CountryOption>() << "Авто — рекомендуем" << false;
        QTest::newRow("chosen") << std::optional(CountryOption{"Германия", QStringLiteral("DE")})
                                << "Германия" << true;
        // The flag is shown because a country is chosen, not because it has a code, so a country
        // without one still gets it.
        QTest::newRow("chosen by a name without a code")
            << std::optional(CountryOption{"Приштина", std::nullopt}) << "Приштина" << true;
    }
    void country() {
        QFETCH(std::optional<CountryOption>, country);
        QFETCH(QString, value);
        QFETCH(bool, flag);
        SettingsFacts f = plain();
        f.country = country;
        const SettingsView v = settingsView(f);
        QCOMPARE(v.country, value);
        QCOMPARE(v.countryFlag, flag);
    }

    void startUp_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        // An empty system name falls back to Windows in the title as well as in the detail, so
        // neither text is left with a gap.
        QTest::newRow("no word from the system") << "" << false << "Запускать вместе с Windows"
                                                 << "при входе в Windows откроется окно";
        // The system name goes into both texts, while starting minimised changes just the ending
        // of the detail.
        QTest::newRow("linux, quietly") << "Linux" << true << "Запускать вместе с Linux"
                                        << "при входе в Linux — тихо, значком в трее";
    }
    void startUp() {
        QFETCH(QString, system);
        QFETCH(bool, minimized);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        SettingsFacts f = plain();
        f.system = system;
        f.startMinimized = minimized;
        const SettingsView v = settingsView(f);
        QCOMPARE(v.startTitle, title);
        QCOMPARE(v.startDetail, detail);
    }

    void notifications_data() {
        QTest::addColumn<bool>("push");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("off");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<QStringList>("rows");
        // Without a push channel the whole block is hidden: no rows are built even though a
        // category is listed as off, and there is no request for permission.
        QTest::newRow("no push channel") << false << true << QStringList{"promo"} << false << QStringList{};
        // The request appears when there is a channel but the system blocks notifications. The
        // rows still say "on", because they reflect the user's categories and not the system
        // switch.
        QTest::newRow("switched off in the system")
            << true << false << QStringList{} << true
            << QStringList{"news on", "promo on", "service on", "account on"};
        // pushOff lists exclusions: categories not named in it are on. The view supplies the full
        // set of four in its own order, so listing two of them still gives four rows.
        QTest::newRow("some categories off")
            << true << true << QStringList{"promo", "account"} << false
            << QStringList{"news on", "promo off", "service on", "account off"};
    }
    void notifications() {
        QFETCH(bool, push);
        QFETCH(bool, enabled);
        QFETCH(QStringList, off);
        QFETCH(bool, ask);
        QFETCH(QStringList, rows);
        SettingsFacts f = plain();
        f.hasPush = push;
        f.notificationsEnabled = enabled;
        f.pushOff = off;
        const SettingsView v = settingsView(f);
        // The block's visibility follows the channel alone, whatever the system switch says.
        QCOMPARE(v.notifications, push);
        QCOMPARE(v.askNotifications, ask);
        QCOMPARE(pushRows(v), rows);
    }

    void updateRow_data() {
        QTest::addColumn<std::optional<QString>>("offer");
        QTest::addColumn<bool>("checking");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("card");
        // With no offer the detail falls back to the installed version, which comes from plain().
        QTest::newRow("up to date") << std::optional<QString>() << false << "установлена версия 1.2.3"
                                    << false;
        // An offered version replaces the installed one in the text and brings up the card.
        QTest::newRow("offer") << std::optional<QString>("1.2.4") << false << "доступна версия 1.2.4" << true;
        // A running check takes over the detail text, but the card stays because the earlier offer
        // still stands. Hiding it would make the card blink on each check.
        QTest::newRow("checking") << std::optional<QString>("1.2.4") << true << "проверяем…" << true;
    }
    void updateRow() {
        QFETCH(std::optional<QString>, offer);
        QFETCH(bool, checking);
        QFETCH(QString, detail);
        QFETCH(bool, card);
        SettingsFacts f = plain();
        f.updateVersion = offer;
        f.checkingUpdate = checking;
        const SettingsView v = settingsView(f);
        QCOMPARE(v.updateDetail, detail);
        // The spinner follows the check alone and does not depend on an offer.
        QCOMPARE(v.updateSpinner, checking);
        QCOMPARE(v.updateCard, card);
    }
};

TORRELIN_TEST_MAIN(SettingsViewTest)
#include "settingsview.moc"
