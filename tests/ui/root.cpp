/*
 * Drives the whole root window over a demo engine and checks how it follows the controller: modes,
 * tabs, stacked pages, toasts, the question asked on closing and the hooks it installs. A change
 * in the controller does not reach the window at once; the window schedules a check, looks at the
 * controller in it and emits a signal afterwards. Most steps here therefore run an action and wait
 * for that signal before they read the window. Where no change is expected no signal comes, and
 * the test passes the timers that are due instead. The title bar and the fatal screen are tested
 * on their own, without a controller.
 */
#include "ui/screens/root.h"
#include "app/controller.h"
#include "app/demoengine.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "ui/screens/fatal.h"
#include "ui/theme.h"

#include "support/testmain.h"
#include <QLabel>
#include <QSignalSpy>

namespace torrelin {

namespace {

// The root window over an immediate demo engine and a desktop that records.
struct RootRig {
    // The controller is built on the engine and the root on the controller, so they are declared
    // in that order and destroyed in the reverse one. The preferences are shared with the
    // controller, which lets a test read what was remembered.
    DemoEngine engine{false};
    std::shared_ptr<UiPrefs> prefs = std::make_shared<UiPrefs>();
    test::RecordingDesktop desktop;
    std::unique_ptr<AppController> c;
    std::unique_ptr<RootScreen> root;

    // Pass false to stop before init() and see the window while it is still loading. The root is
    // built and shown before init() runs, so that it is there to notice the end of start-up.
    explicit RootRig(bool init = true) {
        AppController::Options o;
        o.demo = true;
        o.build = BuildSettings::defaults();
        o.prefs = prefs;
        o.device = test::ControllerRig::device();
        c = std::make_unique<AppController>(engine, o);
        c->setDesktop(&desktop);
        root = std::make_unique<RootScreen>(*c);
        root->show();
        // A check that never comes is only logged here, and the test goes on to its own checks,
        // which then meet a window that is not up to date.
        if (init && !checkedAfter([this] { test::runTask(c->init()); })) {
            qWarning("the root never looked at the finished start-up");
        }
    }

    // Does `act` and turns the loop until the root's post-frame check has run: every change of
    // the controller schedules one, so by then the screen has taken in what `act` changed.
    template <typename Act> bool checkedAfter(Act&& act) {
        // The result is false when the signal does not come, and callers turn that into a warning
        // or a failed check.
        return test::signalAfter(root.get(), &RootScreen::checked, std::forward<Act>(act));
    }

