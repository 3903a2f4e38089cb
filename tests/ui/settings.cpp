/*
 * Checks the settings and country pages: what they show for a given state and what a tap changes
 * behind them. The usual path prepares the engine, preferences or options of a rig, builds the
 * page on the initialised controller, taps a row or switch, and reads the result both on the page
 * and in the stored settings or recorded calls. What the controller takes from its options must be
 * in place before it is built, so some tests replace the rig's controller. Questions about the
 * account need the root window, because the dialogs live in its overlays. The summary card and the
 * deletion text are tested as functions of a subscription and a moment.
 */
#include "ui/screens/settings.h"
#include "ui/screens/country.h"
#include "ui/screens/root.h"
#include "ui/widgets/updateprompt.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/toggles.h"

#include "support/tap.h"
#include "support/testmain.h"
#include <QLabel>

namespace torrelin {

namespace {

// Finds a widget that should be there and logs its name when it is not, which explains the failure
// that follows. Checks for absence call findChild directly, so that an expected null leaves no
// warning in the log.
template <typename T> T* child(QWidget& in, const QString& objectName) {
    auto* w = in.findChild<T*>(objectName);
    if (!w) {
        qWarning() << "missing" << objectName;
    }
    return w;
}

// A press that opens a question: the question waits for its answer, so nothing more is awaited.
void press(QWidget* w) {
    // A click alone, while the taps elsewhere are followed by a result that can be checked at
    // once. The caller waits for the dialog itself.
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The controller answers settings and countries only once initialised.
template <typename Screen> std::unique_ptr<Screen> shown(AppController& c) {
    // A rig may have been initialised already, so init() runs only when needed. Anything the page
    // should find in the engine has to be set before this call.
    if (!c.status().initDone()) {
        test::runTask(c.init());
    }
    auto screen = std::make_unique<Screen>(c);
    screen->resize(Metrics::windowWidth, Metrics::windowHeight);
    screen->show();
    // The page may start work when it is shown, and the widgets are complete only after that. The
    // caller owns the page and has to destroy it before the controller, which holds when it is
    // declared after the rig.
    test::awaitLaunchedWork();
    return screen;
}

// A subscription with just a title and an expiry; an empty expiry stands for one without an end.
// Traffic and quota keep their defaults, as the tests here deal with days alone.
SubInfo subscription(std::optional<QDateTime> expire) {
    SubInfo s;
    s.title = QStringLiteral("Семейный");
    s.expire = expire;
    return s;
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Fonts::load()); }

    // An offered update leads the page with its card: "Обновить", or the progress while it runs.
    void updateCardLeadsThePage_data() {
        QTest::addColumn<std::optional<double>>("progress");
        QTest::newRow("offered") << std::optional<double>();
        QTest::newRow("downloading") << std::optional<double>(0.42);
    }
    void updateCardLeadsThePage() {
        QFETCH(std::optional<double>, progress);
        test::ControllerRig rig;
        auto screen = shown<SettingsScreen>(*rig.c);
        // Without an offered update there is no card, so the one found later must come from the
        // published state.
        QVERIFY(!screen->findChild<UpdateCard*>());
        // Starts from a copy of the engine's current state, so the update is the only thing that
        // differs when it is published.
        ConnState state = rig.engine.current;
        state.update = UpdateInfo{QStringLiteral("9.9.9"),   QStringLiteral("https://example.invalid/app"),
                                  QString(64, u'0'),         1,
                                  QStringLiteral("Заметки"), false};
        state.updateProgress = progress;
        rig.publish(state);
        // The published state reaches the page through the event loop, so the card is waited for
        // and not expected at once.
        QTRY_VERIFY(screen->findChild<UpdateCard*>());
        auto* card = screen->findChild<UpdateCard*>();
        // The card has either the button or the progress, never both: an empty progress gives the
        // button, and 0.42 gives the progress bar in its place.
        QCOMPARE(card->button() != nullptr, !progress);
        QCOMPARE(card->progress() != nullptr, progress.has_value());
        if (card->button()) {
            QCOMPARE(card->button()->label(), QStringLiteral("Обновить"));
        }
        // The two widgets may have different parents, so their positions are compared only after
        // being mapped to the page.
        auto* summary = child<QWidget>(*screen, QStringLiteral("sub-summary"));
        // Laid out once the screen has taken in the new state.
        QTRY_VERIFY(card->mapTo(screen.get(), QPoint()).y() < summary->mapTo(screen.get(), QPoint()).y());
    }

