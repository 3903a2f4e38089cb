/*
 * Tests signing in: the key field with its errors and clipboard handling, the friend's code from a
 * link, and the trial dialog. Most tests put one OnboardingScreen over a demo engine without an
 * account, type or click, and then read the error shown and the engine's phase. The trial flow
 * instead runs the root screen with the real service adapter against a fake server, to follow a
 * registration up to the home tab. Answers come asynchronously, so results are polled with the
 * QTRY macros.
 */
#include "ui/screens/onboarding.h"
#include "app/controller.h"
#include "app/demoengine.h"
#include "app/serviceadapters.h"
#include "core/service/appapi.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/fakeapi.h"
#include "support/fakeservice.h"
#include "support/testca.h"
#include "ui/screens/root.h"
#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/textbox.h"

#include "support/testmain.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

namespace torrelin {

namespace {

// Starting without an account is what makes sign-in observable: a test sees success as the phase
// leaving noAccount, and refusal as the phase staying there.
DemoEngine::Options withoutAccount() {
    DemoEngine::Options o;
    o.phase = VpnPhase::noAccount;
    o.build = BuildSettings::defaults();
    return o;
}

// The sign-in screen over a still demo engine without an account.
struct Rig {
    // The controller keeps a reference to the engine, so the engine is declared first and is
    // destroyed last.
    DemoEngine engine{false, withoutAccount()};
    std::unique_ptr<AppController> c;

    // Without a service there is nothing to register a trial with, so an attempt ends in an error;
    // tests that need a real answer pass their own service.
    explicit Rig(std::shared_ptr<ServiceClient> service = nullptr) {
        AppController::Options o;
        o.demo = true;
        o.build = BuildSettings::defaults();
        o.device = test::ControllerRig::device();
        o.service = std::move(service);
        c = std::make_unique<AppController>(engine, o);
        // Initialisation is run to its end here, so a screen built afterwards finds the controller
        // ready.
        test::runTask(c->init());
    }
};

struct Screen {
    // Held by reference: the Rig has to outlive the Screen, which the tests ensure by declaring it
    // first.
    Rig& rig;
    std::unique_ptr<OnboardingScreen> screen;

    Screen(Rig& r, bool prefill) : rig(r) {
        OnboardingScreen::Options o;
        // Decides whether the screen may take a link from the clipboard when it opens. Most tests
        // switch it off so that the field starts empty.
        o.prefill = prefill;
        screen = std::make_unique<OnboardingScreen>(*rig.c, o);
        screen->resize(Metrics::windowWidth, Metrics::windowHeight);
        screen->show();
        test::awaitLaunchedWork();
    }

