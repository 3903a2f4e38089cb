// The controller's navigation, engine actions, account actions and settings helpers, over the
// demo engine (immediate) and over a scripted engine where a failure must be injected. No
// collaborator here is real: no network, disk or operating-system call can happen.
#include "app/controller.h"
#include "app/demoengine.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/testmain.h"
#include "support/testpaths.h"

#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

// Lets this optional travel through QVariant as a test data column. The macro has to stand outside
// any namespace, hence the fully qualified name.
Q_DECLARE_METATYPE(std::optional<torrelin::CountryOption>)

namespace {

// The last path segment is the token that loginTexts later expects in the push configuration.
const QString kLink = QStringLiteral("https://svc.test/sub/SECRETTOKEN");

// The demo engine behind a demo-mode controller, as demo runs and the fatal screen use it.
struct DemoRig {
    // Member order matters: the controller is built from the engine and is given the desktop, so
    // it is declared last and destroyed first.
    DemoEngine engine{false};
    RecordingDesktop desktop;
    // The lambda is called on the spot because the demo option must be set before the controller
    // is constructed, inside a member initializer.
    AppController c{engine, [] {
                        AppController::Options o;
                        o.demo = true;
                        return o;
                    }()};
    DemoRig() {
        // The desktop is attached before init runs. Since init is driven to its end here, tests
        // with this rig start from a ready controller, while ControllerRig waits for an explicit
        // init().
        c.setDesktop(&desktop);
        runTask(c.init());
    }
};

} // namespace

// The tests on ControllerRig steer a scripted engine. A method named in failing throws an error
// whose text ends in that name, delay makes calls suspend, calls records what was asked, and clock
// is the time the controller sees, moved by hand. DemoRig serves where the demo engine's normal
// behaviour is enough.
class ControllerTest : public QObject {
    Q_OBJECT

private slots:
    void navigation() {
        DemoRig r;
        QCOMPARE(r.c.nav().tab(), AppTab::home);
        QCOMPARE(r.c.nav().page(), std::nullopt);
        r.c.nav().openPage(AppPage::settings);
        r.c.nav().openPage(AppPage::settings); // already on top
        r.c.nav().openPage(AppPage::country);
        QCOMPARE(r.c.nav().pages(), (QList<AppPage>{AppPage::settings, AppPage::country}));
        QCOMPARE(r.c.nav().page(), AppPage::country);
        // back() pops one page and returns true. With an empty stack it returns false, as checked
        // below after selectTab has cleared the pages.
        QVERIFY(r.c.nav().back());
        QCOMPARE(r.c.nav().page(), AppPage::settings);
        r.c.nav().selectTab(AppTab::split);
        QCOMPARE(r.c.nav().tab(), AppTab::split);
        QVERIFY(r.c.nav().pages().isEmpty());
        QVERIFY(!r.c.nav().back());

        // Opening the diagnostics page runs them; the demo answers at once.
        r.c.nav().openPage(AppPage::diag);
        // run() counts the diagnostics started so far. It reaches 2 further down, because show()
        // also starts them when it leaves the diagnostics page on top.
        QCOMPARE(r.c.diag().run(), 1);
        QVERIFY(!r.c.diag().running());
        QCOMPARE(r.c.diag().result(), DemoEngine::normalDiagnostics());
        QVERIFY(r.c.diag().at().has_value());

        // Replaces the whole stack and the tab in one step, whereas openPage adds a single page.
        r.c.nav().show({AppPage::settings, AppPage::diag}, AppTab::help);
        QCOMPARE(r.c.nav().tab(), AppTab::help);
        QCOMPARE(r.c.diag().run(), 2);
    }

    void scenarioOpensItsScreen() {
        DemoRig r;
        DemoScenario::parse(QStringLiteral("country"), BuildSettings::defaults()).openScreen(r.c);
        QCOMPARE(r.c.nav().pages(), (QList<AppPage>{AppPage::settings, AppPage::country}));
        // The country scenario has left two pages open, so this also checks that a scenario clears
        // what was there before.
        DemoScenario::parse(QStringLiteral("subs"), BuildSettings::defaults()).openScreen(r.c);
        QCOMPARE(r.c.nav().tab(), AppTab::subs);
        QVERIFY(r.c.nav().pages().isEmpty());
    }

