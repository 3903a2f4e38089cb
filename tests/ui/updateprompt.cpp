/*
 * Drives the update offer through real widgets and checks both what a person sees and which
 * requests reach the engine. One test runs over DemoEngine with a shortened install step; the
 * others use the ControllerRig's own engine, whose `current` state is edited before `init()` or
 * replaced later with `publish()`, and whose `calls` list records the requests. An optional offer
 * shows as a banner with a details dialog behind it, a mandatory one as a blocking dialog.
 * Reactions that may pass through the event loop are awaited with the QTRY_ macros, while plain
 * checks demand that the state is already settled.
 */
#include "ui/widgets/updateprompt.h"
#include "app/controller.h"
#include "app/demoengine.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "ui/screens/home.h"
#include "ui/screens/root.h"
#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/textbox.h"

#include "support/testmain.h"
#include <QLabel>

namespace torrelin {

namespace {

using test::ControllerRig;

// The version is fixed because the expected titles and toasts in the tests spell out 0.4.0.
// `mandatory` decides whether the root opens the blocking dialog.
UpdateInfo offer(bool mandatory, const QString& notes = QStringLiteral("Быстрее вход")) {
    UpdateInfo info;
    info.version = QStringLiteral("0.4.0");
    info.notes = notes;
    info.mandatory = mandatory;
    return info;
}

// Finds the first descendant of type T that is really on screen; without a name the type alone
// decides. isVisible() also needs visible ancestors, so the window must be shown first. Null means
// "not yet", which lets QTRY_VERIFY poll it. Look widgets up again after a state change instead of
// keeping the pointer, since the screen may have rebuilt them.
template <typename T> T* visible(QWidget& root, const QString& name = {}) {
    for (T* w : root.findChildren<T*>(name)) {
        if (w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

class UpdatePromptTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Fonts::load()); }

    // The whole road over the demo engine: the offer, the press, the progress, the error toast.
    void offerInstallProgressError() {
        DemoEngine::Options o;
        o.build = BuildSettings::defaults();
        o.update = offer(false);
        // Short enough for a quick run, but not zero: the checks below have to catch the install
        // while it is still going.
        o.timing.installStep = std::chrono::milliseconds(20);
        DemoEngine engine(true, o);
        ControllerRig parts(true);
        // The rig lends only its options and desktop here; the controller runs on the demo engine.
        // Declaration order matters: the root goes first on destruction, then the controller, then
        // the desktop it points to.
        AppController c(engine, parts.options(true));
        c.setDesktop(&parts.desktop);
        RootScreen root(c);
        root.show();
        test::runTask(c.init());
        QTRY_VERIFY(visible<UpdateBanner>(root));
        auto* banner = visible<UpdateBanner>(root);
        QCOMPARE(banner->titleText(), QStringLiteral("Доступна версия 0.4.0"));
        QCOMPARE(banner->notesText(), QStringLiteral("Быстрее вход"));
        QSignalSpy toasts(&root, &RootScreen::toastShown);
        QTest::mouseClick(banner->button(), Qt::LeftButton, {}, QPoint(20, 15));
        QTRY_VERIFY(c.updates().installing());
        // While it runs the banner shows the progress instead of the offer.
        QTRY_VERIFY(visible<UpdateBanner>(root) && visible<UpdateBanner>(root)->running());
        // Waits for the title to move past 0 %, which proves that progress reaches the banner and
        // not just that the install began. The null test comes first because each poll looks the
        // banner up afresh.
        QTRY_VERIFY(visible<UpdateBanner>(root) &&
                    visible<UpdateBanner>(root)->titleText() != u"Скачиваем обновление · 0 %");
        QVERIFY(visible<UpdateBanner>(root)->titleText().startsWith(u"Скачиваем обновление · "));
        QVERIFY(!visible<UpdateBanner>(root)->button());

        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(),
                 QStringLiteral("Демо-режим: обновление не устанавливается"));
        // Not awaited: once the toast has been seen, the install must be over and the banner back
        // to its offer. The failed install must not have asked the shell to exit either.
        QVERIFY(!c.updates().installing());
        QVERIFY(!visible<UpdateBanner>(root)->running());
        QVERIFY(parts.desktop.exits == 0);
    }