    // The start-up section names the system the OS layer named; unnamed, it is Windows.
    void startupSectionNamesTheSystem_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("title");
        QTest::newRow("unnamed") << QString() << "Запускать вместе с Windows";
        QTest::newRow("Windows") << "Windows"
                                 << "Запускать вместе с Windows";
        QTest::newRow("Linux") << "Linux"
                               << "Запускать вместе с Linux";
    }
    void startupSectionNamesTheSystem() {
        QFETCH(QString, system);
        QFETCH(QString, title);
        test::ControllerRig rig;
        auto options = rig.options();
        // An empty name in the table means that withSystem() is not called at all, which is not
        // the same as calling it with an empty string.
        options.build =
            system.isEmpty() ? BuildSettings::defaults() : BuildSettings::defaults().withSystem(system);
        // The build settings are part of the options, so the controller is built again with the
        // changed ones before the page is made.
        rig.c = std::make_unique<AppController>(rig.engine, options);
        auto screen = shown<SettingsScreen>(*rig.c);
        auto* row = child<ListRow>(*screen, QStringLiteral("row-autostart"));
        QVERIFY(row);
        QCOMPARE(row->accessibleName(), title);
        const QString word = system.isEmpty() ? QStringLiteral("Windows") : system;
        // The name appears in three places that have to agree: the row's title, its description
        // and the heading of the section.
        QVERIFY2(row->accessibleDescription().contains(QStringLiteral("при входе в ") + word),
                 qPrintable(row->accessibleDescription()));
        // The heading has no object name to search by, so all the small headings on the page are
        // gone through and one match is enough.
        bool heading = false;
        for (auto* kicker : screen->findChildren<Kicker*>()) {
            heading = heading || kicker->text() == word;
        }
        QVERIFY(heading);
    }

    // Each switch changes its own setting through the controller and leaves the rest.
    void autoConnectKeepsOtherSettings() {
        test::ControllerRig rig;
        // The other settings are given values of their own, so that a switch which wrote back a
        // fresh or partly filled object would be caught.
        rig.engine.stored.startWithWindows = true;
        rig.engine.stored.country = QStringLiteral("DE");
        rig.engine.stored.directDomains = {QStringLiteral("example.com")};
        const AppSettings before = rig.engine.stored;
        auto screen = shown<SettingsScreen>(*rig.c);
        test::tap(child<ToggleSwitch>(*screen, QStringLiteral("switch-autoconnect")));
        AppSettings expected = before;
        expected.autoConnect = true;
        // Compares the settings as a whole through their JSON, so a change to any stored field
        // shows up, not just to the three set above.
        QCOMPARE(rig.engine.stored.toJson(), expected.toJson());
        QVERIFY(child<ToggleSwitch>(*screen, QStringLiteral("switch-autoconnect"))->value());
    }