    void losingTheAccountReturnsHome() {
        ControllerRig r;
        r.init();
        r.c->nav().selectTab(AppTab::subs);
        r.c->nav().openPage(AppPage::settings);
        // The phase change alone must lead home. Both the tab and the open page were moved away
        // first so that the reset can be seen.
        r.publish(VpnPhase::noAccount);
        QCOMPARE(r.c->nav().tab(), AppTab::home);
        QVERIFY(r.c->nav().pages().isEmpty());
    }

    void gettersBeforeInitShowDefaults() {
        ControllerRig r;
        // These values are put into the engine before init so that a getter reading through to it
        // too early would show them.
        r.engine.stored.autoConnect = true;
        r.engine.offered = {{QStringLiteral("Германия"), QStringLiteral("DE")}};
        QVERIFY(!r.c->status().initDone());
        QVERIFY(!r.c->status().hasAccount());
        QVERIFY(r.c->status().countries().isEmpty());
        QCOMPARE(r.c->edits().current(), AppSettings{});
        QCOMPARE(r.c->status().state().phase, VpnPhase::noAccount);
        r.init();
        QVERIFY(r.c->status().hasAccount());
        QVERIFY(r.c->edits().current().autoConnect);
        QCOMPARE(r.c->status().countries().size(), 1);
    }

    void initFailureIsKeptAndTheControllerRuns() {
        ControllerRig r;
        r.engine.failing.insert(QStringLiteral("init"));
        r.init();
        QVERIFY(r.c->status().initDone());
        // The text kept is that of the exception thrown by the fake's init.
        QCOMPARE(r.c->status().engineError(), QStringLiteral("сбой: init"));
        // A state published after the failed init must still arrive, so the controller has to be
        // listening to the engine regardless of how init ended.
        r.publish(VpnPhase::protected_);
        QCOMPARE(r.c->status().state().phase, VpnPhase::protected_);
    }

    void toggleIgnoresADoubleClick() {
        ControllerRig r;
        r.init();
        runTask(r.c->connection().toggle());
        // The clock is moved by hand. The second click, 200 ms after the first, is dropped, and
        // the third, 600 ms after the first, counts.
        r.clock = r.clock.addMSecs(200);
        runTask(r.c->connection().toggle());
        QCOMPARE(r.count(r.engine.calls, "toggle"), 1);
        r.clock = r.clock.addMSecs(400);
        runTask(r.c->connection().toggle());
        QCOMPARE(r.count(r.engine.calls, "toggle"), 2);

        // In an account state the button refreshes the subscription instead.
        r.publish(VpnPhase::expired);
        // A full second passes, so that the double-click guard cannot be the reason why no toggle
        // is counted.
        r.clock = r.clock.addSecs(1);
        runTask(r.c->connection().toggle());
        QCOMPARE(r.count(r.engine.calls, "toggle"), 2);
        QCOMPARE(r.count(r.engine.calls, "refresh"), 1);

        // A failing engine toggle stays inside the controller.
        r.publish(VpnPhase::ready);
        r.engine.failing.insert(QStringLiteral("toggle"));
        r.clock = r.clock.addSecs(1);
        runTask(r.c->connection().toggle());
        // The failing call is counted too, which shows that the engine was reached and that its
        // exception did not get out through runTask.
        QCOMPARE(r.count(r.engine.calls, "toggle"), 3);
    }

    void toggleDrivesTheDemoEngine() {
        DemoRig r;
        runTask(r.c.connection().toggle());
        QCOMPARE(r.engine.state().phase, VpnPhase::protected_);
        // The engine's own state is checked at once. The controller's is polled, as it may follow
        // only after the event loop has run.
        QTRY_COMPARE(r.c.status().state().phase, VpnPhase::protected_);
    }