    // Meant for clicks that change something in the controller. A click without effect brings no
    // check and would fail here, so tests of such clicks send the mouse event themselves. A
    // missing or hidden widget fails with its object name as the message.
    void click(const QString& objectName) {
        auto* w = root->findChild<QWidget*>(objectName);
        QVERIFY2(w && w->isVisible(), qPrintable(objectName));
        QVERIFY2(checkedAfter([w] { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }),
                 qPrintable(objectName));
    }
};

} // namespace

// Each test that needs the whole window builds its own rig, so the tabs, pages and preferences of
// one test do not reach the next.
class RootTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Fonts::load()); }

    void spinnerUntilReadyThenHome() {
        RootRig rig(false);
        // Before init() there is no dock at all, not merely a hidden one, so no tab can be chosen
        // while the window is loading.
        QCOMPARE(rig.root->mode(), RootScreen::Mode::loading);
        QVERIFY(!rig.root->dock());
        QVERIFY(rig.checkedAfter([&] { test::runTask(rig.c->init()); }));
        QCOMPARE(rig.root->mode(), RootScreen::Mode::main);
        QCOMPARE(rig.root->tabScreen()->objectName(), QStringLiteral("tab-home"));
        // Home shows the brand, not a title.
        QVERIFY(!rig.root->titleBar()->title());
        QVERIFY(rig.root->dock()->isVisible());
    }

    void dockSwitchesTabsAndTitles() {
        RootRig rig;
        rig.click(QStringLiteral("dock-split"));
        QCOMPARE(rig.c->nav().tab(), AppTab::split);
        QCOMPARE(rig.root->tabScreen()->objectName(), QStringLiteral("tab-split"));
        // The title is optional: a tab with a heading returns its text, while home returns
        // nothing.
        QCOMPARE(rig.root->titleBar()->title(), std::optional<QString>(QStringLiteral("Мимо VPN")));
        QCOMPARE(rig.root->dock()->tab(), AppTab::split);
        // Off the home tab the dock is calm, whatever the phase.
        QVERIFY(rig.root->dock()->palette() == StatePalette::calm());

        rig.click(QStringLiteral("dock-help"));
        QCOMPARE(rig.root->titleBar()->title(), std::optional<QString>(QStringLiteral("Помощь")));
        rig.click(QStringLiteral("dock-home"));
        QCOMPARE(rig.root->tabScreen()->objectName(), QStringLiteral("tab-home"));
        QVERIFY(rig.root->dock()->palette() == StatePalette::of(rig.c->status().state().phase));
    }

    void pagesStackOverTabsAndGoBack() {
        RootRig rig;
        rig.click(QStringLiteral("dock-subs"));
        // Kept so that the pointer can be compared later. An equal object name would not show
        // whether the tab had been built again.
        QWidget* tabScreen = rig.root->tabScreen();
        rig.click(QStringLiteral("settings"));
        QVERIFY(rig.root->pageScreen());
        QCOMPARE(rig.root->pageScreen()->objectName(), QStringLiteral("page-settings"));
        QCOMPARE(rig.root->pageTitleBar()->title(), std::optional<QString>(QStringLiteral("Настройки")));
        // Opened through the controller and not by a click, so the second page lands on top of
        // settings; Escape then has to bring settings back.
        QVERIFY(rig.checkedAfter([&] { rig.c->nav().openPage(AppPage::country); }));
        QCOMPARE(rig.root->pageScreen()->objectName(), QStringLiteral("page-country"));

        // Escape pops one page at a time, then leaves the tab alone.
        const auto escape = [&] { QTest::keyClick(rig.root.get(), Qt::Key_Escape); };
        QVERIFY(rig.checkedAfter(escape));
        QCOMPARE(rig.root->pageScreen()->objectName(), QStringLiteral("page-settings"));
        QVERIFY(rig.checkedAfter(escape));
        QVERIFY(!rig.root->pageScreen());
        // Nothing left to pop changes nothing, so no check follows; keys are handled at once.
        escape();
        // With no signal to wait for, this gives a wrongly scheduled check the chance to run
        // before the tab is read.
        test::passTimersDueWithin(std::chrono::milliseconds(0));
        QCOMPARE(rig.c->nav().tab(), AppTab::subs);
        // The tab screen was never rebuilt under the pages.
        QCOMPARE(rig.root->tabScreen(), tabScreen);

        // Selecting the current tab closes every page.
        QVERIFY(rig.checkedAfter([&] {
            // Both pages open before the event loop turns, and the one check that follows covers
            // the two changes.
            rig.c->nav().openPage(AppPage::settings);
            rig.c->nav().openPage(AppPage::diag);
        }));
        // The dock stays visible while pages are open, since click() refuses hidden widgets. One
        // click on the current tab removes both pages, where Escape would take two presses.
        rig.click(QStringLiteral("dock-subs"));
        QVERIFY(!rig.root->pageScreen());
        QCOMPARE(rig.root->tabScreen(), tabScreen);
    }

    void toastIsTakenOnceAndShownOnce() {
        RootRig rig;
        // Two separate counts are needed: how often the window looked at the controller and how
        // often it showed a toast. The usual helper would only tell that a check had come.
        QSignalSpy shown(rig.root.get(), &RootScreen::toastShown);
        QSignalSpy checks(rig.root.get(), &RootScreen::checked);
        // Both are set before the loop turns. The controller holds one toast, so the second
        // replaces the first, which is never shown.
        rig.c->notices().setToast(QStringLiteral("первый"));
        rig.c->notices().setToast(QStringLiteral("второй"));
        QVERIFY(checks.wait());
        // Many notifications within one frame give one check: a second would be due by now.
        test::passTimersDueWithin(std::chrono::milliseconds(0));
        QCOMPARE(checks.count(), 1);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("второй"));
        // Taking the toast empties it in the controller, while the overlay keeps its own copy on
        // screen. That is what stops a later check from showing it again.
        QVERIFY(!rig.c->notices().toast());
        QVERIFY(rig.root->overlays().toast() && rig.root->overlays().toast()->isVisible());
        QCOMPARE(rig.root->overlays().toast()->text(), QStringLiteral("второй"));

        // Changes that have nothing to do with toasts still bring a check, and that check must
        // find nothing left to show.
        QVERIFY(rig.checkedAfter([&] {
            rig.c->nav().selectTab(AppTab::help);
            rig.c->nav().openPage(AppPage::settings);
        }));
        QCOMPARE(shown.count(), 1);
    }

    void toastWaitsForInit() {
        RootRig rig(false);
        QSignalSpy shown(rig.root.get(), &RootScreen::toastShown);
        // Waiting for the check makes the zero below mean something: the window did look at the
        // controller and left the toast where it was.
        QVERIFY(rig.checkedAfter([&] { rig.c->notices().setToast(QStringLiteral("рано")); }));
        QCOMPARE(shown.count(), 0);
        // The end of start-up brings a check of its own, which picks up the waiting toast; it does
        // not have to be set a second time.
        QVERIFY(rig.checkedAfter([&] { test::runTask(rig.c->init()); }));
        QCOMPARE(shown.count(), 1);
    }

    // Button 0 exits and button 1 hides to the tray. The remembered flag is set by a real answer
    // alone, so dismissing the question leaves the preference as it was.
    void closeQuestionAnswers_data() {
        QTest::addColumn<QString>("answer"); // a button, or empty for Escape
        QTest::addColumn<int>("exits");
        QTest::addColumn<int>("hides");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("exit") << QStringLiteral("dialog-button-0") << 1 << 0 << true;
        QTest::newRow("tray") << QStringLiteral("dialog-button-1") << 0 << 1 << true;
        QTest::newRow("dismissed") << QString() << 0 << 0 << false;
    }

    void closeQuestionAnswers() {
        QFETCH(QString, answer);
        QFETCH(int, exits);
        QFETCH(int, hides);
        QFETCH(bool, remembered);
        RootRig rig;
        rig.click(QStringLiteral("close"));
        OverlayDialog* dialog = rig.root->overlays().dialog();
        QVERIFY(dialog);
        // The window shows the dialog and the controller holds the open question. Both are checked
        // each time, since either could be left behind without the other.
        QVERIFY(rig.c->closing().asking());
        auto* title = dialog->findChild<QLabel*>(QStringLiteral("dialog-title"));
        QCOMPARE(title->text(), QStringLiteral("Torrelin продолжит работать"));
        // A click on the barrier answers nothing.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        // The click at (5, 5) lands outside the dialog's box. As no check is expected to follow,
        // the timers that are due are passed before looking.
        test::passTimersDueWithin(std::chrono::milliseconds(0));
        QVERIFY(rig.root->overlays().dialog());
        QVERIFY(rig.c->closing().asking());

        // The answer ends the question, and the root looks at the controller once it has.
        QVERIFY(rig.checkedAfter([&] {
            if (answer.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                auto* button = dialog->findChild<QWidget*>(answer);
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            }
        }));
        // The old dialog pointer is not used after the answer; the overlay is asked again, because
        // answering takes the dialog away.
        QVERIFY(!rig.root->overlays().dialog());
        QVERIFY(!rig.c->closing().asking());
        QCOMPARE(rig.desktop.exits, exits);
        QCOMPARE(rig.desktop.hides, hides);
        QCOMPARE(rig.prefs->trayHintShown, remembered);
    }

    // Checks a title bar that is given only a title and a close handler. The buttons are still
    // there and visible, but pressing them neither calls the handler nor minimises the window.
    void titleBarWithoutShellDoesNothing() {
        int closes = 0;
        AppTitleBar::Options options;
        options.title = QStringLiteral("Настройки");
        options.close = [&] { ++closes; };
        AppTitleBar bar(options);
        bar.resize(Metrics::windowWidth, Metrics::titleBarHeight);
        bar.show();
        auto* close = bar.findChild<QWidget*>(QStringLiteral("close"));
        auto* minimise = bar.findChild<QWidget*>(QStringLiteral("minimise"));
        QVERIFY(close && close->isVisible() && minimise && minimise->isVisible());
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QTest::mouseClick(minimise, Qt::LeftButton, {}, minimise->rect().center());
        QCOMPARE(closes, 0);
        QVERIFY(!bar.isMinimized());
    }

    void fatalCloseEndsWithCodeOne() {
        // Starts empty, so a callback that never ran can be told from one that ran with code 0.
        std::optional<int> code;
        const QString error = QStringLiteral("<b>engine</b> <a href='x'>failed</a>");
        FatalScreen fatal(error, BuildSettings::defaults(), [&](int c) { code = c; });
        fatal.show();
        // Outside text keeps its tags as text.
        auto* details = fatal.findChild<QLabel*>(QStringLiteral("fatal-error"));
        // The format has to be set explicitly: by default a QLabel guesses, and text with tags
        // such as these would be drawn as rich text with a link.
        QCOMPARE(details->textFormat(), Qt::PlainText);
        QCOMPARE(details->text(), error);
        auto* close = fatal.findChild<QWidget*>(QStringLiteral("fatal-close"));
        QVERIFY(close && close->isVisible());
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QCOMPARE(code, std::optional<int>(1));
    }

    // The root window puts callbacks into the controller so that it can ask questions. They have
    // to go when the window does, or the controller would call into a destroyed screen, but a
    // window may clear only the callbacks that are still its own.
    void hooksClearedOnlyByTheirOwner() {
        RootRig rig;
        QVERIFY(rig.c->closing().askTrayHint);
        QVERIFY(rig.c->links().askImport);
        // A second window on the same controller replaces the hooks of the first, so destroying
        // the first one afterwards must leave them alone.
        auto second = std::make_unique<RootScreen>(*rig.c);
        rig.root.reset();
        // The first screen is gone, but the second one's hooks stay.
        QVERIFY(rig.c->closing().askTrayHint);
        // Now the owner of the current hooks goes, and both must be empty.
        second.reset();
        QVERIFY(!rig.c->closing().askTrayHint);
        QVERIFY(!rig.c->links().askImport);
    }
};

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::RootTest)
#include "root.moc"