    void notesFallbacks_data() {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("details");
        // Blank notes trim to nothing, so the stock sentence stands in, with a full stop in the
        // dialog and without one in the banner.
        QTest::newRow("empty notes") << "  "
                                     << "Исправления и улучшения"
                                     << "Исправления и улучшения.";
        // Only the outer spaces go; the tags stay in the text as ordinary characters.
        QTest::newRow("notes with tags") << " <b>Новое</b> "
                                         << "<b>Новое</b>"
                                         << "<b>Новое</b>";
    }

    // A press beside the button opens the details; "Обновить" there closes them and installs.
    void notesFallbacks() {
        QFETCH(QString, notes);
        QFETCH(QString, banner);
        QFETCH(QString, details);
        ControllerRig rig(true);
        rig.engine.current.update = offer(false, notes);
        rig.init();
        RootScreen root(*rig.c);
        root.show();
        QTRY_VERIFY(visible<UpdateBanner>(root));
        auto* card = visible<UpdateBanner>(root);
        QCOMPARE(card->notesText(), banner);
        // Eight pixels from the left edge at half height, on the card itself and clear of its
        // button.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(8, card->height() / 2));
        QTRY_VERIFY(visible<OverlayDialog>(root, QStringLiteral("update-details")));
        auto* dialog = visible<OverlayDialog>(root, QStringLiteral("update-details"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("dialog-title"))->text(),
                 QStringLiteral("Версия 0.4.0"));
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("dialog-text"));
        QCOMPARE(text->text(), details);
        // QLabel guesses the format by default and would render the tags as bold, while text()
        // would still return the same string. Checking the format is what catches that.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // Drops whatever start-up requested, so the comparison at the end proves that the press
        // made exactly one call.
        rig.engine.calls.clear();
        auto* install = dialog->findChild<PrimaryButton*>(QStringLiteral("dialog-button-1"));
        QVERIFY(install);
        QCOMPARE(install->label(), QStringLiteral("Обновить"));
        QCOMPARE(install->icon(), QStringLiteral("down"));
        QTest::mouseClick(install, Qt::LeftButton, {}, QPoint(20, 15));
        QTRY_VERIFY(!visible<OverlayDialog>(root, QStringLiteral("update-details")));
        QTRY_COMPARE(rig.engine.calls, QStringList{QStringLiteral("installUpdate")});
    }

    // A download started elsewhere (the quiet path) still shows its progress and no button.
    void progressWithoutInstalling() {
        ControllerRig rig(true);
        rig.engine.current.update = offer(false);
        // Progress in the engine's state without an install begun through this controller:
        // installing() stays false while the banner counts as running, and 0.42 reads as 42 %.
        rig.engine.current.updateProgress = 0.42;
        rig.init();
        HomeScreen home(*rig.c, {});
        home.resize(Metrics::windowWidth, Metrics::windowHeight);
        home.show();
        QTRY_VERIFY(visible<UpdateBanner>(home));
        QVERIFY(!rig.c->updates().installing());
        auto* banner = visible<UpdateBanner>(home);
        QVERIFY(banner->running());
        QCOMPARE(banner->titleText(), QStringLiteral("Скачиваем обновление · 42 %"));
        QVERIFY(!banner->button());
        QVERIFY(!banner->isActive());
        QCOMPARE(banner->progress()->targetFraction(), 0.42);

        // The card is never shown or given a state change, so it has to pick the progress look
        // from the controller's state while it is being constructed.
        UpdateCard card(*rig.c, *rig.engine.current.update);
        QVERIFY(!card.button());
        QVERIFY(card.progress());
    }