    // Autostart the system refuses snaps back off.
    void autostartSnapsBack_data() {
        // The answer has three cases: true when the entry was written, false when the system
        // refused, and empty when the writer itself failed. The last two must look the same to the
        // user.
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("on");
        QTest::newRow("written") << std::optional<bool>(true) << true;
        QTest::newRow("refused") << std::optional<bool>(false) << false;
        QTest::newRow("writer failed") << std::optional<bool>() << false;
    }
    void autostartSnapsBack() {
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, on);
        test::ControllerRig rig;
        rig.autostartAnswer = answer;
        auto screen = shown<SettingsScreen>(*rig.c);
        test::tap(child<ToggleSwitch>(*screen, QStringLiteral("switch-autostart")));
        // One tap makes one attempt; moving the switch back must not ask the system a second time.
        QCOMPARE(rig.autostartCalls.size(), 1);
        // The stored setting has to follow the outcome too. If only the switch moved back, the
        // next page built from the settings would show it on again.
        QCOMPARE(rig.engine.stored.startWithWindows, on);
        QCOMPARE(child<ToggleSwitch>(*screen, QStringLiteral("switch-autostart"))->value(), on);
    }

    void pushCategories() {
        test::ControllerRig rig;
        // The preference lists the categories that are switched off, so one that is not in it
        // counts as on.
        rig.prefs->pushOff = {QStringLiteral("promo")};
        rig.push->allowed = false;
        // The controller has to read the permission again after it was changed, and this has to
        // happen before the page is built from it.
        test::runTask(rig.c->notifications().refreshState());
        auto screen = shown<SettingsScreen>(*rig.c);
        QVERIFY(child<ListRow>(*screen, QStringLiteral("row-notif-off")));
        // The category switches go on showing the user's own choice while the system blocks
        // notifications; the extra row tells about the block.
        QVERIFY(child<ToggleSwitch>(*screen, QStringLiteral("switch-push-news"))->value());
        QVERIFY(!child<ToggleSwitch>(*screen, QStringLiteral("switch-push-promo"))->value());
        test::tap(child<ToggleSwitch>(*screen, QStringLiteral("switch-push-account")));
        // The new category is added after the existing one, so switching one off does not lose the
        // others.
        QCOMPARE(rig.prefs->pushOff, (QStringList{QStringLiteral("promo"), QStringLiteral("account")}));
        QVERIFY(!child<ToggleSwitch>(*screen, QStringLiteral("switch-push-account"))->value());
    }

    void noPushNoNotificationSection() {
        test::ControllerRig rig;
        auto options = rig.options();
        // Without a push service the section is left out altogether, and not shown with switches
        // that have no effect.
        options.push = nullptr;
        rig.c = std::make_unique<AppController>(rig.engine, options);
        auto screen = shown<SettingsScreen>(*rig.c);
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("notifications")));
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("switch-push-news")));
    }

    // An empty string in the days column means that the card has no days text. The bar is full at
    // 30 days, so 12 days give 12 / 30 = 0.4.
    void summary_data() {
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QTest::addColumn<std::optional<SubInfo>>("sub");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("days");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << std::optional<SubInfo>() << "Подписка" << QString() << 0.0
                              << "данные появятся после обновления";
        QTest::newRow("expired") << std::optional(subscription(now.addDays(-1))) << "Подписка закончилась"
                                 << "0 дней" << 0.0 << "«Семейный» · до 9 марта";
        QTest::newRow("active") << std::optional(subscription(now.addDays(12))) << "Подписка активна"
                                << "12 дней" << 0.4 << "«Семейный» · до 22 марта";
        // With no expiry there is nothing to count: the bar is full, the days are left out, and
        // the line holds the title without a date.
        QTest::newRow("no expiry") << std::optional(subscription(std::nullopt)) << "Подписка активна"
                                   << QString() << 1.0 << "«Семейный»";
        // Ten minutes count as a whole day. Here the bar shows the exact 1 / 30, without the
        // smallest share that the ring on the subscription tab keeps.
        QTest::newRow("last day") << std::optional(subscription(now.addSecs(600))) << "Подписка активна"
                                  << "1 день" << 1 / 30.0 << "«Семейный» · до 10 марта";
    }
    void summary() {
        QFETCH(std::optional<SubInfo>, sub);
        QFETCH(QString, title);
        QFETCH(QString, days);
        QFETCH(double, fraction);
        QFETCH(QString, line);
        // The moment is not a column of the table, so it has to be the same here as in the data
        // function, or the days would no longer match.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        // The card comes back as a bare pointer and has no parent here, so the test takes
        // ownership of it.
        std::unique_ptr<QWidget> card(subSummary(sub, now));
        QCOMPARE(child<TextView>(*card, QStringLiteral("summary-title"))->text(), title);
        // Some rows have no days text, so a missing widget is read as an empty string and no
        // warning is logged.
        auto* daysView = card->findChild<TextView*>(QStringLiteral("summary-days"));
        QCOMPARE(daysView ? daysView->text() : QString(), days);
        auto* bar = child<SubBar>(*card, QStringLiteral("summary-bar"));
        QVERIFY2(std::abs(bar->fraction() - fraction) < 1e-9, qPrintable(QString::number(bar->fraction())));
        const bool expired = sub && sub->isExpired(now);
        // Amber marks an expired subscription and cyan all others, including the case without any
        // data, where the bar is empty but still cyan.
        QCOMPARE(bar->color().rgba(), expired ? 0xFFFBBF24u : 0xFF00D4FFu);
        QCOMPARE(child<TextView>(*card, QStringLiteral("summary-line"))->text(), line);
    }

    void deleteText_data() {
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QTest::addColumn<std::optional<SubInfo>>("sub");
        QTest::addColumn<bool>("daysSentence");
        // The sentence about lost days is expected only when there is a number of days to lose:
        // not after the end, not without an end and not without data.
        QTest::newRow("days left") << std::optional(subscription(now.addDays(5))) << true;
        QTest::newRow("expired") << std::optional(subscription(now.addDays(-5))) << false;
        QTest::newRow("no expiry") << std::optional(subscription(std::nullopt)) << false;
        QTest::newRow("no info") << std::optional<SubInfo>() << false;
    }
    void deleteText() {
        QFETCH(std::optional<SubInfo>, sub);
        QFETCH(bool, daysSentence);
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        const QString rest =
            QStringLiteral("Ключи перестанут работать на всех устройствах, карта отвяжется, данные аккаунта "
                           "сотрутся. Аккаунт из "
                           "Telegram удалится через 7 дней — в бот придёт кнопка «Отменить».");
        // The sentence comes before the fixed text and leaves it unchanged. For the row with days
        // left it says 5, from 10 to 15 March.
        QCOMPARE(deleteAccountText(sub, now),
                 daysSentence ? QStringLiteral("Оставшиеся 5 дн. подписки пропадут. ") + rest : rest);
    }

    // Logging out and deleting the account ask first; only the confirming button goes on,
    // and the window returns to sign-in.
    void accountActionsReturnToOnboarding_data() {
        // Button 1 confirms and button 0 cancels in both dialogs, so each action is tried both
        // ways.
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("dialogTitle");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("logout") << "row-logout" << 1 << "Выйти из аккаунта?" << true;
        QTest::newRow("logout cancelled") << "row-logout" << 0 << "Выйти из аккаунта?" << false;
        QTest::newRow("delete") << "row-delete" << 1 << "Удалить аккаунт?" << true;
        QTest::newRow("delete cancelled") << "row-delete" << 0 << "Удалить аккаунт?" << false;
    }
    void accountActionsReturnToOnboarding() {
        QFETCH(QString, row);
        QFETCH(int, button);
        QFETCH(QString, dialogTitle);
        QFETCH(bool, signedOut);
        test::ControllerRig rig;
        // A stored link is what makes the window start in its main mode, and the row for deleting
        // the account is shown only when there is one.
        rig.engine.link = QStringLiteral("https://svc.example/sub/KEY");
        rig.init();
        RootScreen root(*rig.c);
        root.resize(Metrics::windowWidth, Metrics::windowHeight);
        root.show();
        rig.c->nav().openPage(AppPage::settings);
        test::awaitLaunchedWork();
        QVERIFY(qobject_cast<SettingsScreen*>(root.pageScreen()));
        press(child<ListRow>(*root.pageScreen(), row));
        // The dialog appears after the press has returned, so it is waited for; its pointer is
        // taken only once it exists.
        QTRY_VERIFY(root.overlays().dialog());
        OverlayDialog* dialog = root.overlays().dialog();
        QCOMPARE(child<QLabel>(*dialog, QStringLiteral("dialog-title"))->text(), dialogTitle);
        test::tap(child<QWidget>(*dialog, QStringLiteral("dialog-button-%1").arg(button)));
        test::awaitLaunchedWork();
        QCOMPARE(root.mode(), signedOut ? RootScreen::Mode::onboarding : RootScreen::Mode::main);
        // Deleting also ends with the engine's logout, so both confirmed rows expect that call and
        // both cancelled ones must not have it.
        QCOMPARE(rig.engine.calls.contains(QStringLiteral("logout")), signedOut);
        // Only a confirmed deletion may reach the service. A plain logout must leave the account
        // there as it is.
        const bool deleted = signedOut && row == QLatin1String("row-delete");
        QCOMPARE(rig.service->script.calls.contains(QStringLiteral("deleteAccount")), deleted);
    }

    // The confirming answers that cannot be undone are pink with their icon; a click on the
    // barrier counts as "Отмена".
    void accountDialogsButtons_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("logout") << "row-logout"
                                << "Выйти"
                                << "logout";
        QTest::newRow("delete") << "row-delete"
                                << "Удалить"
                                << "trash";
    }
    void accountDialogsButtons() {
        QFETCH(QString, row);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        test::ControllerRig rig;
        rig.engine.link = QStringLiteral("https://svc.example/sub/KEY");
        rig.init();
        RootScreen root(*rig.c);
        root.show();
        rig.c->nav().openPage(AppPage::settings);
        test::awaitLaunchedWork();
        press(child<ListRow>(*root.pageScreen(), row));
        QTRY_VERIFY(root.overlays().dialog());
        OverlayDialog* dialog = root.overlays().dialog();
        // Looked up as a PrimaryButton, since the label, icon and palette checked below belong to
        // that type and not to a plain widget.
        auto* confirm = child<PrimaryButton>(*dialog, QStringLiteral("dialog-button-1"));
        QVERIFY(confirm);
        QCOMPARE(confirm->label(), label);
        QCOMPARE(confirm->icon(), icon);
        QCOMPARE(confirm->palette().accent, Colors::errorPale);
        // The point (5, 5) lies outside the dialog's box. Here such a click closes the question
        // with the cancelling answer, so the window stays in its main mode.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        test::awaitLaunchedWork();
        QVERIFY(!root.overlays().dialog());
        QCOMPARE(root.mode(), RootScreen::Mode::main);
        QVERIFY(!rig.engine.calls.contains(QStringLiteral("logout")));
    }

    void copyLink() {
        test::ControllerRig rig;
        rig.engine.link = QStringLiteral("https://svc.example/sub/KEY");
        auto screen = shown<SettingsScreen>(*rig.c);
        test::tap(child<ListRow>(*screen, QStringLiteral("row-copy-link")));
        // The link is copied exactly as stored, and only once.
        QCOMPARE(rig.desktop.copied, QStringList{QStringLiteral("https://svc.example/sub/KEY")});
        QCOMPARE(rig.c->notices().takeToast(),
                 std::optional<QString>(
                     QStringLiteral("Ссылка скопирована — вставьте её в Torrelin на другом устройстве")));
        // Without a stored link neither copying nor deleting is offered.
        test::ControllerRig bare;
        // The second rig has its own engine and no link, so the rows are missing from the start
        // and not removed after a change.
        auto plain = shown<SettingsScreen>(*bare.c);
        QVERIFY(!plain->findChild<ListRow*>(QStringLiteral("row-copy-link")));
        QVERIFY(!plain->findChild<ListRow*>(QStringLiteral("row-delete")));
    }

    // Choosing a country stores its code through the controller (the engine reconnects on
    // it); a country stored by name still marks its row; "Авто" clears it.
    void countryChoice() {
        test::ControllerRig rig;
        // The third country has no code, so its name is the only thing that can be stored for it.
        rig.engine.offered = {{QStringLiteral("Германия"), QStringLiteral("DE")},
                              {QStringLiteral("Нидерланды"), QStringLiteral("NL")},
                              {QStringLiteral("Финляндия"), std::nullopt}};
        // Stored by name although this country has a code, which the page must still match to its
        // row.
        rig.engine.stored.country = QStringLiteral("Нидерланды");
        rig.engine.stored.autoConnect = true;
        auto screen = shown<CountryScreen>(*rig.c);
        // The first value is the "Авто" row and the countries follow in their offered order, so
        // country-0 is at position 1. The dots are looked up again on each call, so the list shows
        // the page as it is now.
        auto marks = [&] {
            QList<bool> out;
            out << child<RadioDot>(*screen, QStringLiteral("radio-auto"))->isSelected();
            for (int i = 0; i < 3; ++i) {
                out << child<RadioDot>(*screen, QStringLiteral("radio-%1").arg(i))->isSelected();
            }
            return out;
        };
        QCOMPARE(marks(), (QList<bool>{false, false, true, false}));

        test::tap(child<ListRow>(*screen, QStringLiteral("country-0")));
        // One tap writes the settings once, and the code replaces the name that was stored before.
        QCOMPARE(rig.engine.calls.count(QStringLiteral("updateSettings")), 1);
        QCOMPARE(rig.engine.stored.country, std::optional<QString>(QStringLiteral("DE")));
        QVERIFY(rig.engine.stored.autoConnect);
        // The page takes in the change after the setting is stored, so the marks are read only
        // when the launched work is done.
        test::awaitLaunchedWork();
        QCOMPARE(marks(), (QList<bool>{false, true, false, false}));
        // The controller turns the stored code back into the offered country, here "DE" into its
        // name.
        QCOMPARE(rig.c->edits().country()->name, QStringLiteral("Германия"));

        test::tap(child<ListRow>(*screen, QStringLiteral("country-2")));
        // With no code to store, the name is written instead, the same form the test began with.
        QCOMPARE(rig.engine.stored.country, std::optional<QString>(QStringLiteral("Финляндия")));

        test::tap(child<ListRow>(*screen, QStringLiteral("country-auto")));
        // The automatic choice is stored as no country at all, not as an empty string or a special
        // word.
        QCOMPARE(rig.engine.stored.country, std::nullopt);
        test::awaitLaunchedWork();
        QCOMPARE(marks(), (QList<bool>{true, false, false, false}));
    }

    // The rig's engine offers no countries unless a test sets them, so the page shows its
    // placeholder in place of the list and not an empty list beside it.
    void noCountriesYet() {
        test::ControllerRig rig;
        auto screen = shown<CountryScreen>(*rig.c);
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("countries-empty")));
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("countries")));
    }
};

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::SettingsTest)
#include "settings.moc"
