// The window as a person meets it from the keyboard and the mouse: the application-wide look
// the window brings, the order Tab visits controls in and the ring that shows where it is, an
// open dialog keeping the keyboard and answering clicks outside it by one rule, the Russian
// edit menu of text fields, and toasts that stay clear of the control they answer.
#include "app/controller.h"
#include "app/demoengine.h"
#include "core/base/async.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/testmain.h"
#include "ui/screens/home.h"
#include "ui/screens/onboarding.h"
#include "ui/screens/root.h"
#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/textbox.h"
#include "ui/widgets/toggles.h"
#include "ui/widgets/updateprompt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

namespace torrelin {

namespace {

// The root window over the demo engine of one scenario, shown and active.
struct Window {
    std::unique_ptr<VpnEngineApi> engine;
    test::RecordingDesktop desktop;
    std::unique_ptr<AppController> c;
    std::unique_ptr<RootScreen> root;

    explicit Window(const QString& scenario = QStringLiteral("ready")) {
        const DemoScenario s = DemoScenario::parse(scenario, BuildSettings::defaults());
        engine = s.createEngine(BuildSettings::defaults());
        AppController::Options o;
        o.demo = true;
        o.build = BuildSettings::defaults();
        o.prefs = std::make_shared<UiPrefs>();
        o.device = test::ControllerRig::device();
        c = std::make_unique<AppController>(*engine, o);
        c->setDesktop(&desktop);
        RootTiming timing;
        timing.home = HomeTiming::still();
        timing.tabFade = timing.pageTransition = std::chrono::milliseconds{0};
        root = std::make_unique<RootScreen>(*c, timing);
        root->show();
        test::runTask(c->init());
        // Opening the scenario's screen always notifies, so the root's post-frame check (which
        // opens a mandatory update) follows.
        if (!test::signalAfter(root.get(), &RootScreen::checked, [&] { s.openScreen(*c); })) {
            qWarning("the root never looked at the scenario's screen");
        }
        QApplication::setActiveWindow(root.get());
        if (!QTest::qWaitForWindowActive(root.get())) {
            qWarning("window not active");
        }
    }