    // The blocking dialog: no way around it, errors in its red card, gone when the server
    // withdraws the requirement, back when it returns.
    void mandatoryDialog() {
        ControllerRig rig(true);
        rig.engine.current.update = offer(true);
        rig.init();
        RootScreen root(*rig.c);
        root.show();
        QTRY_VERIFY(visible<MandatoryUpdateDialog>(root));
        // Becomes null when the dialog is deleted, so the checks below can tell a deleted dialog
        // from a hidden one without touching a dangling pointer.
        QPointer<MandatoryUpdateDialog> dialog = visible<MandatoryUpdateDialog>(root);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        // A dialog that gave way would be finished and deleted by the time this loop is done.
        test::passTimersDueWithin(std::chrono::milliseconds(0));
        QVERIFY(dialog && dialog->isVisible());

        rig.engine.calls.clear();
        QTest::mouseClick(dialog->updateButton(), Qt::LeftButton, {}, QPoint(20, 15));
        QTRY_COMPARE(dialog->lastError(), std::optional<QString>(QStringLiteral("нет обновления")));
        QCOMPARE(rig.engine.calls, QStringList{QStringLiteral("installUpdate")});
        QVERIFY(dialog->errorCard() && dialog->errorCard()->isVisible());
        QCOMPARE(dialog->errorCard()->text(), QStringLiteral("нет обновления"));

        // While a download runs: no way out, and a second press starts nothing.
        ConnState running = rig.engine.current;
        // The copy still carries the mandatory offer. It is published twice: now, to show a
        // download, and after the withdrawal, to bring the dialog back.
        running.updateProgress = 0.5;
        rig.publish(running);
        QVERIFY(dialog->progress());
        QVERIFY(!dialog->quitButton()->isActive());
        rig.engine.calls.clear();
        QTest::mouseClick(dialog->updateButton(), Qt::LeftButton, {}, QPoint(20, 15));
        // A press that started an install would have called the engine at once.
        test::passTimersDueWithin(std::chrono::milliseconds(0));
        QVERIFY(rig.engine.calls.isEmpty());

        ConnState withdrawn = rig.engine.current;
        withdrawn.update.reset();
        withdrawn.updateProgress.reset();
        rig.publish(withdrawn);
        QTRY_VERIFY(!dialog);
        QVERIFY(!visible<MandatoryUpdateDialog>(root));

        rig.publish(running);
        QTRY_VERIFY(visible<MandatoryUpdateDialog>(root));
        // Counts hidden dialogs too, so a leftover from the first round or a second one stacked on
        // top would fail here.
        QCOMPARE(root.findChildren<MandatoryUpdateDialog*>().size(), 1);
    }

    void quitLeavesThroughTheShell() {
        ControllerRig rig(true);
        rig.engine.current.update = offer(true);
        rig.init();
        RootScreen root(*rig.c);
        root.show();
        QTRY_VERIFY(visible<MandatoryUpdateDialog>(root));
        auto* dialog = visible<MandatoryUpdateDialog>(root);
        QTest::mouseClick(dialog->quitButton(), Qt::LeftButton, {}, QPoint(20, 15));
        // The recording desktop counts the request instead of ending the process. There is no
        // wait, so the request must be made while the click is handled.
        QCOMPARE(rig.desktop.exits, 1);
    }

    void manualCheckToasts_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("toast");
        QTest::newRow("found") << true << "Доступна версия 0.4.0";
        QTest::newRow("nothing newer") << false << "Новых версий не нашли";
    }

    void manualCheckToasts() {
        QFETCH(bool, found);
        QFETCH(QString, toast);
        ControllerRig rig(true);
        if (found) {
            rig.engine.current.update = offer(false);
        }
        rig.init();
        // A bare widget serves as the context. With no RootScreen to show the toast, it stays in
        // the notices, where the test takes it.
        QWidget context;
        test::runTask(checkUpdateNow(&context, rig.c.get()));
        QCOMPARE(rig.c->notices().takeToast(), std::optional<QString>(toast));
    }
};

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::UpdatePromptTest)
#include "updateprompt.moc"