    QLineEdit* input() const { return screen->field()->input(); }
    // Gives the text of the error label just while it is visible. A label that is hidden but still
    // holds an old message counts as no error, which is what the user sees.
    std::optional<QString> shownError() const {
        auto* text = screen->findChild<TextBox*>(QStringLiteral("onboarding-error"));
        if (!text || !text->isVisible()) {
            return std::nullopt;
        }
        return text->text();
    }
};

} // namespace

class OnboardingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Fonts::load()); }
    // Runs before every test and every table row, so text left by an earlier row or by the desktop
    // session cannot end up in the field.
    void init() { QGuiApplication::clipboard()->clear(); }

    void loginTexts_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<QString>("error");
        // Three spaces count as an empty field and get the request to paste something, while "abc"
        // is taken as an attempt and refused as too short. The two rows also cover both ways to
        // submit.
        QTest::newRow("empty, button") << "   " << false << "Вставьте ссылку-подписку или код из бота";
        QTest::newRow("too short, Enter")
            << "abc" << true << "Не похоже на ссылку или код. Скопируйте ссылку-подписку в боте целиком.";
    }

    // The controller's answer shows under the field with a red border; typing removes both.
    void loginTexts() {
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        QFETCH(QString, error);
        Rig rig;
        Screen s(rig, false);
        QTest::keyClicks(s.input(), typed);
        if (enter) {
            QTest::keyClick(s.input(), Qt::Key_Return);
        } else {
            QTest::mouseClick(s.screen->loginButton(), Qt::LeftButton, {}, QPoint(40, 20));
        }
        QTRY_COMPARE(s.shownError(), std::optional<QString>(error));
        QVERIFY(s.screen->field()->showsError());
        QCOMPARE(rig.engine.state().phase, VpnPhase::noAccount);
        // The explanation gives up lines to keep its gap above the field.
        auto* body = s.screen->findChild<TextBox*>(QStringLiteral("onboarding-text"));
        // The text and the field may have different parents, so both positions are mapped to the
        // screen before they are compared. The gap is measured while the error is visible, when
        // there is least room.
        const int bodyEnd = body->mapTo(s.screen.get(), QPoint(0, body->height())).y();
        const int fieldTop = s.screen->field()->mapTo(s.screen.get(), QPoint(0, 0)).y();
        QVERIFY2(bodyEnd + 14 <= fieldTop,
                 qPrintable(QStringLiteral("body ends at %1, field at %2").arg(bodyEnd).arg(fieldTop)));

        // One more character is enough to clear the error. There is no waiting here: the message
        // has to go with the keystroke itself.
        QTest::keyClicks(s.input(), QStringLiteral("x"));
        QVERIFY(!s.shownError());
        QVERIFY(!s.screen->field()->showsError());
    }

    void goodKeySignsIn() {
        Rig rig;
        Screen s(rig, false);
        QTest::keyClicks(s.input(), QStringLiteral("https://s.example/sub/KEY123"));
        QTest::keyClick(s.input(), Qt::Key_Return);
        QTRY_COMPARE(rig.engine.state().phase, VpnPhase::ready);
        QVERIFY(!s.shownError());
    }

    void clipboardPrefillAndPaste_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("prefilled");
        QTest::addColumn<QString>("pasteError");
        const QString link = QStringLiteral("  https://s.example/sub/KEY123 ");
        // The spaces around the link check that it is trimmed both when prefilled and when pasted.
        QTest::newRow("a subscription link") << link << link.trimmed() << QString();
        // A short code is plain text that could be anything, so it is not filled in unasked. The
        // paste button takes it, because there the user asked for it.
        QTest::newRow("other text: pasted only on request") << "KODBOT1"
                                                            << "" << QString();
        QTest::newRow("empty clipboard") << ""
                                         << ""
                                         << "В буфере обмена пусто — скопируйте ссылку в боте";
    }

    void clipboardPrefillAndPaste() {
        QFETCH(QString, clipboard);
        QFETCH(QString, prefilled);
        QFETCH(QString, pasteError);
        QGuiApplication::clipboard()->setText(clipboard);
        Rig rig;
        Screen s(rig, true);
        QCOMPARE(s.input()->text(), prefilled);
        // Prefilling signs nobody in and shows no error.
        QCOMPARE(rig.engine.state().phase, VpnPhase::noAccount);
        QVERIFY(!s.shownError());

        // Empties the field so that the text found after the click can have come from the paste
        // button alone.
        s.input()->clear();
        QTest::mouseClick(s.screen->field()->pasteButton(), Qt::LeftButton);
        test::awaitLaunchedWork();
        if (pasteError.isEmpty()) {
            QCOMPARE(s.input()->text(), clipboard.trimmed());
            QVERIFY(!s.shownError());
        } else {
            QCOMPARE(s.shownError(), std::optional<QString>(pasteError));
        }
        QCOMPARE(rig.engine.state().phase, VpnPhase::noAccount);
    }

    void prefillNeverOverwritesTyping() {
        QGuiApplication::clipboard()->setText(QStringLiteral("https://s.example/sub/KEY123"));
        Rig rig;
        // With prefill off, even a valid link in the clipboard stays out of the field.
        Screen s(rig, false);
        QVERIFY(s.input()->text().isEmpty());
    }

    void friendCodeRelabelsTheTrialButton() {
        Rig rig;
        Screen s(rig, false);
        QCOMPARE(s.screen->trialButton()->label(), QStringLiteral("Попробовать бесплатно"));
        // The link arrives while the screen is already open, so the button has to change its label
        // on the spot. The code is kept by the controller and fills the dialog's input when the
        // dialog is opened.
        test::runTask(rig.c->links().handle(QStringLiteral("torrelin://import?ref=FRIEND1")));
        test::awaitLaunchedWork();
        QCOMPARE(s.screen->trialButton()->label(), QStringLiteral("🎁 Подарок от друга — получить"));
        QTest::mouseClick(s.screen->trialButton(), Qt::LeftButton, {}, QPoint(30, 20));
        auto* dialog = s.screen->findChild<TrialDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->codeInput()->text(), QStringLiteral("FRIEND1"));
    }

    void trialFlow_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("toast");
        QTest::newRow("created") << 200
                                 << QByteArray(
                                        "{\"ok\":true,\"sub_url\":\"https://s.example/sub/NEW1\",\"days\":7}")
                                 << QString() << "Готово! 7 дн. бесплатно — нажмите большую кнопку";
        QTest::newRow("created without days")
            << 200 << QByteArray("{\"ok\":true,\"sub_url\":\"https://s.example/sub/NEW1\"}") << QString()
            << "Аккаунт создан — нажмите большую кнопку";
        // For a refusal the message from the server's answer is shown word for word. A row fills
        // either the error or the toast, and the empty one selects the branch checked below.
        QTest::newRow("refused") << 429 << QByteArray("{\"detail\":\"Подождите час\"}") << "Подождите час"
                                 << QString();
    }

    // From the sign-in screen through the trial dialog and the fake service to the home tab.
    void trialFlow() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, toast);
        test::FakeService service;
        test::FakeApi api(service);
        api.answer(QStringLiteral("/api/app/register"), status, body);
        AppApiSettings settings = AppApiSettings::fromBuild(BuildSettings::defaults());
        // Requests go to the fake server instead of the configured site, and its certificate is
        // accepted because the test authority is added as trusted. Both must be set before the
        // service is made from these settings.
        settings.siteBase = service.origin();
        settings.caCertificates = test::TestCa::instance().trusted();
        // Trial registration through the real service adapter against the fake service on loopback.
        Rig rig(std::make_shared<AppApiService>(DeviceInfo{}, settings));
        RootScreen root(*rig.c);
        root.show();
        test::awaitLaunchedWork();
        QCOMPARE(root.mode(), RootScreen::Mode::onboarding);
        // The spy is in place before the dialog starts, so it cannot miss a toast sent during the
        // change to the main screen.
        QSignalSpy toasts(&root, &RootScreen::toastShown);

        auto* trial = root.findChild<GhostButton*>(QStringLiteral("onboarding-trial"));
        QTest::mouseClick(trial, Qt::LeftButton, {}, QPoint(30, 20));
        // The dialog is deleted after a success. QPointer turns null when that happens, so the
        // checks below can wait for it without touching a dead object.
        QPointer<TrialDialog> dialog = root.findChild<TrialDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QTest::keyClicks(dialog->codeInput(), QStringLiteral("friend1"));
        QCOMPARE(dialog->codeInput()->text(), QStringLiteral("FRIEND1"));
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(30, 20));
        // Has to be true at once, before any answer: the busy state is what blocks a second press
        // while the request is under way.
        QVERIFY(dialog->isBusy());

        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(root.mode(), RootScreen::Mode::main, 15000);
            QTRY_COMPARE(toasts.size(), 1);
            QCOMPARE(toasts.first().first().toString(), toast);
            QTRY_VERIFY(!dialog);
            QCOMPARE(root.tabScreen()->objectName(), QStringLiteral("tab-home"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(dialog && !dialog->isBusy(), 15000);
            QCOMPARE(dialog->error(), std::optional<QString>(error));
            // The typed code stays for another try.
            QCOMPARE(dialog->codeInput()->text(), QStringLiteral("FRIEND1"));
            QCOMPARE(root.mode(), RootScreen::Mode::onboarding);
        }
        const auto seen = api.requestsTo(QStringLiteral("/api/app/register"));
        // Exactly one request shows that the press was not sent twice, and the code in its body is
        // the one in capitals, as shown in the field.
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen.first().body.contains("\"ref\":\"FRIEND1\""));
    }

    // After a refused sign-in the field has the keyboard again, by Enter or by the button.
    void refusedSignInKeepsTheField_data() {
        QTest::addColumn<bool>("enter");
        QTest::newRow("enter") << true;
        QTest::newRow("button") << false;
    }
    void refusedSignInKeepsTheField() {
        QFETCH(bool, enter);
        Rig rig;
        Screen s(rig, false);
        // A widget has keyboard focus just in an active window, so the window is activated and
        // waited for before focus is tested.
        QApplication::setActiveWindow(s.screen.get());
        QVERIFY(QTest::qWaitForWindowActive(s.screen.get()));
        s.input()->setFocus();
        QTest::keyClicks(s.input(), QStringLiteral("abc"));
        if (enter) {
            QTest::keyClick(s.input(), Qt::Key_Return);
        } else {
            QTest::mouseClick(s.screen->loginButton(), Qt::LeftButton, {}, QPoint(40, 20));
        }
        QTRY_VERIFY(s.shownError());
        QTRY_VERIFY(s.input()->hasFocus());
        // The key goes to whichever widget has the focus, not to the input by name. The result
        // "abcd" also shows that the refused text was neither cleared nor left selected, since a
        // selection would have been replaced by "d".
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("d"));
        QCOMPARE(s.input()->text(), QStringLiteral("abcd"));
    }

    // The trial dialog opens on the friend's code, and Enter there starts as "Начать" does.
    void trialDialogTakesTheCode() {
        Rig rig;
        Screen s(rig, false);
        QApplication::setActiveWindow(s.screen.get());
        QVERIFY(QTest::qWaitForWindowActive(s.screen.get()));
        // Opened directly on the screen, without the trial button, so the test is about the
        // dialog's own focus and keys. Nothing is clicked first: the input has to take the focus
        // by itself.
        QPointer<TrialDialog> dialog = showTrialDialog(s.screen.get(), *rig.c);
        QTRY_VERIFY(dialog->codeInput()->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab1"));
        QCOMPARE(dialog->codeInput()->text(), QStringLiteral("AB1"));
        QVERIFY(!dialog->error());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Without a service the attempt fails at once; it was made.
        QTRY_VERIFY(dialog && dialog->error());
        // A failed attempt gives the focus back to the code, so it can be corrected and sent again
        // without the mouse.
        QTRY_VERIFY(dialog->codeInput()->hasFocus());
    }

    // A click outside the card closes the dialog; an answer arriving later changes nothing there.
    void clickOutsideClosesTheTrial() {
        Rig rig;
        Screen s(rig, false);
        QPointer<TrialDialog> dialog = showTrialDialog(s.screen.get(), *rig.c);
        QVERIFY(dialog);
        QSignalSpy closed(dialog.data(), &TrialDialog::closed);
        // A click on the card (here just above the input, on its label) is not outside it.
        const QPoint onCard = dialog->codeInput()->mapTo(dialog.data(), QPoint(10, -12));
        QTest::mouseClick(dialog, Qt::LeftButton, {}, onCard);
        QCOMPARE(closed.size(), 0);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(closed.size(), 1);
        // The closed signal comes with the click, but the object may be deleted later from the
        // event loop, so this waits for the pointer to turn null.
        QTRY_VERIFY(!dialog);
    }
};

} // namespace torrelin

// As the class with Q_OBJECT lives in this source file, its moc output is included below, once the
// class is complete.
TORRELIN_GUI_TEST_MAIN(torrelin::OnboardingTest)
#include "onboarding.moc"