    static QWidget* focus() { return QApplication::focusWidget(); }
    // Keys are delivered at once, and the focus moves while they are handled.
    void key(Qt::Key key) {
        QWidget* target = focus() ? focus() : root.get();
        QTest::keyClick(target, key);
    }
    // Tab until the focus comes back to where it first landed; the stops in order.
    QList<QWidget*> tabRound() {
        QList<QWidget*> stops;
        for (int i = 0; i < 60; ++i) {
            key(Qt::Key_Tab);
            if (!stops.isEmpty() && focus() == stops.first()) {
                break;
            }
            stops << focus();
        }
        return stops;
    }
};

// Runs a question to its end; the answer does not matter here.
template <typename T> QCoro::Task<void> answered(QCoro::Task<T> question) {
    co_await std::move(question);
}

QString describe(QWidget* w) {
    if (!w) {
        return QStringLiteral("(none)");
    }
    const QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + u':' + name;
}

bool inside(QWidget* outer, QWidget* w) {
    return w && (w == outer || outer->isAncestorOf(w));
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // First on purpose: nothing has prepared the application before the window is built. The
    // window itself brings the theme, the embedded fonts and the tool tips' look.
    void windowBringsTheTheme() {
        Window w;
        const QPalette app = QApplication::palette();
        QCOMPARE(app.color(QPalette::Window), Colors::background);
        QCOMPARE(app.color(QPalette::Base), Colors::surface);
        QCOMPARE(w.root->palette().color(QPalette::Window), Colors::background);
        QCOMPARE(QFontInfo(QApplication::font()).family(), Fonts::sans);
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), Colors::raised);
        QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay),
                 int(Metrics::tooltipDelay.count()));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QToolTip")));
    }

    // Home: Tab starts at the power button and reaches the window buttons last.
    void tabOrderOnHome_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("ready") << "ready";
        QTest::newRow("protected") << "protected";
        QTest::newRow("update offered") << "update";
    }
    void tabOrderOnHome() {
        QFETCH(QString, scenario);
        Window w(scenario);
        // From the window itself, as after a click on its background.
        w.root->setFocus();
        QTRY_VERIFY(w.root->hasFocus());
        const QList<QWidget*> stops = w.tabRound();
        QStringList names;
        for (QWidget* stop : stops) {
            names << describe(stop);
        }
        QVERIFY2(stops.size() >= 4, qPrintable(names.join(u", ")));
        QVERIFY2(qobject_cast<PowerOrb*>(stops.first()), qPrintable(names.join(u", ")));
        QCOMPARE(stops[stops.size() - 2]->objectName(), QStringLiteral("minimise"));
        QCOMPARE(stops.last()->objectName(), QStringLiteral("close"));
        // Every stop once.
        QCOMPARE(QSet<QWidget*>(stops.begin(), stops.end()).size(), stops.size());
    }

    // A control with the keyboard focus looks different from the same control without it.
    void focusRingShows_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("primary") << "primary";
        QTest::newRow("ghost") << "ghost";
        QTest::newRow("square") << "square";
        QTest::newRow("switch") << "switch";
        QTest::newRow("row") << "row";
    }
    void focusRingShows() {
        QFETCH(QString, kind);
        prepareInterface();
        QWidget host;
        host.resize(300, 120);
        Tappable* control = nullptr;
        if (kind == u"primary") {
            control = new PrimaryButton(
                QStringLiteral("Войти"), {}, [] {}, StatePalette::calm(), 48, 15, &host);
        } else if (kind == u"ghost") {
            control = new GhostButton(
                QStringLiteral("Отмена"), {}, [] {}, 44, false, 14.5, Colors::textPale, &host);
        } else if (kind == u"square") {
            control = new SquareIconButton(
                QStringLiteral("settings"), [] {}, 32, QStringLiteral("Настройки"), Colors::iconPale, &host);
        } else if (kind == u"switch") {
            control = new ToggleSwitch(
                false, [](bool) {}, &host);
        } else {
            control = new ListRow(
                QStringLiteral("Страна"), QStringLiteral("Авто"), nullptr, nullptr, [] {}, true, Colors::text,
                &host);
        }
        control->setGeometry(10, 10, kind == u"square" ? 32 : (kind == u"switch" ? 46 : 240),
                             kind == u"switch" ? 28 : 60);
        host.show();
        QApplication::setActiveWindow(&host);
        QVERIFY(QTest::qWaitForWindowActive(&host));
        control->clearFocus();
        QTRY_VERIFY(!control->hasFocus());
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        QVERIFY(control->showsFocusRing());
        const QImage ringed = control->grab().toImage();
        QVERIFY2(plain != ringed, "the focused control looks the same");
    }

    // A text field with the keyboard shows it on its border, as a pressable control shows its
    // ring.
    void fieldShowsFocus_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("field");
        QTest::newRow("sign-in") << "onboard"
                                 << "onboarding-input";
        QTest::newRow("friend's code") << "onboard"
                                       << "trial-code";
        QTest::newRow("site") << "split"
                              << "site-field";
    }
    void fieldShowsFocus() {
        QFETCH(QString, scenario);
        QFETCH(QString, field);
        Window w(scenario);
        if (field == u"trial-code") {
            showTrialDialog(w.root.get(), *w.c);
        }
        QTRY_VERIFY(w.root->findChild<QLineEdit*>(field) &&
                    w.root->findChild<QLineEdit*>(field)->isVisible());
        auto* edit = w.root->findChild<QLineEdit*>(field);
        // A bare editor sits in a container that draws the border.
        QWidget* frame = edit->hasFrame() ? edit : edit->parentWidget();
        const auto border = [&] { return frame->grab().toImage().pixelColor(frame->width() / 2, 0); };
        edit->clearFocus();
        QTRY_VERIFY(!edit->hasFocus());
        const QColor plain = border();
        edit->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(edit->hasFocus());
        const QColor focused = border();
        QVERIFY2(plain != focused, qPrintable(plain.name(QColor::HexArgb)));
    }

    // An open dialog keeps the keyboard: Tab never leaves it, whatever was behind.
    void dialogHoldsTheKeyboard_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("mandatory update") << "mandatory"
                                          << "mandatory-update";
        QTest::newRow("trial") << "onboard"
                               << "trial-dialog";
        QTest::newRow("close question") << "ready"
                                        << "dialog";
        QTest::newRow("update details") << "update"
                                        << "update-details";
    }
    void dialogHoldsTheKeyboard() {
        QFETCH(QString, scenario);
        QFETCH(QString, dialog);
        Window w(scenario);
        // The keyboard was behind first.
        w.key(Qt::Key_Tab);
        if (dialog == u"trial-dialog") {
            showTrialDialog(w.root.get(), *w.c);
        } else if (dialog == u"dialog") {
            launch(answered(showTrayHintDialog(w.root.get())), QStringLiteral("tray hint"));
        } else if (dialog == u"update-details") {
            w.root->findChild<UpdateBanner*>()->click();
        }
        QTRY_VERIFY(w.root->overlays().modal());
        QWidget* open = w.root->overlays().modal();
        QCOMPARE(open->objectName(), dialog);
        for (int i = 0; i < 12; ++i) {
            w.key(Qt::Key_Tab);
            QVERIFY2(inside(open, Window::focus()), qPrintable(describe(Window::focus())));
        }
        for (int i = 0; i < 5; ++i) {
            w.key(Qt::Key_Backtab);
            QVERIFY2(inside(open, Window::focus()), qPrintable(describe(Window::focus())));
        }
        // Focus handed behind the dialog comes back into it.
        w.root->findChild<PowerOrb*>() ? w.root->findChild<PowerOrb*>()->setFocus() : w.root->setFocus();
        QTRY_VERIFY2(inside(open, Window::focus()), qPrintable(describe(Window::focus())));
    }

    // One rule for a click outside the card: a dismissible dialog closes, a blocking one stays.
    void clickOutsideTheCard_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("closes");
        QTest::newRow("trial") << "onboard"
                               << "trial" << true;
        QTest::newRow("update details") << "update"
                                        << "details" << true;
        QTest::newRow("replace account") << "ready"
                                         << "import" << true;
        QTest::newRow("close question") << "ready"
                                        << "tray" << false;
        QTest::newRow("mandatory update") << "mandatory"
                                          << "mandatory" << false;
    }
    void clickOutsideTheCard() {
        QFETCH(QString, scenario);
        QFETCH(QString, dialog);
        QFETCH(bool, closes);
        Window w(scenario);
        if (dialog == u"trial") {
            showTrialDialog(w.root.get(), *w.c);
        } else if (dialog == u"details") {
            w.root->findChild<UpdateBanner*>()->click();
        } else if (dialog == u"import") {
            launch(answered(showImportDialog(w.root.get(),
                                             ImportQuestion{QStringLiteral("example.com"),
                                                            QStringLiteral("https://example.com/…")})),
                   QStringLiteral("import"));
        } else if (dialog == u"tray") {
            launch(answered(showTrayHintDialog(w.root.get())), QStringLiteral("tray hint"));
        }
        QTRY_VERIFY(w.root->overlays().modal());
        QWidget* open = w.root->overlays().modal();
        QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(6, open->height() - 6));
        if (closes) {
            QTRY_VERIFY(!w.root->overlays().modal());
        } else {
            // The click is handled as it is delivered; a dialog giving way would be finished by
            // the time what it posted has been delivered too.
            test::passTimersDueWithin(std::chrono::milliseconds(0));
            QCOMPARE(w.root->overlays().modal(), open);
        }
    }

    // Text fields offer the Russian edit menu in the theme's look.
    void textFieldMenuIsRussian() {
        Window w(QStringLiteral("onboard"));
        auto* input = w.root->findChild<QLineEdit*>(QStringLiteral("onboarding-input"));
        QVERIFY(input);
        input->setText(QStringLiteral("ключ"));
        input->selectAll();
        QContextMenuEvent event(QContextMenuEvent::Mouse, input->rect().center(),
                                input->mapToGlobal(input->rect().center()));
        QCoreApplication::sendEvent(input, &event);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList labels;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                labels << action->text();
            }
        }
        QCOMPARE(labels, (QStringList{"Отменить", "Повторить", "Вырезать", "Копировать", "Вставить",
                                      "Удалить", "Выделить всё"}));
        QCOMPARE(menu->palette().color(QPalette::Window), Colors::raised);
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QMenu")));
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // A toast stays clear of the control whose press raised it, on screens with and without the
    // dock.
    void toastClearOfItsControl_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("control");
        QTest::newRow("banner's button") << "update"
                                         << "banner";
        QTest::newRow("check for updates row") << "settings"
                                               << "row-update";
        QTest::newRow("sign-in button") << "onboard"
                                        << "onboarding-login";
    }
    void toastClearOfItsControl() {
        QFETCH(QString, scenario);
        QFETCH(QString, control);
        Window w(scenario);
        QWidget* pressed = nullptr;
        if (control == u"banner") {
            for (auto* banner : w.root->findChildren<UpdateBanner*>()) {
                if (banner->isVisible() && banner->button()) {
                    pressed = banner->button();
                }
            }
        } else {
            pressed = w.root->findChild<QWidget*>(control);
        }
        QVERIFY2(pressed && pressed->isVisible(), qPrintable(control));
        // Scrolled to the end of its page, as the wheel leaves it when a person looks for it.
        for (QWidget* up = pressed->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                QTRY_VERIFY(area->viewport()->rect().contains(
                    QRect(pressed->mapTo(area->viewport(), QPoint()), pressed->size())));
            }
        }
        // The press may rebuild the control (the banner turns into progress): its place counts.
        const QRect at(pressed->mapTo(w.root.get(), QPoint()), pressed->size());
        QTest::mouseClick(pressed, Qt::LeftButton, {}, pressed->rect().center());
        // Whatever the press said, a toast comes now.
        w.c->notices().setToast(QStringLiteral("Демо-режим: обновление не устанавливается"));
        QTRY_VERIFY(w.root->overlays().toast());
        const QRect toast = w.root->overlays().toast()->geometry();
        QVERIFY2(!toast.intersects(at), qPrintable(QStringLiteral("toast %1,%2 %3×%4 over %5,%6 %7×%8")
                                                       .arg(toast.x())
                                                       .arg(toast.y())
                                                       .arg(toast.width())
                                                       .arg(toast.height())
                                                       .arg(at.x())
                                                       .arg(at.y())
                                                       .arg(at.width())
                                                       .arg(at.height())));
        QVERIFY(w.root->rect().contains(toast));
    }
};

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::WindowTest)
#include "window.moc"