    void loginTexts_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<std::optional<QString>>("engineAnswer");
        QTest::addColumn<std::optional<QString>>("expected");
        // An empty optional is the answer for success in both columns. A text is the message to
        // show.
        const std::optional<QString> ok;
        // QString::trimmed() does not count U+FEFF as white space, so this input needs more
        // cleaning than that to be recognised as blank.
        QTest::newRow("blank") << QStringLiteral(" \uFEFF\t ") << false << ok
                               << std::optional(QStringLiteral("Вставьте ссылку-подписку или код из бота"));
        QTest::newRow("engine refuses") << kLink << false << std::optional(QStringLiteral("Ключ не найден"))
                                        << std::optional(QStringLiteral("Ключ не найден"));
        // An exception gets a leading phrase before its text, while a refusal returned by the
        // engine in the row above is passed on word for word.
        QTest::newRow("engine throws")
            << kLink << true << ok << std::optional(QStringLiteral("Не получилось войти: сбой: login"));
        QTest::newRow("signed in") << QStringLiteral("  ") + kLink + QStringLiteral("\n") << false << ok
                                   << ok;
    }

    void loginTexts() {
        QFETCH(QString, input);
        QFETCH(bool, fails);
        QFETCH(std::optional<QString>, engineAnswer);
        QFETCH(std::optional<QString>, expected);
        ControllerRig r(false, VpnPhase::noAccount);
        r.init();
        // Init may already have configured push, so the checks below compare with this count
        // instead of a fixed number.
        const int configured = r.push->configured.size();
        // Starts away from home, so that going home after a login and staying put after a failure
        // can be told apart.
        r.c->nav().selectTab(AppTab::help);
        r.c->nav().openPage(AppPage::guide);
        r.engine.loginAnswer = engineAnswer;
        if (fails) {
            r.engine.failing.insert(QStringLiteral("login"));
        }
        QCOMPARE(runTask(r.c->account().login(input)), expected);
        QVERIFY(!r.c->account().loggingIn());
        if (!expected) {
            QVERIFY(r.engine.calls.contains(QStringLiteral("login ") + kLink)); // trimmed
            QCOMPARE(r.c->nav().tab(), AppTab::home);
            QVERIFY(r.c->nav().pages().isEmpty());
            QCOMPARE(r.push->configured.size(), configured + 1);
            // The token is cut out of the subscription link that has just been accepted.
            QCOMPARE(r.push->configured.last().token, QStringLiteral("SECRETTOKEN"));
        } else {
            // After a failed login the user stays on the same tab, and push is not configured
            // again.
            QCOMPARE(r.c->nav().tab(), AppTab::help);
            QCOMPARE(r.push->configured.size(), configured);
        }
    }

    void secondLoginWhileOneRunsIsRefused() {
        ControllerRig r(false, VpnPhase::noAccount);
        r.init();
        // The delay makes the engine's login suspend, which leaves the first attempt unfinished
        // while the others arrive.
        r.engine.delay = 20ms;
        // The task runs up to its first suspension right here, so loggingIn() is already true in
        // the next line although nothing has awaited it.
        auto first = r.c->account().login(kLink);
        QVERIFY(r.c->account().loggingIn());
        QCOMPARE(runTask(r.c->account().login(QStringLiteral("https://other.test/sub/X1"))),
                 QStringLiteral("Вход уже выполняется — подождите"));
        // An import link arriving meanwhile must not toast success.
        runTask(
            r.c->links().handle(QStringLiteral("torrelin://import?url=https%3A%2F%2Fother.test%2Fsub%2FX2")));
        QCOMPARE(r.c->notices().takeToast(), QStringLiteral("Вход уже выполняется — подождите"));
        // The first attempt is completed last and must still succeed. One login call and the
        // unchanged link show that the refused attempts did not get as far as the engine.
        QCOMPARE(runTask(std::move(first)), std::nullopt);
        QCOMPARE(r.count(r.engine.calls, "login"), 1);
        QCOMPARE(r.engine.link, kLink);
    }

    void registerTrial_data() {
        QTest::addColumn<std::optional<QString>>("subUrl");
        QTest::addColumn<int>("days");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<std::optional<QString>>("loginAnswer");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<std::optional<QString>>("toast");
        // An empty optional means no link, no error or no toast, depending on the column.
        const std::optional<QString> none;
        const auto link = std::optional(kLink);
        QTest::newRow("days") << link << 7 << none << none << none
                              << std::optional(
                                     QStringLiteral("Готово! 7 дн. бесплатно — нажмите большую кнопку"));
        // With 0 days the toast leaves the number out. The row above puts its 7 into the text.
        QTest::newRow("no days") << link << 0 << none << none << none
                                 << std::optional(QStringLiteral("Аккаунт создан — нажмите большую кнопку"));
        QTest::newRow("service error")
            << none << 0 << std::optional(QStringLiteral("Слишком много попыток")) << none
            << std::optional(QStringLiteral("Слишком много попыток")) << none;
        // The service gave neither a link nor an error, so the controller has to supply a message
        // of its own.
        QTest::newRow("nothing") << none << 0 << none << none
                                 << std::optional(QStringLiteral("Не удалось создать аккаунт")) << none;
        QTest::newRow("login refused")
            << link << 7 << none << std::optional(QStringLiteral("Ключ не подошёл"))
            << std::optional(QStringLiteral("Ключ не подошёл")) << none;
    }

    void registerTrial() {
        QFETCH(std::optional<QString>, subUrl);
        QFETCH(int, days);
        QFETCH(std::optional<QString>, error);
        QFETCH(std::optional<QString>, loginAnswer);
        QFETCH(std::optional<QString>, expected);
        QFETCH(std::optional<QString>, toast);
        ControllerRig r(false, VpnPhase::noAccount);
        r.init();
        // An import link with just a referral code signs nobody in. It leaves the code behind for
        // the registration that follows.
        runTask(r.c->links().handle(QStringLiteral("torrelin://import?ref=FRIEND7")));
        QCOMPARE(r.c->account().friendCode(), QStringLiteral("FRIEND7"));
        // Empties the toast slot, so that the check after the registration cannot pick up a text
        // left by the link.
        r.c->notices().takeToast();
        r.service->script.trial = TrialOutcome{subUrl, days, error};
        r.engine.loginAnswer = loginAnswer;
        QCOMPARE(runTask(r.c->account().registerTrial(QStringLiteral("  FRIEND7 "))), expected);
        // The request carries the device's hwid and the code without the spaces typed around it.
        QVERIFY(r.service->script.calls.contains(QStringLiteral("register ") + ControllerRig::device().hwid +
                                                 QStringLiteral(" FRIEND7")));
        QCOMPARE(r.c->notices().takeToast(), toast);
        // Success uses up the stored friend code. After a failure it is kept, so both sides are
        // true or false together.
        QCOMPARE(r.c->account().friendCode().has_value(), expected.has_value());
        // The engine is asked to log in just when the service returned a link, which includes the
        // row where the engine then refuses it.
        QCOMPARE(r.count(r.engine.calls, "login"), subUrl ? 1 : 0);
    }

    void deleteAccount_data() {
        QTest::addColumn<bool>("withApi");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("deleted") << true << "deleted"
                                 << "Аккаунт удалён";
        QTest::newRow("scheduled") << true << "scheduled"
                                   << "Аккаунт удалится через 7 дней — в Telegram пришла кнопка «Отменить»";
        // This row and the next share a text: the key is gone from the device, but nothing was
        // deleted on the server, whether the request failed or could not be made.
        QTest::newRow("error")
            << true << "error"
            << "Ключ удалён с устройства. Чтобы удалить аккаунт на сервере, напишите в поддержку";
        QTest::newRow("no api")
            << false << "deleted"
            << "Ключ удалён с устройства. Чтобы удалить аккаунт на сервере, напишите в поддержку";
    }

    void deleteAccount() {
        QFETCH(bool, withApi);
        QFETCH(QString, answer);
        QFETCH(QString, toast);
        ControllerRig r;
        if (withApi) {
            // The link has to be stored before init. Without one there is no account address to
            // send the deletion to, and the service is not called.
            r.engine.link = kLink;
        }
        r.init();
        r.service->script.deleteAnswer = answer;
        QCOMPARE(runTask(r.c->account().deleteAccount()), toast);
        QCOMPARE(r.c->notices().takeToast(), toast);
        QCOMPARE(r.service->script.calls.contains(QStringLiteral("deleteAccount")), withApi);
        // The local sign-out takes place in all four rows, whatever the server answered.
        QCOMPARE(r.count(r.engine.calls, "logout"), 1);
        QCOMPARE(r.push->resets, 1);
        // Signed out, push goes on anonymously against the service site.
        QCOMPARE(r.push->configured.last().token, std::nullopt);
        // The base is the site from the build settings, no longer the host of the deleted
        // account's link.
        QCOMPARE(r.push->configured.last().base,
                 QStringLiteral("https://") + BuildSettings::defaults().siteHost);
    }

    void addDomainTexts() {
        DemoRig r;
        QCOMPARE(runTask(r.c.edits().addDomain(QStringLiteral("просто текст"))),
                 QStringLiteral("Не похоже на адрес сайта"));
        QCOMPARE(runTask(r.c.edits().addDomain(QStringLiteral("https://www.Example.com/path?q=1"))),
                 std::nullopt);
        QCOMPARE(r.engine.settings().directDomains, QStringList{QStringLiteral("example.com")});
        QCOMPARE(runTask(r.c.edits().addDomain(QStringLiteral("example.com"))),
                 QStringLiteral("Этот сайт уже в списке"));
        // A Cyrillic host is accepted. The following check looks at the number of entries, not at
        // the form in which this one is stored.
        QCOMPARE(runTask(r.c.edits().addDomain(QStringLiteral("пример.рф"))), std::nullopt);
        QCOMPARE(r.engine.settings().directDomains.size(), 2);
        runTask(r.c.edits().removeDomain(QStringLiteral("example.com")));
        QCOMPARE(r.engine.settings().directDomains.size(), 1);
        QVERIFY(!r.c.edits().pending());
    }

    void failedSettingsSaveStillClearsPending() {
        ControllerRig r;
        r.init();
        r.engine.failing.insert(QStringLiteral("updateSettings"));
        AppSettings s;
        s.autoConnect = true;
        // The engine throws while saving, and the exception must stay inside update(). Otherwise
        // the pending value would go on hiding the engine's real settings.
        runTask(r.c->edits().update(s));
        QVERIFY(!r.c->edits().pending());
        QVERIFY(!r.c->edits().current().autoConnect); // back to the engine's
    }

    void selectedCountry_data() {
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<std::optional<CountryOption>>("expected");
        QTest::newRow("auto") << std::optional<QString>() << std::optional<CountryOption>();
        // The setting is a single text that may hold a code or a name. Either one is looked up in
        // the countries the engine offers, which fills in the other half.
        QTest::newRow("by code") << std::optional(QStringLiteral("FI"))
                                 << std::optional(
                                        CountryOption{QStringLiteral("Финляндия"), QStringLiteral("FI")});
        QTest::newRow("by name") << std::optional(QStringLiteral("Польша"))
                                 << std::optional(
                                        CountryOption{QStringLiteral("Польша"), QStringLiteral("PL")});
        // JP is not on offer, so the code stands in for the name as well. The free text in the
        // next row does not become a code and is left without one.
        QTest::newRow("unknown code")
            << std::optional(QStringLiteral("JP"))
            << std::optional(CountryOption{QStringLiteral("JP"), QStringLiteral("JP")});
        QTest::newRow("free text") << std::optional(QStringLiteral("Атлантида"))
                                   << std::optional(CountryOption{QStringLiteral("Атлантида"), std::nullopt});
    }

    void selectedCountry() {
        QFETCH(std::optional<QString>, setting);
        QFETCH(std::optional<CountryOption>, expected);
        DemoRig r;
        AppSettings s;
        s.country = setting;
        runTask(r.c.edits().update(s));
        QCOMPARE(r.c.edits().country(), expected);
        if (expected) {
            // Goes back to automatic first, so that the value checked at the end must have been
            // stored by the setCountry call after it.
            runTask(r.c.edits().setCountry(std::nullopt));
            QCOMPARE(r.c.edits().country(), std::nullopt);
            runTask(r.c.edits().setCountry(*expected));
            // The code is stored when there is one, otherwise the name. The row that began as
            // Польша therefore ends as PL, while Атлантида stays as it is.
            QCOMPARE(r.engine.settings().country, expected->code.value_or(expected->name));
        }
    }

    void autostartSwitchSnapsBackOnFailure_data() {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("stored");
        QTest::newRow("written") << std::optional(true) << true;
        QTest::newRow("refused") << std::optional(false) << false;
        // An empty answer makes the fake throw instead of returning false. Both cases must leave
        // the setting off.
        QTest::newRow("threw") << std::optional<bool>() << false;
    }

    void autostartSwitchSnapsBackOnFailure() {
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, stored);
        ControllerRig r;
        r.init();
        // Set directly in the engine so that the second half of the recorded pair, the minimized
        // flag, has a value to carry.
        r.engine.stored.startMinimized = true;
        r.autostartAnswer = answer;
        runTask(r.c->edits().setStartWithWindows(true));
        // The call is recorded in all three rows, so a failure shows up in the stored setting and
        // not in a missing attempt.
        QCOMPARE(r.autostartCalls, (QList<std::pair<bool, bool>>{{true, true}}));
        QCOMPARE(r.engine.stored.startWithWindows, stored);
    }

    void startMinimizedRewritesTheAutostartCommand() {
        ControllerRig r;
        r.init();
        runTask(r.c->edits().setStartMinimized(true));
        QVERIFY(r.autostartCalls.isEmpty()); // not registered: nothing to rewrite
        // From here on autostart counts as registered, so changing the minimized flag must
        // register it again with the new value.
        r.engine.stored.startWithWindows = true;
        runTask(r.c->edits().setStartMinimized(false));
        QCOMPARE(r.autostartCalls, (QList<std::pair<bool, bool>>{{true, false}}));
        QVERIFY(!r.engine.stored.startMinimized);
    }

    void migrateStartMinimizedOnlyAfterTheFlagIsStored() {
        QTemporaryDir dir;
        // A parent that is a file: saving the preferences fails.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        {
            ControllerRig r;
            // The path leads through a regular file as if it were a directory, so the preferences
            // cannot be written there.
            r.prefs->path = dir.filePath(QStringLiteral("blocker/ui.json"));
            r.engine.stored.startWithWindows = true;
            r.init();
            runTask(r.c->edits().migrateStartMinimized());
            // The flag is set in memory, but the save failed, so the engine's setting must stay
            // untouched. Changing it without a stored flag would repeat the migration at a later
            // start and undo a choice the user made in between.
            QVERIFY(r.prefs->autostartMigrated);
            QVERIFY(!r.engine.stored.startMinimized);
        }
        ControllerRig r;
        r.engine.stored.startWithWindows = true;
        r.init();
        runTask(r.c->edits().migrateStartMinimized());
        QVERIFY(r.prefs->autostartMigrated);
        QVERIFY(r.engine.stored.startMinimized);
        // Once per installation: a user who switches it off keeps it off.
        r.engine.stored.startMinimized = false;
        runTask(r.c->edits().migrateStartMinimized());
        QVERIFY(!r.engine.stored.startMinimized);

        ControllerRig failed;
        failed.engine.stored.startWithWindows = true;
        // After a failed init the migration must not be marked as done, or it would be used up
        // without having had any effect.
        failed.engine.failing.insert(QStringLiteral("init"));
        failed.init();
        runTask(failed.c->edits().migrateStartMinimized());
        QVERIFY(!failed.prefs->autostartMigrated);
    }

    void engineActionFailuresBecomeTexts() {
        ControllerRig r;
        r.init();
        // Six engine methods fail at once. The checks below go through them one by one, and none
        // of the calls may let the exception out.
        r.engine.failing = {QStringLiteral("installUpdate"), QStringLiteral("diagnose"),
                            QStringLiteral("reportText"),    QStringLiteral("refresh"),
                            QStringLiteral("connect"),       QStringLiteral("checkUpdate")};
        QCOMPARE(runTask(r.c->updates().install()),
                 QStringLiteral("Не получилось обновить: сбой: installUpdate"));
        QVERIFY(!r.c->updates().installing());
        QVERIFY(!runTask(r.c->connection().refresh()));
        QVERIFY(!r.c->connection().refreshing());
        // Connecting has no return value to check. The test passes this point if nothing is
        // thrown.
        runTask(r.c->connection().connect());
        // A failed check looks the same to the caller as finding no update, since it gives no
        // text.
        QCOMPARE(runTask(r.c->updates().check()), std::nullopt);
        QVERIFY(!r.c->updates().checking());
        runTask(r.c->diag().start());
        // A diagnostics run that throws still yields a result: a single failed step that carries
        // the error text.
        QCOMPARE(r.c->diag().result(),
                 (QList<DiagStep>{{QStringLiteral("Проверка"), false,
                                   QStringLiteral("не удалось выполнить: сбой: diagnose")}}));
        QCOMPARE(r.c->reports().text(),
                 QStringLiteral("Torrelin " TORRELIN_VERSION " — отчёт недоступен: сбой: reportText"));
        // The failed installation above must not have closed the application.
        QCOMPARE(r.desktop.exits, 0);
    }

    void installedUpdateExitsAndEngineMessageComesBack() {
        ControllerRig r;
        r.init();
        // The fake refuses by default, and its message is handed back unchanged. Clearing the
        // answer below turns the same call into a success.
        QCOMPARE(runTask(r.c->updates().install()), QStringLiteral("нет обновления"));
        QCOMPARE(r.desktop.exits, 0);
        r.engine.installAnswer.reset();
        QCOMPARE(runTask(r.c->updates().install()), std::nullopt);
        QCOMPARE(r.desktop.exits, 1);
        // After a success the flag stays set while the application is on its way out. After a
        // failure it is cleared, as the test above checks.
        QVERIFY(r.c->updates().installing());
    }

    void diagnosticsTimedWithTheClock() {
        ControllerRig r;
        r.init();
        // Makes the engine's diagnose suspend, which opens a window in which the run is in
        // progress.
        r.engine.delay = 5ms;
        auto run = r.c->diag().start();
        QVERIFY(r.c->diag().running());
        r.c->nav().openPage(AppPage::diag); // ignored while running
        // Moves the clock while the run is suspended, so the duration is exactly 1500 ms however
        // long the test really takes.
        r.clock = r.clock.addMSecs(1500);
        runTask(std::move(run));
        QCOMPARE(r.c->diag().run(), 1);
        QCOMPARE(r.c->diag().took(), std::chrono::milliseconds(1500));
        // The recorded time is that of the end of the run, since the clock had already been moved
        // when it finished.
        QCOMPARE(r.c->diag().at(), r.clock);
    }

    void logDirOpensOnlyOutsideDemo() {
        ControllerRig r;
        r.init();
        r.c->reports().openLogDir();
        // The fake desktop notes the folder it was asked to open, so nothing appears on the
        // screen.
        QCOMPARE(r.desktop.folders, QStringList{r.engine.logDirectory});
        DemoRig demo;
        demo.c.reports().openLogDir();
        QVERIFY(demo.desktop.folders.isEmpty());
    }

    void announcementUntilDismissed() {
        ControllerRig r;
        r.init();
        QCOMPARE(r.c->notices().announce(), std::nullopt);
        // Copies the current state, so that the announcement is all that changes between the
        // states published here.
        ConnState s = r.engine.current;
        s.info = SubInfo{};
        s.info->announce = QStringLiteral("  Плановые работы в 03:00  ");
        r.publish(s);
        QCOMPARE(r.c->notices().announce(), QStringLiteral("Плановые работы в 03:00"));
        r.c->notices().dismissAnnounce();
        QCOMPARE(r.c->notices().announce(), std::nullopt);
        r.c->notices().dismissAnnounce(); // nothing shown: the dismissal stays
        // Publishes the same announcement again. The dismissal is tied to the text, so it stays
        // hidden until a different text arrives.
        r.publish(s);
        QCOMPARE(r.c->notices().announce(), std::nullopt);
        s.info->announce = QStringLiteral("Новая версия");
        r.publish(s);
        QCOMPARE(r.c->notices().announce(), QStringLiteral("Новая версия"));
    }

    void onScreenChangesReachTheEngineOnce() {
        ControllerRig r;
        r.init();
        // Init itself reports the first visibility, which is why the list already has one entry.
        QCOMPARE(r.engine.onScreen, QList<bool>{true});
        r.desktop.hideWindow();
        r.desktop.hideWindow();
        r.desktop.appHidden = true;
        r.desktop.showWindow(); // still hidden by the system
        r.desktop.appHidden = false;
        // Changing the field on the fake tells nobody, so the signal is sent by hand. Of all the
        // steps since init, just the first hide and this one change the outcome, giving false and
        // then true.
        emit r.desktop.visibilityChanged();
        QCOMPARE(r.engine.onScreen, (QList<bool>{true, false, true}));
    }
};

TORRELIN_TEST_MAIN(ControllerTest)
#include "controller.moc"
